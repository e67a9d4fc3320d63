#pragma once
// For the core tests only: an in-memory database holding the tables the shared helpers write,
// created with the same statements the migrations use.
#include <gtest/gtest.h>

#include <string>

#include "core/sqlite.hpp"

namespace quillance::core::testing {

inline constexpr const char* kUsersAndRoles =
    "CREATE TABLE roles(id TEXT PRIMARY KEY,name TEXT NOT NULL UNIQUE COLLATE NOCASE,permissions TEXT NOT NULL "
    "CHECK(json_valid(permissions)),active INTEGER NOT NULL DEFAULT 1 CHECK(active IN(0,1)));"
    "INSERT INTO roles VALUES('admin','Administrator','[]',1);"
    "CREATE TABLE users(id TEXT PRIMARY KEY,username TEXT NOT NULL UNIQUE COLLATE NOCASE,name TEXT NOT NULL,"
    "password_hash TEXT NOT NULL,role_id TEXT NOT NULL REFERENCES roles(id),active INTEGER NOT NULL DEFAULT 1 "
    "CHECK(active IN(0,1)));";

inline constexpr const char* kAuditLogs =
    "CREATE TABLE audit_logs(id TEXT PRIMARY KEY,actor_id TEXT NOT NULL,action TEXT NOT NULL,entity_id TEXT NOT "
    "NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit_logs BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;"
    "CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit_logs BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;"
    "ALTER TABLE audit_logs ADD COLUMN entity_type TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE audit_logs ADD COLUMN context TEXT NOT NULL DEFAULT '{}' CHECK(json_valid(context));";

inline constexpr const char* kFinancialRequests =
    "CREATE TABLE financial_requests(request_id TEXT PRIMARY KEY,operation TEXT NOT NULL,fingerprint TEXT NOT "
    "NULL,entity_id TEXT NOT NULL,actor_id TEXT NOT NULL REFERENCES users(id),created_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP);"
    "CREATE TRIGGER request_no_update BEFORE UPDATE ON financial_requests BEGIN SELECT "
    "RAISE(ABORT,'IMMUTABLE_RECORD'); END;"
    "CREATE TRIGGER request_no_delete BEFORE DELETE ON financial_requests BEGIN SELECT "
    "RAISE(ABORT,'IMMUTABLE_RECORD'); END;";

// Stand-ins for the order and delivery tables the sales-request trigger looks into.
inline constexpr const char* kSalesRequests =
    "CREATE TABLE sales_orders(id TEXT PRIMARY KEY);"
    "CREATE TABLE delivery_notes(id TEXT PRIMARY KEY);"
    "CREATE TABLE sales_requests(request_id TEXT PRIMARY KEY,operation TEXT NOT NULL,actor_id TEXT NOT NULL "
    "REFERENCES users(id),fingerprint TEXT NOT NULL,entity_type TEXT NOT NULL CHECK(entity_type "
    "IN('order','delivery')),entity_id TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TRIGGER sales_request_no_update BEFORE UPDATE ON sales_requests BEGIN SELECT "
    "RAISE(ABORT,'IMMUTABLE_RECORD'); END;"
    "CREATE TRIGGER sales_request_no_delete BEFORE DELETE ON sales_requests BEGIN SELECT "
    "RAISE(ABORT,'IMMUTABLE_RECORD'); END;"
    "CREATE TRIGGER sales_request_entity BEFORE INSERT ON sales_requests WHEN NOT((NEW.entity_type='order' AND "
    "EXISTS(SELECT 1 FROM sales_orders WHERE id=NEW.entity_id)) OR (NEW.entity_type='delivery' AND EXISTS(SELECT 1 "
    "FROM delivery_notes WHERE id=NEW.entity_id))) BEGIN SELECT RAISE(ABORT,'INVALID_SOURCE'); END;";

// An in-memory connection with foreign keys on, as the application opens its database.
inline Connection memory_db(std::initializer_list<const char*> scripts = {}) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  if (!c) return Connection();
  EXPECT_TRUE(c->exec("PRAGMA foreign_keys=ON"));
  for (const char* s : scripts) {
    auto r = c->exec(s);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
  }
  return std::move(*c);
}

// The error code of a result, or "OK": safe to compare whatever the result holds.
template <class R>
std::string code(const R& r) {
  return r ? std::string("OK") : r.error().code;
}

// Runs one statement on the connection and answers its failure (if any) as a DbFailure.
inline DbStatus run_sql(Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

}  // namespace quillance::core::testing
