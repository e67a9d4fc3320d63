/*
 * Drives "documents.detail" through the fixture's call with a session token, so the handler's
 * session, argument, kind and permission steps run before the detail is built. Documents are
 * created by real saves, while validation, payments, reversals and credit notes are written
 * straight into tables, which lets amounts and timestamps be chosen exactly. The tests cover the
 * sections each kind of document gets, how an actor's permissions change an invoice's sections,
 * and which error wins when several could apply.
 */
#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"

namespace quillance::commercial::testing {
namespace {

TEST(Detail, DraftsShowTheirTimelineLinksAndTheFinancialRowOfADraft) {
  DocumentsFixture f;
  const std::string quotation = f.save_id(DocumentsFixture::draft("quotation"));
  // Putting the first save's id into a fresh draft makes the second save rewrite that quotation,
  // so its timeline must hold two records rather than one on each of two documents.
  json again = DocumentsFixture::draft("quotation");
  again["id"] = quotation;
  f.save(again);
  auto q = f.call("documents.detail", {{"id", quotation}}, f.admin);
  ASSERT_TRUE(q) << code_of(q);
  EXPECT_TRUE((*q)["linked_invoice"].is_null());
  ASSERT_EQ((*q)["timeline"].size(), 2u);
  for (const auto& record : (*q)["timeline"]) {
    EXPECT_EQ(record["action"], "DOCUMENT_SAVED");
    // The timeline takes this name from the joined users row, not from the audit record, which
    // holds only the actor's id.
    EXPECT_EQ(record["actor"], f.admin_id() + " full name");
    EXPECT_EQ(record["context"], "{}");
  }
  // Money sections are added in the invoice branch alone; a quotation goes through the branch that
  // looks up a linked invoice.
  EXPECT_FALSE(q->contains("financial"));

  const json invoice = f.save(DocumentsFixture::draft("invoice", "2027-01-10"));
  auto d = f.call("documents.detail", {{"id", invoice["document"]["id"]}}, f.admin);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, invoice);  // the save answers exactly the detail
  const json& financial = (*d)["financial"];
  EXPECT_EQ(financial["document_status"], "draft");
  EXPECT_EQ(financial["display_status"], "draft");
  EXPECT_EQ(financial["payment_status"], "draft");
  EXPECT_EQ(financial["due_status"], "not_applicable");
  EXPECT_EQ(financial["days_overdue"], 0);
  EXPECT_EQ(financial["due_soon"], 0);
  // Two units at 100.00 make 20,000 cents net, and 20 % tax adds 4,000.
  EXPECT_EQ(financial["balance_cents"], 24000);
  EXPECT_EQ(financial["client"], "Client One");
  EXPECT_EQ((*d)["payments"], json::array());
  EXPECT_EQ((*d)["credits"], json::array());
  // The key is present but empty because the admin may manage credits and the query finds no rows;
  // without credits.manage the key would be missing altogether.
  EXPECT_EQ((*d)["creditable_lines"], json::array());
  EXPECT_TRUE((*d)["delivery_invoice"].is_null());
  EXPECT_TRUE((*d)["source_quote"].is_null());
  // A timeline record written by another actor, who has left no user row, names no actor.
  f.seed("INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES('a-x','ghost','NOTE',?1)",
         {invoice["document"]["id"].get<std::string>()});
  auto later = f.call("documents.detail", {{"id", invoice["document"]["id"]}}, f.admin);
  ASSERT_TRUE(later);
  // The LEFT JOIN keeps a record whose actor has no user row and yields a null name; ordering by
  // rowid puts this latest insert last.
  EXPECT_TRUE((*later)["timeline"].back()["actor"].is_null());
  EXPECT_EQ((*later)["timeline"].back()["action"], "NOTE");
}

TEST(Detail, AValidatedInvoiceShowsWhatEachReaderMaySee) {
  DocumentsFixture f;
  // One line of 3 units at 100.00 with 20 % tax: 36,000 cents.
  const std::string invoice =
      f.save_id(DocumentsFixture::draft("invoice", "2027-01-02", json::array({line_json("x", 3000, 10000, 0, 2000)})));
  f.validate(invoice);
  // p1 is inserted before p2 but carries the later created_at, so the order checked below can come
  // only from the timestamps, not from insertion.
  f.pay("p1", invoice, 5000, "2027-01-15 09:00:00");
  f.pay("p2", invoice, 3000, "2027-01-15 08:00:00");
  // A reversal is a row of its own beside the payment, so p1 stays listed although its 5,000 cents
  // no longer count as paid.
  f.seed("INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES('r1','p1','Chèque rejeté',?1)", {f.admin_id()});
  const std::string credited = f.credit(invoice, 1000);
  const std::string draft_credit = f.credit(invoice, 500, /*validated=*/false);

  const std::string viewer = f.sign_in_with({"invoices.view"});
  auto seen = f.call("documents.detail", {{"id", invoice}}, viewer);
  ASSERT_TRUE(seen) << code_of(seen);
  // Without the view permissions, payments and credits are empty arrays though rows exist, whereas
  // creditable_lines is left out entirely.
  EXPECT_EQ((*seen)["payments"], json::array());
  EXPECT_EQ((*seen)["credits"], json::array());
  EXPECT_FALSE(seen->contains("creditable_lines"));
  EXPECT_EQ((*seen)["financial"]["paid_cents"], 3000);
  EXPECT_EQ((*seen)["financial"]["credited_cents"], 12000);
  // The financial row counts payments and credits even for a reader who may not list them: 36,000
  // - 3,000 paid - 12,000 credited = 21,000. The reversed payment and the draft credit note are
  // left out.
  EXPECT_EQ((*seen)["financial"]["balance_cents"], 21000);
  EXPECT_EQ((*seen)["financial"]["payment_status"], "partial");
  EXPECT_EQ((*seen)["financial"]["display_status"], "partial");
  EXPECT_EQ((*seen)["financial"]["due_status"], "no_due");

  auto all = f.call("documents.detail", {{"id", invoice}}, f.admin);
  ASSERT_TRUE(all);
  // Payments in the order they were recorded, reversed ones included.
  ASSERT_EQ((*all)["payments"].size(), 2u);
  EXPECT_EQ((*all)["payments"][0]["id"], "p2");
  EXPECT_EQ((*all)["payments"][1]["id"], "p1");
  EXPECT_EQ((*all)["payments"][1]["payment_status"], "reversed");
  EXPECT_EQ((*all)["payments"][1]["reversal_reason"], "Chèque rejeté");
  // Credit notes, drafts included, with their totals.
  ASSERT_EQ((*all)["credits"].size(), 2u);
  // Keyed by id because the notes are stored without an explicit created_at and ties are broken by
  // generated ids, so their positions in the list cannot be relied on.
  std::map<std::string, json> credits;
  for (const auto& c : (*all)["credits"]) credits[c["id"]] = c;
  EXPECT_EQ(credits[credited]["status"], "validated");
  EXPECT_EQ(credits[credited]["total_cents"], 12000);
  EXPECT_EQ(credits[credited]["reason"], "Retour");
  EXPECT_EQ(credits[draft_credit]["status"], "draft");
  EXPECT_EQ(credits[draft_credit]["total_cents"], 6000);
  // Only validated credit notes count as credited.
  ASSERT_EQ((*all)["creditable_lines"].size(), 1u);
  // 3,000 milli less the validated 1,000 leaves 2,000, and 36,000 cents less 12,000 leaves 24,000;
  // subtracting the draft's 500 milli too would give 1,500 and 18,000.
  EXPECT_EQ((*all)["creditable_lines"][0]["remaining_quantity_milli"], 2000);
  EXPECT_EQ((*all)["creditable_lines"][0]["remaining_total_cents"], 24000);

  // The credit note names its invoice.
  auto credit = f.call("documents.detail", {{"id", credited}}, f.admin);
  ASSERT_TRUE(credit);
  // Whole-object equality also checks that nothing beyond id, number and date of the invoice is
  // exposed.
  EXPECT_EQ((*credit)["source_invoice"], (json{{"id", invoice}, {"number", "FAC-2027-0001"}, {"date", "2027-01-02"}}));
}

TEST(Detail, ThePermissionFollowsTheStoredKind) {
  DocumentsFixture f;
  const std::string invoice = f.save_id(DocumentsFixture::draft("invoice"));
  f.validate(invoice);
  const std::string credit = f.credit(invoice, 1000);
  const std::string quotation = f.save_id(DocumentsFixture::draft("quotation"));
  const std::string nobody = f.sign_in_with({});
  const std::string invoices = f.sign_in_with({"invoices.view"});
  const std::string quotations = f.sign_in_with({"quotations.view"});
  // `code` is the text code_of gives for the reply, "OK" on success, and `why` is printed when a
  // case fails.
  struct Case {
    std::string token;
    json args;
    const char* code;
    const char* why;
  };
  // Together the cases pin the order of checks: session, then the id argument, then the kind
  // lookup, then the permission for that kind. Moving the permission check before the lookup would
  // turn the first case into FORBIDDEN.
  const Case cases[] = {
      {nobody, {{"id", "no-such-document"}}, "STORAGE_ERROR", "an unknown id fails before any permission"},
      {invoices, {{"id", credit}}, "FORBIDDEN", "a credit note needs credits.view"},
      {invoices, {{"id", invoice}}, "OK", "an invoice invoices.view"},
      {invoices, {{"id", quotation}}, "FORBIDDEN", "a quotation quotations.view"},
      {quotations, {{"id", quotation}}, "OK", "which is enough for it"},
      {invoices, {{"id", 5}}, "INVALID_INPUT", "an id that is no text"},
      {"expired", json::object(), "UNAUTHORIZED", "no session comes before a missing id"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(f.call("documents.detail", c.args, c.token)), c.code) << c.why;
}

}  // namespace
}  // namespace quillance::commercial::testing
