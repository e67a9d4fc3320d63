/*
 * Writes audit rows into a migrated database and reads them back as JSON, to check stored
 * defaults, the exact context text, the refusal of later changes and the tie to the caller's
 * transaction. Each test builds its own database, because rows cannot be deleted between tests and
 * the last test drops the table.
 */
#include "core/audit.hpp"

#include <gtest/gtest.h>

#include "core/query.hpp"
#include "core/test_support.hpp"
#include "support/migrated_db.hpp"

namespace quillance::core {
namespace {

// Sorting by rowid gives the order of writing, which the checks by index rely on. A failed query
// yields an empty array but is also recorded by EXPECT_TRUE, so it cannot pass for an empty table.
json rows(Connection& db) {
  auto r = query_json(db, "SELECT id,actor_id,action,entity_id,entity_type,context FROM audit_logs ORDER BY rowid", {});
  EXPECT_TRUE(r);
  return r ? *r : json::array();
}

TEST(Audit, WritesDefaultsAndCompactSortedContext) {
  auto db = quillance::testing::migrated_db();
  ASSERT_TRUE(write_audit(db, "", "LOGIN_FAILED", ""));
  // ordered_json keeps request_id first; parsing its dump into json sorts the keys, so
  // amount_cents leads in the stored text.
  ordered_json declared;
  declared["request_id"] = "r-1";
  declared["amount_cents"] = 100;
  ASSERT_TRUE(write_audit_with_context(db, "u1", "PAYMENT_RECORDED", "payment", "p1",
                                       json::parse(declared.dump())));
  ASSERT_TRUE(write_audit_with_context(db, "u1", "NOTE", "invoice", "i1",
                                       json{{"note", "Société\n\"x\"\u0001"}, {"n", -3}}));
  ASSERT_TRUE(write_audit(db, "u1", "CSV_EXPORTED", "", "client"));
  json r = rows(db);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]["actor_id"], "");
  EXPECT_EQ(r[0]["entity_id"], "");
  EXPECT_EQ(r[0]["entity_type"], "");
  EXPECT_EQ(r[0]["context"], "{}");
  EXPECT_EQ(r[1]["context"], R"({"amount_cents":100,"request_id":"r-1"})");
  EXPECT_EQ(r[1]["entity_type"], "payment");
  EXPECT_EQ(r[1]["entity_id"], "p1");
  EXPECT_EQ(r[2]["context"], "{\"n\":-3,\"note\":\"Société\\n\\\"x\\\"\\u0001\"}");
  EXPECT_EQ(r[3]["entity_type"], "client");
  EXPECT_EQ(r[3]["context"], "{}");
  EXPECT_NE(r[0]["id"], r[1]["id"]);
  // 36 is the length of a hyphenated UUID: 32 digits and 4 hyphens.
  EXPECT_EQ(r[0]["id"].get<std::string>().size(), 36u);
}

TEST(Audit, RowsRefuseUpdateAndDeleteEvenInsideATransaction) {
  auto db = quillance::testing::migrated_db();
  ASSERT_TRUE(write_audit(db, "u1", "X", "e1"));
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    auto up = query_json(db, "UPDATE audit_logs SET action='Y'", {});
    ASSERT_FALSE(up);
    EXPECT_EQ(testing::code(up), "IMMUTABLE_RECORD");
    auto del = query_json(db, "DELETE FROM audit_logs", {});
    ASSERT_FALSE(del);
    EXPECT_EQ(testing::code(del), "IMMUTABLE_RECORD");
    // A refused statement must leave the transaction usable, so the commit still succeeds and the
    // row keeps action "X".
    ASSERT_TRUE(tx->commit());
  }
  json r = rows(db);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["action"], "X");
}

TEST(Audit, RolledBackOperationLeavesNoRowAndFailuresAreMapped) {
  auto db = quillance::testing::migrated_db();
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(write_audit(db, "u1", "INVOICE_VALIDATED", "i1"));
    // the operation fails afterwards; the transaction is dropped without commit
  }
  EXPECT_EQ(rows(db).size(), 0u);
  // A broken file on purpose: with the table gone every write must fail as a storage error.
  ASSERT_TRUE(db.exec("DROP TABLE audit_logs"));
  EXPECT_EQ(testing::code(write_audit(db, "u1", "X", "e")), "STORAGE_ERROR");
  EXPECT_EQ(testing::code(write_audit_with_context(db, "u1", "X", "t", "e", json::object())), "STORAGE_ERROR");
}

}  // namespace
}  // namespace quillance::core
