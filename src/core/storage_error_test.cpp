#include "core/storage_error.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/test_support.hpp"
#include "support/migrated_db.hpp"

namespace quillance::core {
namespace {

std::string code_of(Connection& db, const std::string& sql) {
  auto r = testing::run_sql(db, sql);
  if (r) return "OK";
  return map_storage_error(r.error()).code;
}

// The real schema with the rows its keys and triggers need: user u1 ("admin"), an accepted
// quotation q1 already routed to the validated invoice i1 (total 100), an order o-route drawn
// from q1 but not routed, a draft order o1 ready to be confirmed (line and sequence in place),
// and one audit record.
Connection failure_db() {
  using quillance::testing::seed;
  Connection db = quillance::testing::migrated_db();
  const std::string date = "2026-03-02";
  seed(db, "INSERT INTO users(id,username,name,password_hash,role_id,active) VALUES(?1,?2,'A','h','admin',1)",
       {std::string("u1"), std::string("admin")});
  seed(db, "INSERT INTO clients(id,code,type,name) VALUES(?1,?1,'company','Client')", {std::string("c1")});
  const char* document =
      "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by,"
      "source_devis_id) VALUES(?1,?2,?3,'c1','{}','{}',?4,'u1',?5)";
  const char* line =
      "INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,price_cents,"
      "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
      "VALUES(?1,?2,0,'Article',1000,'u',100,0,0,100,0,100,0,100)";
  seed(db, document, {std::string("q1"), std::string("quotation"), std::string("DEV-2026-0001"), date, SqlNull{}});
  seed(db, line, {std::string("q1-l1"), std::string("q1")});
  seed(db, "UPDATE commercial_documents SET status=?2 WHERE id=?1", {std::string("q1"), std::string("accepted")});
  // The invoice drawn from q1 records q1's route itself.
  seed(db, document, {std::string("i1"), std::string("invoice"), std::string("FAC-2026-0001"), date, std::string("q1")});
  seed(db, line, {std::string("i1-l1"), std::string("i1")});
  seed(db, "UPDATE commercial_documents SET status='validated',validated_at=?2 WHERE id=?1",
       {std::string("i1"), std::string("2026-03-02 10:00:00")});
  const char* order =
      "INSERT INTO sales_orders(id,client_id,date,revision,client_snapshot,company_snapshot,created_by,source_quote_id) "
      "VALUES(?1,'c1',?2,1,'{}','{}','u1',?3)";
  seed(db, order, {std::string("o-route"), date, std::string("q1")});
  seed(db, order, {std::string("o1"), date, SqlNull{}});
  seed(db,
       "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
       "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
       "VALUES(?1,?2,0,'descriptive','','Article','u',1000,100,0,0,100,0,100,0,100)",
       {std::string("o1-l1"), std::string("o1")});
  seed(db, "INSERT INTO sales_document_sequences(kind,year,last_value) VALUES('order',?1,1)", {std::int64_t{2026}});
  seed(db, "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES(?1,'',?2,'')",
       {std::string("a1"), std::string("X")});
  return db;
}

constexpr const char* kConfirmWithoutRevision =
    "UPDATE sales_orders SET status='confirmed',number='BC-2026-0001',number_year=2026,number_seq=1,"
    "confirmed_by='u1',confirmed_at='2026-03-02 10:00:00' WHERE id='o1'";
constexpr const char* kConfirmWithRevision =
    "UPDATE sales_orders SET status='confirmed',number='BC-2026-0001',number_year=2026,number_seq=1,"
    "confirmed_by='u1',confirmed_at='2026-03-02 10:00:00',revision=revision+1 WHERE id='o1'";

TEST(StorageError, RealConstraintsAndTriggers) {
  auto db = failure_db();
  struct Case {
    const char* sql;
    const char* code;
  };
  const Case cases[] = {
      {"INSERT INTO users VALUES('u2','ADMIN','B','h','admin',1)", "DUPLICATE_REFERENCE"},
      {"INSERT INTO users VALUES('u1','other','B','h','admin',1)", "DUPLICATE_REFERENCE"},
      // q1 is already routed to i1; the route row's own key refuses a second route.
      {"INSERT INTO quotation_routes(quote_id,route_kind,order_id,actor_id) VALUES('q1','order','o-route','u1')",
       "QUOTATION_ROUTE_CONFLICT"},
      {"INSERT INTO users VALUES('u3','x','B','h','nope',1)", "INVALID_REFERENCE"},
      {"DELETE FROM roles WHERE id='admin'", "INVALID_REFERENCE"},
      // A payment for a missing invoice is refused by the balance trigger first, so the key case
      // is a recorder that is not a user.
      {"INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
       "VALUES('p1','i1','2026-03-03',1,'cash','ghost')",
       "INVALID_REFERENCE"},
      {"INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
       "VALUES('p1','i1','2026-03-03',101,'cash','u1')",
       "OVERPAYMENT"},
      {"UPDATE audit_logs SET action='Y'", "IMMUTABLE_RECORD"},
      {"DELETE FROM audit_logs", "IMMUTABLE_RECORD"},
      // REVISION_CONFLICT is raised by a trigger but is not a code the interface is given.
      {kConfirmWithoutRevision, "STORAGE_ERROR"},
      {"INSERT INTO sales_document_sequences(kind,year,last_value) VALUES('delivery',2026,2)", "INVALID_NUMBERING"},
      {"INSERT INTO clients(id,code,type,name) VALUES('c2','C2','company',NULL)", "STORAGE_ERROR"},  // NOT NULL
      {"INSERT INTO tax_rates(id,label,rate_bp) VALUES('t-neg','neg',-1)", "STORAGE_ERROR"},      // CHECK
      {"INSERT INTO roles VALUES('r','R','not json',1)", "STORAGE_ERROR"},
      {"INSERT INTO nowhere VALUES(1)", "STORAGE_ERROR"},
      {"INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
       "VALUES('p2','i1','2026-03-03',100,'cash','u1')",
       "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(db, c.sql), c.code) << c.sql;
  // That storage error is the trigger's own refusal, and the order is otherwise ready: with its
  // revision moved on, the same confirmation goes through.
  auto raw = testing::run_sql(db, kConfirmWithoutRevision);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, "REVISION_CONFLICT");
  EXPECT_TRUE(testing::run_sql(db, kConfirmWithRevision));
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
