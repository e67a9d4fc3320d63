// The detail of an invoice made from delivery notes, and the sections its own detail and its
// printed page show.
#include <gtest/gtest.h>

#include <string>

#include "core/audit.hpp"
#include "delivery_invoices/test_fixture.hpp"
#include "support/golden.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// An order of two lines delivered in two notes, invoiced together with the later note first.
struct MadeFromNotes : ::testing::Test {
  Fixture f;
  Order order;
  std::string first_note, second_note;
  Assembled invoice;

  MadeFromNotes() {
    // The first order line, 3000 thousandths at 1235 cents with 10% discount and 20% tax, is split
    // 1500 and 1500 over the two notes. The second goes out whole with the later note.
    order = f.confirmed_order({{3000, 1235, 1000, 2000, "Ciment CPJ 45"}, {2000, 45000, 0, 1400, "Transport"}});
    first_note = f.confirmed_note(order, {{0, 1500}});
    second_note = f.confirmed_note(order, {{0, 1500}, {1, 2000}});
    // The notes are given against their numbering, so a detail sorted by number would fail the
    // tests below.
    invoice = f.assemble({second_note, first_note});
  }
  // Saves an invoice with a hand-written line and no delivery note behind it, the counter-example
  // for the sections. A failed save gives an empty id, which the caller has to test for.
  std::string ordinary_invoice() {
    json saved = f.call_ok("documents.save", {{"kind", "invoice"},
                                              {"client_id", f.client_id},
                                              {"date", "2027-01-20"},
                                              {"lines", json::array({{{"description", "Conseil"},
                                                                      {"quantity_milli", 1000},
                                                                      {"unit", "h"},
                                                                      {"price_cents", 50000},
                                                                      {"discount_bp", 0},
                                                                      {"tax_bp", 2000}}})}});
    return saved.is_object() ? saved["document"]["id"].get<std::string>() : std::string();
  }
};

TEST_F(MadeFromNotes, DetailFollowsLinkAndLinePositions) {
  auto detail = delivery_invoice_detail(f.db(), invoice.invoice_id);
  ASSERT_TRUE(detail) << code_of(detail);
  std::vector<std::string> keys;
  for (auto it = detail->begin(); it != detail->end(); ++it) keys.push_back(it.key());
  // The whole key list is compared, so a key added to or dropped from the detail fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"batch", "deliveries", "document", "lines", "source_order", "totals",
                                            "validation"}));
  EXPECT_EQ((*detail)["batch"]["state"], "reserved");
  // A batch that has only been created stands at revision 2, the lowest the consistency check
  // accepts.
  EXPECT_EQ((*detail)["batch"]["revision"], 2);
  ASSERT_EQ((*detail)["deliveries"].size(), 2u);
  // The link positions, not the note numbers, give the order.
  EXPECT_EQ((*detail)["deliveries"][0]["delivery_id"], second_note);
  EXPECT_EQ((*detail)["deliveries"][0]["number"], "BL-2027-0002");
  EXPECT_EQ((*detail)["deliveries"][1]["number"], "BL-2027-0001");
  // Two lines come from the later note and one from the earlier, so the cement of the first note
  // is at index 2.
  ASSERT_EQ((*detail)["lines"].size(), 3u);
  EXPECT_EQ((*detail)["lines"][0]["id"], invoice.invoice_lines[0]);
  EXPECT_EQ((*detail)["lines"][2]["description"], "Ciment CPJ 45");
  // Comparing the whole object also holds the order to these three columns.
  EXPECT_EQ((*detail)["source_order"], (json{{"id", order.id}, {"number", order.number}, {"date", "2027-01-10"}}));
  // Half the cement is 1853 gross, less 185 discount, plus 334 tax: 2002. All of it is 3705 less
  // 371 plus 667: 4001, which leaves 1999 for the other half. Rounding each half alone would give
  // 2002 twice, 3 cents too many.
  EXPECT_EQ((*detail)["totals"]["total_cents"], 2002 + 102600 + 1999);
  // The validation table exists but holds no row for this invoice, hence a null under a key that
  // is present.
  EXPECT_TRUE((*detail)["validation"].is_null());

  // Before validation existed the key is not there at all.
  f.seed("UPDATE product_identity SET schema_version=8");
  auto old = delivery_invoice_detail(f.db(), invoice.invoice_id);
  ASSERT_TRUE(old) << code_of(old);
  EXPECT_FALSE(old->contains("validation"));
}

TEST_F(MadeFromNotes, AValidatedInvoiceShowsItsValidation) {
  // The rows of a validation are written directly, without the handler: the request, then the
  // audit records, then the validation row that refers to the request.
  const std::string request = core::new_id();
  f.seed("INSERT INTO financial_requests VALUES(?1,'delivery_invoices.validate',?2,?3,?4,CURRENT_TIMESTAMP)",
         {request, std::string(64, 'f'), invoice.invoice_id, f.admin_id});
  // The consistency check looks for both actions on a validated invoice, under the same actor and
  // request id.
  for (const char* action : {"INVOICE_VALIDATED", "DELIVERY_INVOICE_VALIDATED"}) {
    ASSERT_TRUE(core::write_audit_with_context(f.db(), f.admin_id, action, "invoice", invoice.invoice_id,
                                               json{{"request_id", request}}));
  }
  // The values are copied from the batch as it stands before the change, so from_revision becomes
  // 2. No statement here updates the batch or the invoice: the insert itself brings about the
  // states expected below.
  f.seed("INSERT INTO delivery_invoice_validations(invoice_id,batch_id,order_id,request_id,actor_id,from_revision,"
         "source_digest,validated_at) SELECT invoice_id,id,order_id,?2,?3,revision,source_digest,"
         "'2027-01-21 10:00:00' FROM invoice_delivery_batches WHERE id=?1",
         {invoice.batch_id, request, f.admin_id});
  auto detail = delivery_invoice_detail(f.db(), invoice.invoice_id);
  ASSERT_TRUE(detail) << code_of(detail);
  EXPECT_EQ((*detail)["batch"]["state"], "validated");
  EXPECT_EQ((*detail)["document"]["status"], "validated");
  EXPECT_EQ((*detail)["validation"]["request_id"], request);
  EXPECT_EQ((*detail)["validation"]["from_revision"], 2);
  auto sections = delivery_invoice_sections(f.db(), invoice.invoice_id);
  ASSERT_TRUE(sections);
  // Validation moved the batch from revision 2 to 3, while the validation row keeps the 2 it
  // started from.
  EXPECT_EQ((*sections)["batch"]["revision"], 3);
}

TEST_F(MadeFromNotes, SectionsCarryTheOrderUnderItsOwnKey) {
  auto sections = delivery_invoice_sections(f.db(), invoice.invoice_id);
  ASSERT_TRUE(sections) << code_of(sections);
  auto detail = delivery_invoice_detail(f.db(), invoice.invoice_id);
  EXPECT_EQ(*sections, (json{{"batch", (*detail)["batch"]},
                             {"deliveries", (*detail)["deliveries"]},
                             {"order", (*detail)["source_order"]}}));

  // The same invoice gives two answers: the detail refuses it as NOT_FOUND, the sections succeed
  // with null.
  const std::string plain = ordinary_invoice();
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(code_of(delivery_invoice_detail(f.db(), plain)), "NOT_FOUND");
  auto none = delivery_invoice_sections(f.db(), plain);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());

  // Through the documents' own detail: the sections of one, null for the other.
  json with = f.call_ok("documents.detail", {{"id", invoice.invoice_id}});
  EXPECT_EQ(with["delivery_invoice"], *sections);
  json without = f.call_ok("documents.detail", {{"id", plain}});
  // The key has to be there even when null, so its presence is tested before its value.
  ASSERT_TRUE(without.contains("delivery_invoice"));
  EXPECT_TRUE(without["delivery_invoice"].is_null());
}

TEST_F(MadeFromNotes, PrintedPageNamesTheOrderAndTheNotes) {
  for (const std::string language : {"fr", "ar"}) {
    auto page = f.call("documents.render", {{"id", invoice.invoice_id}, {"language", language}}, f.admin_token);
    ASSERT_TRUE(page) << code_of(page);
    const std::string html = (*page)["html"].get<std::string>();
    // These searches hold in both languages whatever the golden file contains, so renewing that
    // file cannot lose the order or note number unnoticed.
    EXPECT_NE(html.find(order.number), std::string::npos);
    EXPECT_NE(html.find("BL-2027-0002"), std::string::npos);
    // Each language has its own golden page, invoice_from_notes_fr.html and
    // invoice_from_notes_ar.html.
    quillance::testing::expect_golden(
        std::string(QUILLANCE_SOURCE_DIR) + "/src/delivery_invoices/testdata/invoice_from_notes_" + language + ".html",
        html);
  }
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
