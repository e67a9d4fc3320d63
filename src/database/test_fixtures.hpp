#pragma once
// For the database tests and the benchmark: database files built by running the embedded
// scripts 1..n directly, and a few rows that follow the schema's own rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/line_amounts.hpp"
#include "core/sqlite.hpp"
#include "database/database.hpp"
#include "gateway/gateway.hpp"
#include "support/temp_dir.hpp"
#include "support/seed_client.hpp"

namespace quillance::database::testing {

using quillance::testing::TempDir;
// The verification as the program runs it, with the checks of every module that owns one.
using gateway::domain_checks;

inline std::uint64_t available_version() { return migration_scripts().size(); }

// A plain connection (no hardening, so tests may damage files on purpose).
inline core::Connection raw_open(const std::string& path) {
  auto c = core::Connection::open(path, kOpenFlags);
  if (!c) throw std::runtime_error("open " + path);
  if (!c->exec("PRAGMA foreign_keys=ON;")) throw std::runtime_error("pragma");
  return std::move(*c);
}

inline void exec_or_throw(core::Connection& db, const std::string& sql) {
  if (auto r = db.exec(sql); !r) throw std::runtime_error(sql + ": " + r.error().message);
}

// Runs scripts from+1..to as the runner does, one transaction each.
inline void run_scripts(core::Connection& db, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t n = from + 1; n <= to; ++n) {
    exec_or_throw(db, "BEGIN IMMEDIATE;" + std::string(migration_scripts().at(n - 1)) + "COMMIT;");
  }
}

inline core::Connection build_at_version(const std::string& path, std::uint64_t version) {
  core::Connection db = raw_open(path);
  run_scripts(db, 0, version);
  return db;
}

inline std::int64_t scalar(core::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) throw std::runtime_error(sql + ": " + st.error().message);
  auto row = st->step();
  if (!row || !*row) throw std::runtime_error(sql + ": no row");
  return st->column_int64(0);
}

inline std::string text(core::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) throw std::runtime_error(sql + ": " + st.error().message);
  auto row = st->step();
  if (!row || !*row) throw std::runtime_error(sql + ": no row");
  return st->column_text(0);
}

inline void run(core::Connection& db, const std::string& sql, const std::vector<core::SqlValue>& values) {
  auto st = db.prepare(sql);
  if (!st) throw std::runtime_error(sql + ": " + st.error().message);
  if (!st->bind_all(values)) throw std::runtime_error(sql + ": bind");
  if (auto r = st->run(); !r) throw std::runtime_error(sql + ": " + r.error().message);
}

inline void add_admin_user(core::Connection& db, const std::string& id = "u-admin") {
  run(db, "INSERT INTO users VALUES(?1,?2,'Admin','$argon2id$x','admin',1)", {id, id});
}

inline void add_client(core::Connection& db, const std::string& id) { ::quillance::testing::seed_client(db, {.id = id}); }

// A draft document (the `reason` column exists from version 3 and is left to its default). Its
// source, when given, goes where the kind keeps one: a quotation for an invoice, an invoice for a
// credit note.
inline void add_document(core::Connection& db, const std::string& id, const std::string& kind, const std::string& client,
                         const std::optional<std::string>& source = std::nullopt) {
  const core::SqlValue none = core::SqlNull{};
  const core::SqlValue devis = source && kind == "invoice" ? core::SqlValue{*source} : none;
  const core::SqlValue invoice = source && kind == "credit" ? core::SqlValue{*source} : none;
  if (source && kind != "invoice" && kind != "credit") throw std::runtime_error("a " + kind + " has no source");
  run(db,
      "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by,"
      "source_devis_id,source_invoice_id) VALUES(?1,?2,?1,?3,'{\"name\":\"Client\"}','{}','2025-03-10','u-admin',?4,?5)",
      {id, kind, client, devis, invoice});
}

// A line whose amounts come from compute_line_amounts.
inline void add_line(core::Connection& db, const std::string& id, const std::string& document, std::int64_t position,
                     std::int64_t quantity_milli, std::int64_t price_cents, std::int64_t discount_bp = 0,
                     std::int64_t tax_bp = 2000, const std::string& description = "Article") {
  auto a = core::compute_line_amounts(core::LineInput{description, quantity_milli, "u", price_cents, discount_bp, tax_bp});
  if (!a) throw std::runtime_error("line amounts");
  run(db,
      "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,price_cents,"
      "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
      "VALUES(?1,?2,?3,NULL,?4,?5,'u',?6,?7,?8,?9,?10,?11,?12,?13)",
      {id, document, position, description, quantity_milli, price_cents, discount_bp, tax_bp, a->gross_cents,
       a->discount_cents, a->net_cents, a->tax_cents, a->total_cents});
}

inline void set_status(core::Connection& db, const std::string& id, const std::string& status) {
  run(db, "UPDATE commercial_documents SET status=?2 WHERE id=?1", {id, status});
}

inline void add_payment(core::Connection& db, const std::string& id, const std::string& invoice, std::int64_t cents,
                        const std::string& method = "cash") {
  run(db,
      "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) VALUES(?1,?2,'2025-03-11',?3,?4,'u-admin')",
      {id, invoice, cents, method});
}

inline std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillance::database::testing
