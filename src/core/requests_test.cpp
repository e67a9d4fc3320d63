#include "core/requests.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/storage_error.hpp"
#include "core/test_support.hpp"
#include "support/migrated_db.hpp"

namespace quillance::core {
namespace {

using quillance::testing::seed;

// Two users, an order o1 and a delivery note d1 for it. The schema lets a delivery note exist only
// for a confirmed order, and an order be confirmed only with a line, its number and its sequence.
Connection request_db() {
  Connection db = quillance::testing::migrated_db();
  for (auto [id, username] : {std::pair{"u1", "amina"}, std::pair{"u2", "omar"}}) {
    seed(db, "INSERT INTO users(id,username,name,password_hash,role_id,active) VALUES(?1,?2,?2,'h','admin',1)",
         {std::string(id), std::string(username)});
  }
  seed(db, "INSERT INTO clients(id,code,type,name) VALUES(?1,?1,'company','Client')", {std::string("c1")});
  seed(db,
       "INSERT INTO sales_orders(id,client_id,date,revision,client_snapshot,company_snapshot,created_by) "
       "VALUES(?1,?2,?3,1,'{}','{}',?4)",
       {std::string("o1"), std::string("c1"), std::string("2026-03-02"), std::string("u1")});
  seed(db,
       "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
       "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
       "VALUES(?1,?2,0,'descriptive','','Article','u',1000,100,0,0,100,0,100,0,100)",
       {std::string("o1-l1"), std::string("o1")});
  seed(db, "INSERT INTO sales_document_sequences(kind,year,last_value) VALUES('order',?1,1)", {std::int64_t{2026}});
  seed(db,
       "UPDATE sales_orders SET status='confirmed',number=?2,number_year=?3,number_seq=1,confirmed_by=?4,"
       "confirmed_at=?5,revision=revision+1 WHERE id=?1",
       {std::string("o1"), std::string("BC-2026-0001"), std::int64_t{2026}, std::string("u1"),
        std::string("2026-03-02 10:00:00")});
  seed(db,
       "INSERT INTO delivery_notes(id,order_id,date,status,revision,client_snapshot,company_snapshot,created_by) "
       "VALUES(?1,?2,?3,'draft',1,'{}','{}',?4)",
       {std::string("d1"), std::string("o1"), std::string("2026-03-03"), std::string("u1")});
  return db;
}

TEST(Fingerprint, KeyOrderIrrelevantNumberSpellingRelevant) {
  const json a = json::parse(R"({"request_id":"r1","amount_cents":100,"invoice_id":"i1"})");
  const json b = json::parse(R"({"invoice_id":"i1","amount_cents":100,"request_id":"r1"})");
  const json c = json::parse(R"({"request_id":"r1","amount_cents":100.0,"invoice_id":"i1"})");
  EXPECT_EQ(json_fingerprint(a), json_fingerprint(b));
  EXPECT_NE(json_fingerprint(a), json_fingerprint(c));
  // Exactly the digest of the compact, sorted text.
  EXPECT_EQ(json_fingerprint(a), sha256_hex(R"({"amount_cents":100,"invoice_id":"i1","request_id":"r1"})"));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A typed record keeps its declared order, so it fingerprints differently from the sorted form.
  ordered_json rec;
  rec["order_id"] = "o1";
  rec["date"] = "2026-01-02";
  EXPECT_EQ(json_fingerprint(rec), sha256_hex(R"({"order_id":"o1","date":"2026-01-02"})"));
  EXPECT_EQ(json_fingerprint(json::parse(R"({"t":"Société"})")), sha256_hex("{\"t\":\"Société\"}"));
}

TEST(FinancialRequests, ReplayConflictAndNoRecordWithoutId) {
  auto db = request_db();
  const json args = json::parse(R"({"request_id":"r1","invoice_id":"i1","amount_cents":100})");
  EXPECT_EQ(find_financial_request(db, args, "payments.record", "u1").value(), std::nullopt);
  ASSERT_TRUE(insert_financial_request(db, args, "payments.record", "p1", "u1"));

  // Same keys in another order: a replay of the same entity.
  const json reordered = json::parse(R"({"amount_cents":100,"invoice_id":"i1","request_id":"r1"})");
  EXPECT_EQ(find_financial_request(db, reordered, "payments.record", "u1").value(), std::optional<std::string>("p1"));

  struct Conflict {
    const char* args;
    const char* operation;
    const char* actor;
  };
  const Conflict conflicts[] = {
      {R"({"request_id":"r1","invoice_id":"i1","amount_cents":101})", "payments.record", "u1"},
      {R"({"request_id":"r1","invoice_id":"i1","amount_cents":100.0})", "payments.record", "u1"},
      {R"({"request_id":"r1","invoice_id":"i1","amount_cents":100,"note":""})", "payments.record", "u1"},
      {R"({"request_id":"r1","invoice_id":"i1","amount_cents":100})", "payments.record", "u2"},
      {R"({"request_id":"r1","invoice_id":"i1","amount_cents":100})", "credits.save", "u1"},
  };
  for (const auto& c : conflicts) {
    auto r = find_financial_request(db, json::parse(c.args), c.operation, c.actor);
    ASSERT_FALSE(r) << c.args << " " << c.operation << " " << c.actor;
    EXPECT_EQ(testing::code(r), "REQUEST_CONFLICT");
  }

  // Without a request id nothing is found and nothing recorded, each time.
  for (const char* no_id : {R"({"amount_cents":100})", R"({"request_id":null,"amount_cents":100})", R"([1,2])"}) {
    const json a = json::parse(no_id);
    EXPECT_EQ(find_financial_request(db, a, "payments.record", "u1").value(), std::nullopt) << no_id;
    EXPECT_TRUE(insert_financial_request(db, a, "payments.record", "p9", "u1")) << no_id;
  }
  // A request id that is present but not a text is refused rather than silently ignored: the
  // client believes the request idempotent and a resend would record it twice.
  for (const char* bad_id : {R"({"request_id":5,"amount_cents":100})", R"({"request_id":["r1"]})",
                             R"({"request_id":true})"}) {
    const json a = json::parse(bad_id);
    EXPECT_EQ(testing::code(find_financial_request(db, a, "payments.record", "u1")), "INVALID_INPUT") << bad_id;
    EXPECT_EQ(testing::code(insert_financial_request(db, a, "payments.record", "p9", "u1")), "INVALID_INPUT") << bad_id;
  }
  // A second insert of the same id (a caller that skipped the find) is a duplicate.
  EXPECT_EQ(testing::code(insert_financial_request(db, args, "payments.record", "p2", "u1")), "DUPLICATE_REFERENCE");
  // An actor that is not a user.
  const json other = json::parse(R"({"request_id":"r2"})");
  EXPECT_EQ(testing::code(insert_financial_request(db, other, "payments.record", "p3", "ghost")), "INVALID_REFERENCE");
  // Stored records are sealed.
  EXPECT_EQ(map_storage_error(testing::run_sql(db, "UPDATE financial_requests SET entity_id=?1", {std::string("x")}).error()).code,
            "IMMUTABLE_RECORD");
}

TEST(FinancialRequests, RequestIdLength) {
  auto db = request_db();
  for (std::size_t len : {std::size_t{0}, std::size_t{101}}) {
    auto r = find_financial_request(db, json{{"request_id", std::string(len, 'r')}}, "payments.record", "u1");
    ASSERT_FALSE(r) << len;
    EXPECT_EQ(testing::code(r), "INVALID_INPUT");
  }
  EXPECT_TRUE(find_financial_request(db, json{{"request_id", std::string(100, 'r')}}, "payments.record", "u1"));
}

TEST(FinancialRequests, FailedRequestInsideRolledBackTransactionLeavesNoRecord) {
  auto db = request_db();
  const json args = {{"request_id", "r1"}, {"amount_cents", 100}};
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(insert_financial_request(db, args, "payments.record", "p1", "u1"));
  }
  EXPECT_EQ(find_financial_request(db, args, "payments.record", "u1").value(), std::nullopt);
}

TEST(SalesRequests, ReplayConflictAndTrigger) {
  auto db = request_db();
  const std::string fp = json_fingerprint(json{{"a", 1}});
  EXPECT_EQ(find_sales_request(db, "r1", "u1", "orders.create", fp).value(), std::nullopt);
  ASSERT_TRUE(record_sales_request(db, "r1", "orders.create", "u1", fp, "order", "o1"));
  auto found = find_sales_request(db, "r1", "u1", "orders.create", fp);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->entity_type, "order");
  EXPECT_EQ((*found)->entity_id, "o1");
  EXPECT_EQ(testing::code(find_sales_request(db, "r1", "u2", "orders.create", fp)), "REQUEST_CONFLICT");
  EXPECT_EQ(testing::code(find_sales_request(db, "r1", "u1", "deliveries.create", fp)), "REQUEST_CONFLICT");
  EXPECT_EQ(testing::code(find_sales_request(db, "r1", "u1", "orders.create", std::string(64, '0'))), "REQUEST_CONFLICT");
  // The same id may live once in each table.
  EXPECT_TRUE(insert_financial_request(db, json{{"request_id", "r1"}}, "payments.record", "p1", "u1"));
  // A record naming a missing entity or another type is refused by the trigger.
  EXPECT_EQ(testing::code(record_sales_request(db, "r2", "orders.create", "u1", fp, "order", "missing")),
            "INVALID_SOURCE");
  EXPECT_EQ(testing::code(record_sales_request(db, "r2", "orders.create", "u1", fp, "invoice", "o1")), "INVALID_SOURCE");
  ASSERT_TRUE(record_sales_request(db, "r3", "deliveries.create", "u1", fp, "delivery", "d1"));
  EXPECT_EQ(testing::code(record_sales_request(db, "r3", "deliveries.create", "u1", fp, "delivery", "d1")),
            "DUPLICATE_REFERENCE");
  EXPECT_EQ(replayed_reply("p1").dump(), R"({"id":"p1","replayed":true})");
}

}  // namespace
}  // namespace quillance::core
