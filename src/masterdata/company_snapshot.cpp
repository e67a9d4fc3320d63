// The company snapshot as documents, orders and delivery notes store it, and as it is handed out
// again. A logo is tens of kilobytes and the same in almost every snapshot, so from schema
// version 11 on a stored snapshot names it by the SHA-256 of its data URL ("sha256:<hex>" in
// place of the data URL) and company_logos holds each distinct logo once. Snapshots stored
// before keep their data URL and are handed out as stored. The logo setting accepts only the
// two data-URL prefixes, so a logo text starting with "sha256:" is always a reference.
#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"
#include "masterdata/company_snapshot.hpp"
#include "masterdata/masterdata.hpp"
#include "state/epoch.hpp"

namespace quillance::masterdata {

namespace {

constexpr std::string_view kLogoReferencePrefix = "sha256:";
constexpr std::uint64_t kFirstLogoTableVersion = 11;

// A logo is never replaced: the same key always names the same bytes, so an existing row is kept.
constexpr std::string_view kInsertLogo = "INSERT INTO company_logos(sha256,data_url) VALUES(?1,?2) ON CONFLICT DO NOTHING";
constexpr std::string_view kReadLogo = "SELECT data_url FROM company_logos WHERE sha256=?1";

// The last stored form take_company_snapshot made, from the settings' snapshot `settings`.
struct LastTaken {
  std::string settings, stored, key, data_url;
  bool valid = false;
  KeptOn on;
};
thread_local LastTaken last_taken;

// The last stored snapshot resolve_company_snapshot resolved, with the logo row it read.
struct LastResolved {
  std::string stored, key, data_url, resolved;
  bool valid = false;
  KeptOn on;
};
thread_local LastResolved last_resolved;

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

core::Result<bool> has_logo_table(core::Connection& db) {
  auto version = database::read_schema_version(db);
  if (!version) return core::pass(version);
  return *version >= kFirstLogoTableVersion;
}

}  // namespace

KeptOn KeptOn::now(const core::Connection& db) { return KeptOn{db.get(), state::forgets_in_process()}; }

bool KeptOn::holds(const core::Connection& db) const {
  return connection != nullptr && connection == db.get() && forgets == state::forgets_in_process();
}

std::vector<std::string> company_answers_kept(const core::Connection& db) {
  std::vector<std::string> kept;
  if (company_settings_kept(db)) kept.emplace_back("settings");
  if (last_taken.valid && last_taken.on.holds(db)) kept.emplace_back("snapshot");
  if (last_resolved.valid && last_resolved.on.holds(db)) kept.emplace_back("resolved");
  return kept;
}

core::Result<std::string> take_company_snapshot(core::Connection& db) {
  auto snapshot = load_company_settings(db);
  if (!snapshot) return snapshot;
  auto table = has_logo_table(db);
  if (!table) return core::pass(table);
  if (!*table) return snapshot;
  // The stored form is a function of the settings' snapshot alone: the last one is kept, so the
  // logo is hashed and the snapshot written again only when the settings change. The logo row
  // is put in every time, since a rolled-back transaction may have taken the last one away.
  LastTaken& last = last_taken;
  if (!last.valid || !last.on.holds(db) || last.settings != *snapshot) {
    json company = json::parse(*snapshot, nullptr, /*allow_exceptions=*/false);
    if (company.is_discarded() || !company.is_object()) return std::unexpected(core::storage_error());
    auto logo = company.find("logo");
    LastTaken fresh;
    if (logo != company.end() && logo->is_string() && !logo->get_ref<const std::string&>().empty()) {
      fresh.data_url = logo->get_ref<const std::string&>();
      fresh.key = core::sha256_hex(fresh.data_url);
      *logo = std::string(kLogoReferencePrefix) + fresh.key;
      fresh.stored = compact(company);
    } else {
      fresh.stored = *snapshot;
    }
    fresh.settings = std::move(*snapshot);
    fresh.valid = true;
    fresh.on = KeptOn::now(db);
    last = std::move(fresh);
  }
  if (!last.key.empty()) {
    if (auto s = core::execute_texts(db, kInsertLogo, {last.key, last.data_url}); !s) return core::pass(s);
  }
  return last.stored;
}

core::Result<std::string> resolve_company_snapshot(core::Connection& db, const std::string& stored) {
  // Most snapshots have no reference (no logo, or stored before the logo table): handed out as
  // stored, without being parsed.
  if (stored.find(kLogoReferencePrefix) == std::string::npos) return stored;
  // Nearly every snapshot of a company's years is the same text: the last one resolved is kept
  // and handed out again as long as its logo row still holds the same data URL.
  LastResolved& last = last_resolved;
  if (last.valid && last.on.holds(db) && last.stored == stored) {
    auto rows = core::query_json(db, kReadLogo, {last.key});
    if (!rows) return core::pass(rows);
    if (!rows->empty() && (*rows)[0]["data_url"].is_string() &&
        (*rows)[0]["data_url"].get_ref<const std::string&>() == last.data_url) {
      return last.resolved;
    }
  }
  json company = json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (company.is_discarded() || !company.is_object()) return stored;
  auto logo = company.find("logo");
  if (logo == company.end() || !logo->is_string() || !logo->get_ref<const std::string&>().starts_with(kLogoReferencePrefix)) {
    return stored;
  }
  std::string key = logo->get_ref<const std::string&>().substr(kLogoReferencePrefix.size());
  auto rows = core::query_json(db, kReadLogo, {key});
  if (!rows) return core::pass(rows);
  // The verification refuses a file with a dangling reference, so a missing row is damage.
  if (rows->empty() || !(*rows)[0]["data_url"].is_string()) return std::unexpected(core::storage_error());
  std::string data_url = (*rows)[0]["data_url"].get<std::string>();
  *logo = data_url;
  // The stored text was written by take_company_snapshot from the same object, so writing it
  // again gives the bytes the snapshot had with its data URL.
  std::string resolved = compact(company);
  last = LastResolved{stored, std::move(key), std::move(data_url), resolved, true, KeptOn::now(db)};
  return resolved;
}

core::Status resolve_company_snapshot_in(core::Connection& db, json& row) {
  auto it = row.find("company_snapshot");
  if (it == row.end() || !it->is_string()) return {};
  auto resolved = resolve_company_snapshot(db, it->get_ref<const std::string&>());
  if (!resolved) return core::pass(resolved);
  *it = std::move(*resolved);
  return {};
}

}  // namespace quillance::masterdata
