/*
 * Drives "quotations.convert" through the fixture's calls and reads the tables afterwards. The
 * first test takes one quotation from draft to accepted, converts it, compares the invoice with
 * the quotation's own answer, then converts again to meet the replay path. The second sets up
 * every refused case first, then takes counts, runs the cases and expects the same counts, so
 * setup has to stay above the counting. It ends by calling read_accepted_quotation directly, the
 * function whose refusals the conversion passes on.
 */
#include <gtest/gtest.h>

#include "commercial/commercial.hpp"
#include "commercial/documents_fixture.hpp"

namespace quillance::commercial::testing {
namespace {

// The quotation sent to a sales order instead, as the orders module records it.
void route_to_order(DocumentsFixture& f, const std::string& quotation) {
  // INSERT ... SELECT takes the order's fields from the quotation row, with due_date as
  // expected_date; an id that matches no document would insert nothing.
  f.seed("INSERT INTO sales_orders(id,client_id,source_quote_id,date,expected_date,revision,client_snapshot,company_snapshot,"
         "notes,conditions,created_by) SELECT 'order-1',client_id,id,date,due_date,1,client_snapshot,company_snapshot,notes,"
         "conditions,?2 FROM commercial_documents WHERE id=?1",
         {quotation, f.admin_id()});
  // The route names the order just inserted, and its kind 'order' is what copy_document refuses
  // before it allocates a number.
  f.seed("INSERT INTO quotation_routes(quote_id,route_kind,order_id,actor_id) VALUES(?1,'order','order-1',?2)",
         {quotation, f.admin_id()});
}

TEST(Conversion, AnAcceptedQuotationBecomesOneDraftInvoiceDatedToday) {
  DocumentsFixture f;
  // The two lines differ in every figure, so the comparison by index further down would catch
  // lines swapped or mixed.
  json args = DocumentsFixture::draft("quotation", "2025-03-14",
                                      json::array({line_json("a", 1500, 999, 1000, 2000), line_json("b", 1000, 5, 5000, 0)}));
  // Set so that the null due date expected on the invoice shows the column is left out of the
  // copy, not merely empty at the source.
  args["due_date"] = "2025-04-14";
  // Notes and conditions get different texts because they are bound one after the other in the
  // insert; a swap would show.
  args["notes"] = "Notes du devis";
  args["conditions"] = "Conditions";
  const json quotation = f.save(args);
  const std::string qid = quotation["document"]["id"];
  ASSERT_TRUE(f.call("quotations.transition", {{"id", qid}, {"status", "sent"}}, f.admin));
  ASSERT_TRUE(f.call("quotations.transition", {{"id", qid}, {"status", "accepted"}}, f.admin));
  // Catalogue and client changes since the quotation do not reach the copy.
  f.seed("UPDATE clients SET name='Renamed' WHERE id='c1'");

  auto first = f.call("quotations.convert", {{"id", qid}}, f.admin);
  ASSERT_TRUE(first) << code_of(first);
  // The key is absent on a first conversion, not false: only the branch that finds an existing
  // invoice adds it.
  EXPECT_FALSE(first->contains("replayed"));
  const json& invoice = (*first)["document"];
  const std::string iid = invoice["id"];
  // Dated and numbered in today's year, although the quotation is of 2025; no due date.
  EXPECT_EQ(invoice["number"], "FAC-2027-0001");
  // An exact day is expected, so today must read 2027-01-15 while this runs.
  EXPECT_EQ(invoice["date"], "2027-01-15");
  EXPECT_TRUE(invoice["due_date"].is_null());
  EXPECT_EQ(invoice["status"], "draft");
  // The replay lookup searches by this column, so the second call below depends on it.
  EXPECT_EQ(invoice["source_devis_id"], qid);
  for (const char* key : {"client_id", "client_snapshot", "company_snapshot", "notes", "conditions"}) {
    EXPECT_EQ(invoice[key], quotation["document"][key]) << key;
  }
  ASSERT_EQ((*first)["lines"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    json copied = (*first)["lines"][i];
    json original = quotation["lines"][i];
    EXPECT_NE(copied["id"], original["id"]);
    // These two keys must differ between the copies; once they are erased, everything left,
    // position and amounts included, has to be equal.
    for (const char* key : {"id", "document_id"}) {
      copied.erase(key);
      original.erase(key);
    }
    EXPECT_EQ(copied, original);
  }
  EXPECT_EQ((*first)["source_quote"], (json{{"id", qid}, {"number", "DEV-2025-0001"}}));
  EXPECT_EQ(f.rows("SELECT route_kind,invoice_id FROM quotation_routes WHERE quote_id=?1", {qid}),
            (json::array({{{"route_kind", "invoice"}, {"invoice_id", iid}}})));
  // One conversion writes two audit rows: this one through write_audit, which is given no entity
  // type, and the next with the type and a context.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='DOCUMENT_COPIED' AND entity_id=?1 AND entity_type=''", {iid}), 1);
  EXPECT_EQ(f.rows("SELECT entity_type,context FROM audit_logs WHERE action='INVOICE_FROM_QUOTATION' AND entity_id=?1", {iid}),
            (json::array({{{"entity_type", "invoice"}, {"context", json{{"source_devis_id", qid}}.dump()}}})));
  // The quotation stays accepted and now names its invoice.
  auto detail = f.call("documents.detail", {{"id", qid}}, f.admin);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["document"]["status"], "accepted");
  EXPECT_EQ((*detail)["linked_invoice"], (json{{"id", iid}, {"number", "FAC-2027-0001"}}));

  // Asking again answers the same invoice, marked, and writes nothing.
  const auto audits = f.audit_count();
  auto again = f.call("quotations.convert", {{"id", qid}}, f.admin);
  ASSERT_TRUE(again) << code_of(again);
  EXPECT_EQ((*again)["replayed"], true);
  EXPECT_EQ((*again)["document"]["id"], iid);
  // The replay returns before copy_document is reached, so neither audit row is written a second
  // time.
  EXPECT_EQ(f.audit_count(), audits);
  EXPECT_EQ(f.count("SELECT count(*) FROM commercial_documents WHERE kind='invoice'"), 1);
}

TEST(Conversion, RefusedConversionsLeaveNothing) {
  DocumentsFixture f;
  const std::string routed = f.quotation_in("accepted");
  route_to_order(f, routed);
  const std::string invoice = f.save_id(DocumentsFixture::draft("invoice"));
  // Holds both permissions the conversion needs, so the refusals met with this token come from the
  // handler and not from the gateway.
  const std::string both = f.sign_in_with({"invoices.manage", "quotations.validate"});
  // Paired below with an accepted, unrouted quotation, so the missing permission is the only
  // reason left to refuse.
  const std::string no_validate = f.sign_in_with({"invoices.manage", "quotations.view"});
  struct Case {
    std::string token;
    std::string id;
    const char* code;
    const char* why;
  };
  const Case cases[] = {
      {both, f.quotation_in("draft"), "INVALID_TRANSITION", "a draft"},
      {both, f.quotation_in("sent"), "INVALID_TRANSITION", "a sent quotation"},
      {both, f.quotation_in("refused"), "INVALID_TRANSITION", "a refused one"},
      {both, f.quotation_in("expired"), "INVALID_TRANSITION", "an expired one"},
      {both, invoice, "INVALID_TRANSITION", "an invoice"},
      {both, "no-such-document", "NOT_FOUND", "an unknown id"},
      {both, routed, "QUOTATION_ROUTE_CONFLICT", "a quotation sent to a sales order"},
      {no_validate, f.quotation_in("accepted"), "FORBIDDEN", "converting needs quotations.validate"},
  };
  // Counted after the case table is built, since quotation_in runs while the table is initialised
  // and its writes must not count as a refusal's.
  const auto audits = f.audit_count();
  const auto invoices = f.count("SELECT count(*) FROM commercial_documents WHERE kind='invoice'");
  // sum() over no rows is NULL, which coalesce turns into 0. An unchanged sum means no refusal
  // used up an invoice number.
  const auto numbers = f.count("SELECT coalesce(sum(last_value),0) FROM sequences WHERE kind='invoice'");
  for (const auto& c : cases) EXPECT_EQ(code_of(f.call("quotations.convert", {{"id", c.id}}, c.token)), c.code) << c.why;
  EXPECT_EQ(code_of(f.call("quotations.convert", {{"id", "  "}}, both)), "INVALID_INPUT");
  // No token is given and the id is missing too; UNAUTHORIZED shows the session is checked before
  // the arguments.
  EXPECT_EQ(code_of(f.call("quotations.convert", json::object())), "UNAUTHORIZED");
  EXPECT_EQ(f.audit_count(), audits);
  EXPECT_EQ(f.count("SELECT count(*) FROM commercial_documents WHERE kind='invoice'"), invoices);
  EXPECT_EQ(f.count("SELECT coalesce(sum(last_value),0) FROM sequences WHERE kind='invoice'"), numbers);

  // What a sales order will read of a quotation: its row, its lines and its route.
  auto read = read_accepted_quotation(f.db(), routed);
  // A quotation already routed to an order is still read without error; refusing that route is
  // left to copy_document.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->document["id"], routed);
  EXPECT_EQ(read->lines.size(), 1u);
  EXPECT_EQ(read->route_kind, "order");
  EXPECT_EQ(read->route_order_id, "order-1");
  EXPECT_FALSE(read->route_invoice_id);
  // The same codes as in the table above, here without the gateway or the handler in between.
  EXPECT_EQ(code_of(read_accepted_quotation(f.db(), invoice)), "INVALID_TRANSITION");
  EXPECT_EQ(code_of(read_accepted_quotation(f.db(), "no-such-document")), "NOT_FOUND");
}

}  // namespace
}  // namespace quillance::commercial::testing
