// The company identity and the preferences: two JSON records of the settings table, each
// read and replaced whole, and the company snapshot that documents store.
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/storage_error.hpp"
#include "masterdata/company_snapshot.hpp"
#include "masterdata/handlers.hpp"
#include "masterdata/masterdata.hpp"
#include "masterdata/settings_rows.hpp"
#include "masterdata/json_members.hpp"

namespace quillance::masterdata {

namespace {

constexpr std::string_view kCompanyKey = "company";
constexpr std::string_view kPreferencesKey = "preferences";
constexpr std::size_t kMaxSettingsRecordBytes = 500'000;

// The last snapshot load_company_settings gave, with what it was computed from.
struct LastSettings {
  std::string record, footer, snapshot;
  bool logo_off = false;
  bool valid = false;
  KeptOn on;
};
thread_local LastSettings last_settings;

bool is_text(const json* v, std::string_view expected) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Only the identity's name and the logo's kind are rules; every other key is the company's own.
core::Status check_company(const json& record) {
  if (auto name = core::required_text(record, "name"); !name) return core::pass(name);
  const json* logo = member(record, "logo");
  if (logo != nullptr && logo->is_string()) {
    const auto& l = logo->get_ref<const std::string&>();
    if (!l.empty() && !l.starts_with("data:image/png;base64,") && !l.starts_with("data:image/jpeg;base64,")) {
      return core::fail("INVALID_INPUT");
    }
  }
  return {};
}

// The money and the clock of the system are fixed; the rest of the preferences is the interface's.
core::Status check_preferences(const json& record) {
  if (!is_text(member(record, "currency"), "MAD") || !is_text(member(record, "timezone"), "Africa/Casablanca")) {
    return core::fail("INVALID_INPUT");
  }
  return {};
}

core::Result<json> read_record(AppState& state, std::string_view key) {
  auto text = read_setting(state.db, key);
  if (!text) return core::pass(text);
  json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(core::storage_error());
  return value;
}

core::Result<json> save_record_of(AppState& state, const Actor& actor, const json& args, std::string_view key) {
  const json* record = args.is_object() ? member(args, "record") : nullptr;
  if (record == nullptr || !record->is_object()) return core::fail("INVALID_INPUT");
  const std::string text = record->dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kMaxSettingsRecordBytes) return core::fail("INVALID_INPUT");
  if (auto ok = key == kCompanyKey ? check_company(*record) : check_preferences(*record); !ok) return core::pass(ok);

  auto tx = core::Transaction::begin(state.db);
  if (!tx) return core::pass_db(tx);
  if (auto ok = update_setting(state.db, key, text); !ok) return core::pass(ok);
  if (auto audit = core::write_audit(state.db, actor.id, "SETTINGS_UPDATED", key); !audit) return core::pass(audit);
  if (auto done = tx->commit(); !done) return core::pass_db(done);
  return json{{"ok", true}};
}

}  // namespace

core::Result<std::string> read_setting(core::Connection& db, std::string_view key) {
  auto st = db.prepare_cached("SELECT value FROM settings WHERE key=?1");
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, key); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_TEXT) return std::unexpected(core::storage_error());
  return st->column_text(0);
}

core::Status update_setting(core::Connection& db, std::string_view key, std::string_view value) {
  auto st = db.prepare_cached("UPDATE settings SET value=?1 WHERE key=?2");
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, value); !b) return core::pass_db(b);
  if (auto b = st->bind(2, key); !b) return core::pass_db(b);
  if (auto r = st->run(); !r) return core::pass_db(r);
  // The seeded row is replaced, never created: a missing row is a damaged database, not a save.
  if (db.changes() != 1) return std::unexpected(core::storage_error());
  return {};
}

core::Result<std::string> load_company_settings(core::Connection& db) {
  auto text = read_setting(db, kCompanyKey);
  if (!text) return core::pass(text);
  auto commercial = load_commercial_settings(db);
  if (!commercial) return core::pass(commercial);
  bool logo_off = false;
  std::string footer;
  if (commercial->is_object()) {
    const json* logo = member(*commercial, "logo");
    logo_off = logo != nullptr && logo->is_boolean() && !logo->get<bool>();
    const json* f = member(*commercial, "footer");
    if (f != nullptr && f->is_string()) footer = f->get_ref<const std::string&>();
  }
  // The text is a function of the stored record and the two commercial settings: the last one is
  // handed out again while they stand (masterdata/company_snapshot.hpp).
  LastSettings& last = last_settings;
  if (last.valid && last.on.holds(db) && last.logo_off == logo_off && last.footer == footer && last.record == *text) {
    return last.snapshot;
  }
  json company = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (company.is_discarded() || !company.is_object()) return std::unexpected(core::storage_error());
  if (logo_off) company["logo"] = "";
  if (!footer.empty()) company["footer"] = footer;
  std::string snapshot = company.dump(-1, ' ', false, json::error_handler_t::replace);
  last = LastSettings{std::move(*text), std::move(footer), snapshot, logo_off, true, KeptOn::now(db)};
  return snapshot;
}

bool company_settings_kept(const core::Connection& db) { return last_settings.valid && last_settings.on.holds(db); }

core::Result<json> get_company(AppState& state, const Actor& /*actor*/, const json& /*args*/) {
  return read_record(state, kCompanyKey);
}

core::Result<json> save_company(AppState& state, const Actor& actor, const json& args) {
  return save_record_of(state, actor, args, kCompanyKey);
}

core::Result<json> get_preferences(AppState& state, const Actor& /*actor*/, const json& /*args*/) {
  return read_record(state, kPreferencesKey);
}

core::Result<json> save_preferences(AppState& state, const Actor& actor, const json& args) {
  return save_record_of(state, actor, args, kPreferencesKey);
}

}  // namespace quillance::masterdata
