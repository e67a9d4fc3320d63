// The commercial settings record: numbering rules, defaults and the document language. A save
// replaces the record whole and applies to documents numbered or drafted afterwards only.
#include <array>

#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/storage_error.hpp"
#include "masterdata/handlers.hpp"
#include "masterdata/masterdata.hpp"
#include "masterdata/settings_rows.hpp"
#include "masterdata/json_members.hpp"

namespace quillance::masterdata {

namespace {

// load_commercial_settings spells this key out in its SQL, so the two must change together or
// saves and loads would use different rows.
constexpr std::string_view kCommercialKey = "commercial";
constexpr std::size_t kMaxPrefixBytes = 12;
// The order must match the list of targets in read_commercial_settings, which picks the kind by
// position.
constexpr std::array<std::string_view, 3> kKinds = {"quotation", "invoice", "credit"};
// Sales orders and delivery notes are numbered "BC-…" and "BL-…": a document prefix equal to
// either would make their numbers look alike.
constexpr std::array<std::string_view, 2> kOtherNumberings = {"BC", "BL"};

// Exact, case-sensitive match. The type is tested first because get_ref throws on a value that
// isn't a string.
bool is_one_of(const json& v, std::initializer_list<std::string_view> texts) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  for (auto t : texts) {
    if (s == t) return true;
  }
  return false;
}

// Accepts ASCII capitals and digits only, so bytes and characters count the same. An empty text
// passes here, so refusing one is up to the caller.
bool is_prefix_text(std::string_view prefix) {
  if (prefix.size() > kMaxPrefixBytes) return false;
  for (char c : prefix) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// One rule as the save accepts it; `earlier` holds the prefixes of the kinds read before it.
core::Result<NumberingRule> read_saved_rule(const json& rule, const std::vector<std::string>& earlier) {
  auto prefix = core::required_text(rule, "prefix");
  if (!prefix) return core::pass(prefix);
  if (!is_prefix_text(*prefix)) return core::fail("INVALID_NUMBERING");
  // Prefixes must differ between kinds: if the quotation uses "FA", an invoice rule with "FA" is
  // refused.
  for (const auto& p : earlier) {
    if (p == *prefix) return core::fail("INVALID_NUMBERING");
  }
  // Only an exact match is refused, so "BC1" is still allowed.
  for (auto other : kOtherNumberings) {
    if (*prefix == other) return core::fail("INVALID_NUMBERING");
  }
  const json& width = member_or_null(rule, "digits");
  // A wrong type and a wrong value get different codes: "4" or 4.0 gives INVALID_INPUT, while 1 or
  // 9 gives INVALID_NUMBERING.
  if (!width.is_number_integer()) return core::fail("INVALID_INPUT");
  auto digits = core::strict_integer(width);
  if (!digits || *digits < 2 || *digits > 8) return core::fail("INVALID_NUMBERING");
  const json& year = member_or_null(rule, "year");
  if (!year.is_boolean()) return core::fail("INVALID_NUMBERING");
  return NumberingRule{std::move(*prefix), *digits, year.get<bool>()};
}

}  // namespace

// Returns the stored record as parsed JSON without checking its members. A missing row, a value
// that isn't text and malformed JSON all end as a storage error, apart from failures of the
// database itself.
core::Result<json> load_commercial_settings(core::Connection& db) {
  auto st = db.prepare_cached("SELECT value FROM settings WHERE key='commercial'");
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_TEXT) return std::unexpected(core::storage_error());
  // With exceptions off, a parse failure comes back as a discarded value, which the next line
  // tests.
  json value = json::parse(st->column_text(0), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(core::storage_error());
  return value;
}

// Reads one kind's rule from a loaded record, more loosely than a save does: any width from 0 up
// is accepted, and neither the prefix's characters nor its clash with other kinds is checked.
core::Result<NumberingRule> numbering_rule(const json& settings, std::string_view kind) {
  const json& rule = member_or_null(member_or_null(settings, "numbering"), kind);
  auto prefix = core::required_text(rule, "prefix");
  if (!prefix) return core::pass(prefix);
  const json& digits = member_or_null(rule, "digits");
  auto width = core::strict_integer(digits);
  if (!width || *width < 0) return core::fail("INVALID_NUMBERING");
  const json& year = member_or_null(rule, "year");
  if (!year.is_boolean()) return core::fail("INVALID_NUMBERING");
  return NumberingRule{std::move(*prefix), *width, year.get<bool>()};
}

// Checks the members in a fixed order and returns the first failure, so a record with several
// faults reports one. The database is needed only to look up the tax rate.
core::Result<CommercialSettings> read_commercial_settings(core::Connection& db, const json& record) {
  CommercialSettings s;
  const json& currency = member_or_null(record, "currency");
  if (!is_one_of(currency, {"MAD"})) return core::fail("INVALID_INPUT");
  s.currency = currency.get<std::string>();
  const json& language = member_or_null(record, "document_language");
  if (!is_one_of(language, {"fr", "ar"})) return core::fail("INVALID_INPUT");
  s.document_language = language.get<std::string>();
  const json& orientation = member_or_null(record, "orientation");
  if (!is_one_of(orientation, {"landscape", "portrait"})) return core::fail("INVALID_INPUT");
  s.orientation = orientation.get<std::string>();
  const json& logo = member_or_null(record, "logo");
  if (!logo.is_boolean()) return core::fail("INVALID_INPUT");
  s.logo = logo.get<bool>();
  auto due_days = core::read_int_field(record, "due_days");
  // Both ends are allowed: 0 and 3650 days pass, 3651 doesn't.
  if (!due_days || *due_days < 0 || *due_days > 3650) return core::fail("INVALID_INPUT");
  s.due_days = *due_days;
  const json& rate = member_or_null(record, "tax_bp");
  if (!rate.is_number_integer()) return core::fail("INVALID_INPUT");
  auto tax_bp = core::strict_integer(rate);
  // An integer beyond 64 bits is a rate no row can hold.
  if (!tax_bp) return core::fail("INVALID_REFERENCE");
  // A failed lookup is passed on as its own error; a rate that is absent or inactive becomes
  // INVALID_REFERENCE.
  auto offered = is_active_tax_rate(db, *tax_bp);
  if (!offered) return core::pass(offered);
  if (!*offered) return core::fail("INVALID_REFERENCE");
  s.tax_bp = *tax_bp;

  const json& numbering = member_or_null(record, "numbering");
  std::vector<std::string> prefixes;
  // The number of prefixes collected so far selects the kind: 0 is the quotation, 1 the invoice, 2
  // the credit. Each rule is therefore compared with those before it, and the last with both
  // others.
  for (NumberingRule* target : {&s.quotation, &s.invoice, &s.credit}) {
    auto rule = read_saved_rule(member_or_null(numbering, kKinds[prefixes.size()]), prefixes);
    if (!rule) return core::pass(rule);
    // Copied before the rule is moved into its target, since the move may leave the prefix empty
    // and later duplicates would go unnoticed.
    prefixes.push_back(rule->prefix);
    *target = std::move(*rule);
  }
  // Naming std::pair in the first element fixes the element type, which lets the other two be
  // plain braces.
  for (auto [key, target] : {std::pair{"notes", &s.notes}, {"conditions", &s.conditions}, {"footer", &s.footer}}) {
    auto text = core::read_text_arg(record, key);
    if (!text) return core::pass(text);
    *target = std::move(*text);
  }
  return s;
}

core::Result<json> get_commercial_settings(AppState& state, const Actor& /*actor*/, const json& /*args*/) {
  return load_commercial_settings(state.db);
}

// Gives the same stored record as get_commercial_settings, read from the same row.
core::Result<json> commercial_defaults(AppState& state, const Actor& /*actor*/, const json& /*args*/) {
  return load_commercial_settings(state.db);
}

core::Result<json> save_commercial_settings(AppState& state, const Actor& actor, const json& args) {
  const json& record = member_or_null(args, "record");
  // Only the outcome of the check is used; the parsed settings are dropped and the received record
  // is what gets stored. A refused record returns before a transaction is begun.
  if (auto valid = read_commercial_settings(state.db, record); !valid) return core::pass(valid);

  auto tx = core::Transaction::begin(state.db);
  if (!tx) return core::pass_db(tx);
  // Stored as received, unknown keys and untrimmed texts included.
  const std::string text = record.dump(-1, ' ', false, json::error_handler_t::replace);
  // The setting and its audit entry share one transaction, so a failure in either returns before
  // the commit.
  if (auto ok = update_setting(state.db, kCommercialKey, text); !ok) return core::pass(ok);
  if (auto audit = core::write_audit_with_context(state.db, actor.id, "COMMERCIAL_SETTINGS_UPDATED", "settings",
                                                  kCommercialKey, json{{"future_documents_only", true}});
      !audit) {
    return core::pass(audit);
  }
  // Success is reported only after the commit has gone through.
  if (auto done = tx->commit(); !done) return core::pass_db(done);
  return json{{"ok", true}};
}

}  // namespace quillance::masterdata
