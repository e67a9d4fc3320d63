// VAT rates: any signed-in user lists them; a settings manager adds, edits, deactivates or
// deletes them, except that a rate already carried by a document line or a catalogue item
// keeps its value, and the commercial default rate keeps its value and stays active.
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "masterdata/handlers.hpp"
#include "masterdata/masterdata.hpp"
#include "masterdata/records.hpp"
#include "masterdata/json_members.hpp"

namespace quillance::masterdata {

namespace {

constexpr std::string_view kListTaxRates = "SELECT * FROM tax_rates ORDER BY rate_bp DESC";
constexpr std::string_view kActiveRate = "SELECT EXISTS(SELECT 1 FROM tax_rates WHERE rate_bp=?1 AND active=1)";
constexpr std::string_view kStoredRate = "SELECT rate_bp FROM tax_rates WHERE id=?1";
// Sales-order lines keep their own copy of the rate and do not hold it.
constexpr std::string_view kUsedRate =
    "SELECT EXISTS(SELECT 1 FROM commercial_document_lines WHERE tax_bp=?1 UNION ALL SELECT 1 FROM catalog_items "
    "WHERE tax_bp=?1)";
// The values carry no column list, so they follow the table's column order: id, label, rate_bp,
// active. The conflict clause covers id alone; a new id with a rate another row already has is not
// merged into that row but fails, as DUPLICATE_REFERENCE.
constexpr std::string_view kUpsertRate =
    "INSERT INTO tax_rates VALUES(?1,?2,?3,?4) ON CONFLICT(id) DO UPDATE SET label=excluded.label,rate_bp=excluded."
    "rate_bp,active=excluded.active";
constexpr std::string_view kDeleteRate = "DELETE FROM tax_rates WHERE id=?1";

enum class RateOp { Save, Delete };

// Expects a query with one integer parameter that yields one row. SELECT EXISTS gives a row
// holding 0 or 1 even when nothing matches, so a missing row is treated as a storage error and not
// as "no".
core::Result<bool> exists_rate(core::Connection& db, std::string_view sql, std::int64_t rate_bp) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, rate_bp); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0) != 0;
}

// An empty optional means that the id is not stored yet, which lets the caller skip the guards for
// a new rate.
core::Result<std::optional<std::int64_t>> stored_rate(core::Connection& db, std::string_view id) {
  auto st = db.prepare_cached(kStoredRate);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int64(0));
}

// Whether a JSON value is the integer n.
bool is_integer(const json& v, std::int64_t n) {
  auto i = core::strict_integer(v);
  return i && *i == n;
}

// The guards on an existing rate of value `old`, before anything of the save is read.
core::Status check_guards(core::Connection& db, RateOp op, std::int64_t old, const json& args) {
  // A missing rate_bp reads as null, which is not the integer `old`, so it counts as a change.
  // Saving a used 1400 rate without rate_bp is therefore refused as USED_TAX_RATE before
  // store_rate could call it INVALID_INPUT. A delete never keeps the value.
  const bool keeps_value = op == RateOp::Save && is_integer(member_or_null(args, "rate_bp"), old);
  auto used = exists_rate(db, kUsedRate, old);
  if (!used) return core::pass(used);
  if (*used && !keeps_value) return core::fail("USED_TAX_RATE");
  auto commercial = load_commercial_settings(db);
  if (!commercial) return core::pass(commercial);
  if (is_integer(member_or_null(*commercial, "tax_bp"), old)) {
    // Only the integer 0 counts as deactivating here. A JSON false passes this guard and is
    // refused later by read_active_flag.
    const bool stays_active = !is_integer(member_or_null(args, "active"), 0);
    if (!keeps_value || !stays_active) return core::fail("DEFAULT_TAX_RATE");
  }
  return {};
}

// Reads and checks all three values before the statement is prepared, so a bad argument writes
// nothing. An id already stored is overwritten, otherwise a row is added.
core::Status store_rate(core::Connection& db, const std::string& id, const json& args) {
  auto rate_bp = core::read_int_field(args, "rate_bp");
  // Rates are in basis points: 2000 is 20 %, and the accepted range 0 to 10000 is 0 % to 100 %.
  if (!rate_bp || *rate_bp < 0 || *rate_bp > 10'000) return core::fail("INVALID_INPUT");
  auto active = read_active_flag(args);
  if (!active) return core::pass(active);
  auto label = core::required_text(args, "label");
  if (!label) return core::pass(label);
  auto st = db.prepare_cached(kUpsertRate);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all({id, std::move(*label), *rate_bp, *active}); !b) return core::pass_db(b);
  if (auto r = st->run(); !r) return core::pass_db(r);
  return {};
}

// One transaction spans the reading of the old rate, the guards, the write and the audit record,
// so the change and its record are committed together. Each failure returns before the commit.
core::Result<json> save_or_delete_tax_rate(AppState& state, const Actor& actor, RateOp op, const json& args) {
  const json& sent_id = member_or_null(args, "id");
  // An absent id, or one that is not a text, gets a fresh id: a save then adds a rate, and a
  // delete matches nothing.
  const std::string id = sent_id.is_string() ? sent_id.get<std::string>() : core::new_id();
  auto& db = state.db;
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);
  auto old = stored_rate(db, id);
  if (!old) return core::pass(old);
  // This tests whether the row exists, not its value, so a stored rate of 0 still goes through the
  // guards.
  if (*old) {
    if (auto ok = check_guards(db, op, **old, args); !ok) return core::pass(ok);
  }
  if (op == RateOp::Save) {
    if (auto ok = store_rate(db, id, args); !ok) return core::pass(ok);
  } else {
    // An unknown id deletes nothing and still succeeds.
    auto st = db.prepare_cached(kDeleteRate);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind(1, std::string_view(id)); !b) return core::pass_db(b);
    if (auto r = st->run(); !r) return core::pass_db(r);
  }
  // Saves and deletes share the TAX_UPDATED action; this text in the context is what tells them
  // apart.
  const char* operation = op == RateOp::Save ? "tax.save" : "tax.delete";
  if (auto audit = core::write_audit_with_context(db, actor.id, "TAX_UPDATED", "tax_rate", id,
                                                  json{{"operation", operation}});
      !audit) {
    return core::pass(audit);
  }
  if (auto done = tx->commit(); !done) return core::pass_db(done);
  return json{{"id", id}};
}

}  // namespace

// Looks the rate up by value, not by id: false covers both a deactivated rate and one that is not
// in the table.
core::Result<bool> is_active_tax_rate(core::Connection& db, std::int64_t rate_bp) {
  return exists_rate(db, kActiveRate, rate_bp);
}

core::Result<json> list_tax_rates(AppState& state, const Actor& /*actor*/, const json& /*args*/) {
  return core::query_json(state.db, kListTaxRates, {});
}

core::Result<json> save_tax_rate(AppState& state, const Actor& actor, const json& args) {
  return save_or_delete_tax_rate(state, actor, RateOp::Save, args);
}

core::Result<json> delete_tax_rate(AppState& state, const Actor& actor, const json& args) {
  return save_or_delete_tax_rate(state, actor, RateOp::Delete, args);
}

}  // namespace quillance::masterdata
