/*
 * Runs the payment method operations by name through a fixture and compares the reply with what
 * the database then holds: the method rows and the audit records. Each test builds its own Fixture
 * and signs in the sessions it needs, so the steps inside a test depend on each other but the
 * tests do not. Refusals are checked by error code and by rows and audit counts that stay as they
 * were.
 */
#include <gtest/gtest.h>

#include "masterdata/test_support.hpp"

namespace quillance::masterdata::testing {
namespace {

json codes_of(const json& rows) {
  json out = json::array();
  for (const auto& r : rows) out.push_back(r["code"]);
  return out;
}

// active and position are raw JSON so that a case can send a wrong type, such as true, "0" or
// null, where the handler wants an integer.
json method(const char* code, const char* label_fr, const char* label_ar, json active, json position) {
  return {{"code", code}, {"label_fr", label_fr}, {"label_ar", label_ar}, {"active", active}, {"position", position}};
}

TEST(PaymentMethods, SaveRenamesAndReorders) {
  Fixture f;
  const auto token = f.sign_in_with({"settings.manage"});
  const auto reader = f.sign_in_with({});
  EXPECT_EQ(f.call("payment_methods.save", method("cheque", " Chèque bancaire ", "شيك بنكي", 1, 9), token),
            json({{"ok", true}}));
  // Two methods on one position are listed by code.
  ASSERT_TRUE(f.call("payment_methods.save", method("wallet", "Portefeuille", "محفظة", 0, 1), token));
  // The reader holds no permission and still gets the list. wallet, just saved with active 0, is
  // in it too, because the listing does not filter on active.
  auto list = f.call("payment_methods.list", json::object(), reader);
  ASSERT_TRUE(list);
  EXPECT_EQ(codes_of(*list), json::parse(R"(["cash","transfer","wallet","card","other","cheque"])"));
  // The spaces sent around the French label are gone, since the text is trimmed before it is
  // stored. The whole row is compared, so a new column in the table changes this result.
  EXPECT_EQ((*list)[5], json::parse(R"({"code":"cheque","label_fr":"Chèque bancaire","label_ar":"شيك بنكي","active":1,"position":9})"));
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='PAYMENT_METHOD_UPDATED' AND entity_type='payment_method' "
                    "AND entity_id='cheque' AND context='{\"operation\":\"payment_methods.save\"}'"),
            1);
}

TEST(PaymentMethods, RefusedSavesWriteNothing) {
  Fixture f;
  const auto token = f.sign_in_with({"settings.manage"});
  struct Case {
    json args;
    const char* code;
  };
  // Each case breaks one rule: true is not a JSON integer, 100 is one past the last position 99,
  // and a blank text is empty once trimmed. The last one passes the handler's own checks and is
  // stopped by the table's CHECK.
  const Case cases[] = {
      {method("cash", "Espèces", "نقداً", true, 0), "INVALID_INPUT"},
      {method("cash", "Espèces", "نقداً", 1, 100), "INVALID_INPUT"},
      {method("cash", "Espèces", "نقداً", 2, 0), "INVALID_INPUT"},
      {method("cash", "Espèces", "نقداً", 1, "0"), "INVALID_INPUT"},
      {method("cash", "Espèces", "نقداً", nullptr, 0), "INVALID_INPUT"},
      {method("cash", " ", "نقداً", 1, 0), "INVALID_INPUT"},
      {method(" ", "Espèces", "نقداً", 1, 0), "INVALID_INPUT"},
      // No seventh method can exist.
      {method("crypto", "Crypto", "عملة", 1, 6), "STORAGE_ERROR"},
  };
  // Taken once before the loop, so every case is held against the same starting state.
  const auto methods = f.rows("SELECT * FROM payment_methods ORDER BY code");
  const auto audits = f.audit_count();
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(f.call("payment_methods.save", c.args, token)), c.code) << c.args.dump();
    EXPECT_EQ(f.rows("SELECT * FROM payment_methods ORDER BY code"), methods);
    EXPECT_EQ(f.audit_count(), audits);
  }
  // The arguments are valid, so only the missing permission can explain the refusal.
  EXPECT_EQ(code_of(f.call("payment_methods.save", method("cash", "E", "E", 1, 0), f.sign_in_with({}))), "FORBIDDEN");
}

TEST(PaymentMethods, DeleteAndRestore) {
  Fixture f;
  const auto token = f.sign_in_with({"settings.manage"});
  EXPECT_EQ(f.call("payment_methods.delete", {{"code", "wallet"}}, token), json({{"ok", true}}));
  EXPECT_EQ(f.count("SELECT count(*) FROM payment_methods"), 5);
  // Deleting a code that is not there succeeds, with its audit record.
  EXPECT_TRUE(f.call("payment_methods.delete", {{"code", "wallet"}}, token));
  // Both deletes count, although the second removed no row.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='PAYMENT_METHOD_UPDATED' AND entity_id='wallet' AND "
                    "context='{\"operation\":\"payment_methods.delete\"}'"),
            2);
  // With the row gone, the upsert inserts instead of updating; position 4 puts wallet between card
  // and other.
  ASSERT_TRUE(f.call("payment_methods.save", method("wallet", "Portefeuille électronique", "محفظة إلكترونية", 1, 4), token));
  EXPECT_EQ(codes_of(*f.call("payment_methods.list", json::object(), token)),
            json::parse(R"(["cash","transfer","cheque","card","wallet","other"])"));

  // A method a payment uses stays.
  f.add_user("writer", "admin");
  f.add_client("c1", "C1", "Client");
  // The payment needs an invoice, which needs a client and a user, so the rows are seeded in that
  // order. The invoice gets its line before it becomes validated, and the payment of 500 cents
  // covers half of its 1000.
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES('10000000-0000-4000-8000-000000000001','invoice','FAC-1','c1','{}','{}','2027-01-10','writer')");
  f.seed("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,price_cents,"
         "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
         "VALUES('10000000-0000-4000-8000-000000000003','10000000-0000-4000-8000-000000000001',0,'Ligne',1000,'u',1000,0,0,1000,0,1000,0,1000)");
  f.seed("UPDATE commercial_documents SET status='validated',validated_at='2027-01-10 10:00:00' WHERE id='10000000-0000-4000-8000-000000000001'");
  f.seed("INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) VALUES('10000000-0000-4000-8000-000000000002','10000000-0000-4000-8000-000000000001','2027-01-11',500,"
         "'cash','writer')");
  // Counted after the seeding, so that only the refused delete could change it. That delete fails
  // when its statement runs, before the audit record is written.
  const auto audits = f.audit_count();
  EXPECT_EQ(code_of(f.call("payment_methods.delete", {{"code", "cash"}}, token)), "IMMUTABLE_RECORD");
  EXPECT_EQ(f.count("SELECT count(*) FROM payment_methods WHERE code='cash'"), 1);
  EXPECT_EQ(f.audit_count(), audits);
}

}  // namespace
}  // namespace quillance::masterdata::testing
