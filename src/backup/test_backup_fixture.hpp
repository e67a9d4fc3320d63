#pragma once
// The fixture of the backup tests: the application on a fresh data folder with an administrator
// whose id is a UUID (the ledger records it), a folder outside the data folder for backups, and
// readers of what a restore leaves behind (files, ledger, content).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "platform/safe_path.hpp"
#include "recovery/binding.hpp"
#include "recovery/digest.hpp"
#include "recovery/ledger.hpp"
#include "support/domain_fixture.hpp"
#include "support/migrated_db.hpp"
#include "support/seed_client.hpp"

namespace quillance::backup::testing {

using quillance::testing::code_of;
inline std::string code_of(const core::Status& s) { return s ? std::string("OK") : s.error().code; }

struct BackupFixture : quillance::testing::DomainFixture {
  quillance::testing::TempDir outside{"quillance-backups"};
  std::string admin_id = core::new_id();
  std::string admin;

  BackupFixture() {
    add_user(admin_id, "admin");
    admin = sign_in(admin_id);
    ensure_ledger();
  }

  // The ledger the first start-up gives a data folder: a genesis event and the database bound to
  // it. Made here only when the opening did not make it.
  void ensure_ledger() {
    if (std::filesystem::exists(recovery::ledger_path(state->data_dir))) return;
    auto digest = recovery::database_digest(db());
    ASSERT_TRUE(digest);
    auto created = recovery::create_ledger(state->data_dir, recovery::genesis_event(*digest));
    ASSERT_TRUE(created) << code_of(created);
    ASSERT_TRUE(recovery::write_recovery_binding(db(), created->genesis.event, created->genesis.hash, std::nullopt));
  }

  // Closes the application state and opens it again as a new start of the program would.
  core::Status restart() {
    state.reset();
    auto opened = gateway::open_app_state(dir.file("data"));
    if (!opened) return core::pass(opened);
    state = std::move(*opened);
    return {};
  }

  // Financial history made the way users make it: an invoice drafted, validated and paid.
  std::string seed_client() {
    const std::string id = core::new_id();
    ::quillance::testing::seed_client(db(), {.id = id, .code = "A" + id.substr(0, 8), .name = "Atlas"});
    return id;
  }
  std::string validated_invoice(const std::string& client, std::int64_t cents = 100000) {
    const json line = {{"description", "Service"}, {"quantity_milli", 1000}, {"unit", "u"},
                       {"price_cents", cents},      {"discount_bp", 0},       {"tax_bp", 0}};
    auto saved = call("documents.save",
                      {{"kind", "invoice"}, {"client_id", client}, {"date", "2027-01-14"}, {"lines", json::array({line})}},
                      admin);
    EXPECT_TRUE(saved) << code_of(saved);
    if (!saved) return {};
    const std::string id = (*saved)["document"]["id"];
    auto validated = call("invoices.validate", {{"id", id}}, admin);
    EXPECT_TRUE(validated) << code_of(validated);
    return id;
  }
  core::Result<json> pay(const std::string& invoice, std::int64_t cents) {
    return call("payments.record",
                {{"invoice_id", invoice}, {"date", "2027-01-15"}, {"amount_cents", cents}, {"method", "cash"}}, admin);
  }

  std::string data_dir() const { return state->data_dir; }

  core::Result<json> backup_to(const std::string& path, const std::string& token = "") {
    return call("backup.create", {{"path", path}}, token.empty() ? admin : token);
  }
  core::Result<json> restore_from(const std::string& path, const std::string& token = "") {
    return call("backup.restore", {{"path", path}}, token.empty() ? admin : token);
  }
  // A fresh backup of the live data, or an empty text (and a failed test).
  std::string take_backup(const std::string& name = "backup.db") {
    const std::string path = outside.file(name);
    auto r = backup_to(path);
    EXPECT_TRUE(r) << code_of(r);
    return path;
  }

  // Renames the last `clients` clients to `name` through a connection of its own on the live file,
  // as another program committing beside this one would; false when it cannot.
  bool rename_clients_elsewhere(std::string_view name, std::int64_t clients) const {
    auto other = core::Connection::open(platform::join_path(data_dir(), "quillance.db"), SQLITE_OPEN_READWRITE);
    if (!other) return false;
    auto st = other->prepare(
        "UPDATE clients SET name=?1 WHERE rowid IN(SELECT rowid FROM clients ORDER BY rowid DESC LIMIT ?2)");
    return st && st->bind(1, name) && st->bind(2, clients) && st->step();
  }
  // The clients named `name` in the database file at `path`.
  static std::int64_t clients_named_in(const std::string& path, std::string_view name) {
    auto db = core::Connection::open(path, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db) << path;
    if (!db) return -1;
    return quillance::testing::count(*db, "SELECT count(*) FROM clients WHERE name=?1", {std::string(name)});
  }

  // Names in the data folder that begin with the prefix.
  std::vector<std::string> data_files(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(state->data_dir)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with(prefix)) out.push_back(n);
    }
    return out;
  }

  // The stages of the ledger's events, in order.
  std::vector<recovery::Event> ledger_events() {
    std::vector<recovery::Event> out;
    auto ledger = recovery::open_ledger(state->data_dir);
    if (!ledger) return out;
    auto chain = recovery::verify_ledger_chain(*ledger);
    EXPECT_TRUE(chain) << code_of(chain);
    if (!chain) return out;
    for (auto& e : *chain) out.push_back(e.event);
    return out;
  }

  void add_clients(int n, std::size_t note_bytes = 10) {
    for (int i = 0; i < n; ++i) {
      const std::string code = "K" + std::to_string(clients_++);
      ::quillance::testing::seed_client(db(), {.id = core::new_id(), .code = code,
                                               .name = "Client " + std::to_string(clients_),
                                               .notes = std::string(note_bytes, 'n')});
    }
  }

 private:
  int clients_ = 0;
};

// Every row of every table of a database file but the audit log and the ledger binding, which
// a restore writes by design: what "the same data" means for a restore.
inline json content_of(core::Connection& db) {
  json out = json::object();
  auto tables = core::query_json(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                     "AND name<>'audit_logs' ORDER BY name", {});
  EXPECT_TRUE(tables);
  if (!tables) return out;
  for (const auto& t : *tables) {
    const std::string name = t["name"];
    // Names come from the schema itself, never from input.
    std::string sql = "SELECT * FROM \"" + name + "\"";
    if (name == "settings") sql += " WHERE key<>'financial_recovery_binding_v1'";
    sql += " ORDER BY rowid";
    auto rows = core::query_json(db, sql, {});
    EXPECT_TRUE(rows) << name;
    if (rows) out[name] = *rows;
  }
  return out;
}

inline json content_of_file(const std::string& path) {
  auto db = core::Connection::open(path, SQLITE_OPEN_READONLY);
  EXPECT_TRUE(db);
  return db ? content_of(*db) : json();
}

}  // namespace quillance::backup::testing
