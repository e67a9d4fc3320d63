#include "core/storage_error.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/test_schema.hpp"

namespace quillance::core {
namespace {

// A small schema with the kinds of failure the real one produces: keys, a route table, and
// triggers raising pass-through codes and codes that must not pass.
constexpr const char* kSchema =
    "CREATE TABLE quotation_routes(quote_id TEXT PRIMARY KEY,route TEXT NOT NULL);"
    "CREATE TABLE invoices(id TEXT PRIMARY KEY,total INTEGER NOT NULL CHECK(total>=0));"
    "CREATE TABLE payments(id TEXT PRIMARY KEY,invoice_id TEXT NOT NULL REFERENCES invoices(id),amount INTEGER);"
    "CREATE TRIGGER payment_guard BEFORE INSERT ON payments WHEN NEW.amount>(SELECT total FROM invoices WHERE "
    "id=NEW.invoice_id) BEGIN SELECT RAISE(ABORT,'OVERPAYMENT'); END;"
    "CREATE TABLE deliveries(id TEXT PRIMARY KEY,qty INTEGER);"
    "CREATE TRIGGER delivery_guard BEFORE INSERT ON deliveries WHEN NEW.qty>10 BEGIN SELECT "
    "RAISE(ABORT,'OVERDELIVERY'); END;"
    "CREATE TRIGGER delivery_numbering BEFORE INSERT ON deliveries WHEN NEW.qty=7 BEGIN SELECT "
    "RAISE(ABORT,'INVALID_NUMBERING'); END;";

std::string code_of(Connection& db, const std::string& sql) {
  auto r = testing::run_sql(db, sql);
  if (r) return "OK";
  return map_storage_error(r.error()).code;
}

TEST(StorageError, RealConstraintsAndTriggers) {
  auto db = testing::memory_db({testing::kUsersAndRoles, testing::kAuditLogs, kSchema,
                                "INSERT INTO users VALUES('u1','admin','A','h','admin',1);"
                                "INSERT INTO invoices VALUES('i1',100);"
                                "INSERT INTO quotation_routes VALUES('q1','invoice');"
                                "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES('a1','','X','');"});
  struct Case {
    const char* sql;
    const char* code;
  };
  const Case cases[] = {
      {"INSERT INTO users VALUES('u2','ADMIN','B','h','admin',1)", "DUPLICATE_REFERENCE"},
      {"INSERT INTO users VALUES('u1','other','B','h','admin',1)", "DUPLICATE_REFERENCE"},
      {"INSERT INTO quotation_routes VALUES('q1','order')", "QUOTATION_ROUTE_CONFLICT"},
      {"INSERT INTO users VALUES('u3','x','B','h','nope',1)", "INVALID_REFERENCE"},
      {"DELETE FROM roles WHERE id='admin'", "INVALID_REFERENCE"},
      {"INSERT INTO payments VALUES('p1','missing',1)", "INVALID_REFERENCE"},
      {"INSERT INTO payments VALUES('p1','i1',101)", "OVERPAYMENT"},
      {"UPDATE audit_logs SET action='Y'", "IMMUTABLE_RECORD"},
      {"DELETE FROM audit_logs", "IMMUTABLE_RECORD"},
      {"INSERT INTO deliveries VALUES('d1',11)", "STORAGE_ERROR"},  // trigger code not passed through
      {"INSERT INTO deliveries VALUES('d1',7)", "INVALID_NUMBERING"},
      {"INSERT INTO invoices VALUES('i2',NULL)", "STORAGE_ERROR"},  // NOT NULL
      {"INSERT INTO invoices VALUES('i2',-1)", "STORAGE_ERROR"},    // CHECK
      {"INSERT INTO roles VALUES('r','R','not json',1)", "STORAGE_ERROR"},
      {"INSERT INTO nowhere VALUES(1)", "STORAGE_ERROR"},
      {"INSERT INTO payments VALUES('p2','i1',100)", "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(db, c.sql), c.code) << c.sql;
}

TEST(StorageError, AnswersTheMatchedCodeNeverTheMessage) {
  auto msg = [](std::string m) { return map_storage_error(DbFailure::sqlite(SQLITE_CONSTRAINT, std::move(m))).code; };
  // A message that merely contains a code yields only the code, never its surrounding text.
  EXPECT_EQ(msg("CHECK constraint failed: status <> 'IMMUTABLE_RECORD' secret"), "IMMUTABLE_RECORD");
  EXPECT_EQ(msg("OVERPAYMENT"), "OVERPAYMENT");
  // List order decides when a message holds two codes.
  EXPECT_EQ(msg("NUMBERING_LIMIT then OVERPAYMENT"), "OVERPAYMENT");
  EXPECT_EQ(msg("CREDIT_CHANGED"), "CREDIT_CHANGED");
  // The uniqueness and key tests come before the list; the tests are case-sensitive.
  EXPECT_EQ(msg("UNIQUE constraint failed: t.x IMMUTABLE_RECORD"), "DUPLICATE_REFERENCE");
  EXPECT_EQ(msg("UNIQUE constraint failed: quotation_routes.quote_id"), "QUOTATION_ROUTE_CONFLICT");
  EXPECT_EQ(msg("FOREIGN KEY constraint failed"), "INVALID_REFERENCE");
  EXPECT_EQ(msg("overpayment"), "STORAGE_ERROR");
  EXPECT_EQ(msg("DELIVERY_CLAIMED"), "STORAGE_ERROR");
  EXPECT_EQ(msg("database is locked"), "STORAGE_ERROR");
  // A failure without SQLite's message (no row, wrong type, parameter count) is a storage error
  // even when its text would otherwise match.
  DbFailure other = DbFailure::other();
  other.message = "UNIQUE";
  EXPECT_EQ(map_storage_error(other).code, "STORAGE_ERROR");
  EXPECT_EQ(storage_error().code, "STORAGE_ERROR");
}

TEST(StorageError, MapsResultsAndLeavesSuccessUntouched) {
  DbResult<int> ok = 5;
  EXPECT_EQ(map_db(std::move(ok)).value(), 5);
  DbResult<int> bad = std::unexpected(DbFailure::sqlite(SQLITE_CONSTRAINT, "FOREIGN KEY constraint failed"));
  EXPECT_EQ(testing::code(map_db(std::move(bad))), "INVALID_REFERENCE");
  EXPECT_TRUE(map_db(DbStatus{}));
  EXPECT_EQ(testing::code(map_db(DbStatus{std::unexpected(DbFailure::other())})), "STORAGE_ERROR");
}

TEST(StorageError, BusyDatabaseIsAStorageError) {
  char path[] = "/tmp/quillance-core-busy-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    auto a = Connection::open(path, SQLITE_OPEN_READWRITE);
    auto b = Connection::open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->exec("CREATE TABLE t(x)"));
    ASSERT_TRUE(a->exec("BEGIN IMMEDIATE"));
    EXPECT_EQ(code_of(*b, "INSERT INTO t VALUES(1)"), "STORAGE_ERROR");
    ASSERT_TRUE(a->exec("ROLLBACK"));
  }
  unlink(path);
}

}  // namespace
}  // namespace quillance::core
