// The printable pages of quotations, invoices and credit notes, compared with stored pages, and
// what a page must never do: let data become markup, print a logo that is not an image, or show
// a document to someone who may not see it.
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"
#include "commercial/handlers.hpp"
#include "core/line_amounts.hpp"
#include "support/golden.hpp"

namespace quillance::commercial {
namespace {

using testing::code_of;

// The golden pages live in src/commercial/testdata/.
void expect_golden(const std::string& name, const std::string& page) {
  // The path starts at the source directory, so the tests find the pages from any working
  // directory. The full qualification reaches the shared helper rather than this function of the
  // same name.
  quillance::testing::expect_golden(std::string(QUILLANCE_SOURCE_DIR) + "/src/commercial/testdata/" + name, page);
}

// A complete image, so pages built with the default company carry a logo.
const std::string kLogo =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoqwgAxcko4d223NoAAAAA"
    "SUVORK5CYII=";

// The ampersand in the name puts escaping into every stored page.
json company(const std::string& logo = kLogo) {
  return {{"name", "Atlas & Fils"},   {"legal_form", "SARL"},       {"address", "12, rue d’Alger"},
          {"city", "Rabat"},          {"country", "Maroc"},         {"ice", "001234567000089"},
          {"phone", "+212 537 00 00 00"}, {"footer", "Merci de votre confiance"}, {"rib", "011 780 0000 1234"},
          {"logo", logo}};
}

json client(const std::string& name = "Café Salam") {
  return {{"name", name}, {"address", "3, avenue Hassan II"}, {"city", "Casablanca"}, {"ice", "002222333000044"}};
}

// Amounts come from compute_line_amounts, so a line cannot contradict its own price, discount and
// tax. For 1500, 80000, 0 and 1000 the net is 1.5 × 800.00 = 1200.00, the tax 120.00 and the total
// 1320.00.
json line(const char* description, std::int64_t q, std::int64_t price, std::int64_t discount, std::int64_t tax) {
  core::LineInput input;
  input.description = description;
  input.unit = "u";
  input.quantity_milli = q;
  input.price_cents = price;
  input.discount_bp = discount;
  input.tax_bp = tax;
  auto a = core::compute_line_amounts(input);
  EXPECT_TRUE(a);
  return {{"description", description}, {"quantity_milli", q},        {"unit", "u"},
          {"price_cents", price},       {"discount_bp", discount},    {"tax_bp", tax},
          {"gross_cents", a->gross_cents}, {"discount_cents", a->discount_cents}, {"net_cents", a->net_cents},
          {"tax_cents", a->tax_cents},  {"total_cents", a->total_cents}};
}

// A detail as the detail operation builds it, from its lines.
json detail(const std::string& kind, const std::string& number, json lines, json document_extra = json::object()) {
  auto totals = compute_totals(lines);
  // The snapshots are dumped to text because the renderer expects stored JSON text, not objects. A
  // credit note has a null due date, which covers the case where that line is left out.
  json document = {{"kind", kind},
                   {"number", number},
                   {"date", "2025-03-14"},
                   {"due_date", kind == "credit" ? json(nullptr) : json("2025-04-13")},
                   {"status", "validated"},
                   {"notes", "Livraison sous 8 jours\nPaiement par virement"},
                   {"conditions", ""},
                   {"client_snapshot", client().dump()},
                   {"company_snapshot", company().dump()}};
  // Runs after the defaults are set, so the keys given by the caller replace them, such as the
  // status of the quotation or the notes of the credit note.
  document.update(document_extra);
  return {{"document", document},
          {"lines", (*totals)["lines"]},
          {"tax_groups", (*totals)["tax_groups"]},
          {"totals", (*totals)["totals"]}};
}

json quotation() {
  // 1.5 units at 100.00 and 20 % tax: net 150.00, tax 30.00, total 180.00.
  return detail("quotation", "DEV-2025-0007", json::array({line("Étude de faisabilité", 1500, 10000, 0, 2000)}),
                {{"status", "sent"}});
}

json invoice() {
  // The two tax rates give two VAT groups. The first line is 2 × 6500.00 = 13000.00, less 10 %, so
  // 11700.00 net. The angle brackets in the second description are needed by the markup test.
  json d = detail("invoice", "FAC-2025-0012",
                  json::array({line("Ordinateur portable", 2000, 650000, 1000, 2000),
                               line("Formation <sur site>", 1500, 80000, 0, 1000)}));
  d["source_quote"] = {{"id", "q1"}, {"number", "DEV-2025-0007"}};
  // Having this object is what turns on the status section, and the credited amount, not being
  // zero, adds the two credit rows to the settlement.
  d["financial"] = {{"payment_status", "partial"},   {"due_status", "due_soon"},
                    {"credited_cents", 24000},       {"net_after_credits_cents", 1540800},
                    {"paid_cents", 500000},          {"balance_cents", 1040800}};
  return d;
}

json credit() {
  // Notes are emptied here and conditions are empty by default, so this page has no note section
  // at all. The line is 6500.00 less 10 %: 5850.00 net, 1170.00 tax, 7020.00 in total.
  json d = detail("credit", "AV-2025-0002", json::array({line("Ordinateur portable", 1000, 650000, 1000, 2000)}),
                  {{"reason", "Retour d'un poste défectueux"}, {"notes", ""}});
  // The renderer prints only the number of the source invoice.
  d["source_invoice"] = {{"id", "i1"}, {"number", "FAC-2025-0012"}, {"date", "2025-03-14"}};
  return d;
}

// A refusal is recorded with its code and gives an empty page, so the searches that follow fail
// instead of reading a missing value.
std::string page(const json& d, const char* language) {
  auto r = render_commercial_document(d, language);
  EXPECT_TRUE(r) << code_of(r);
  return r ? (*r)["html"].get<std::string>() : std::string();
}

TEST(PrintedDocuments, GoldenPages) {
  // Three documents in two languages make six stored pages. An intended change of markup has to be
  // made in them too.
  for (const char* language : {"fr", "ar"}) {
    const std::string suffix = std::string("_") + language + ".html";
    expect_golden("quotation" + suffix, page(quotation(), language));
    expect_golden("invoice" + suffix, page(invoice(), language));
    expect_golden("credit" + suffix, page(credit(), language));
  }
}

TEST(PrintedDocuments, FormatsAndSections) {
  const std::string fr = page(invoice(), "fr");
  // 1.5 units at 800.00 MAD, 10 % tax: 1320.00 MAD; two tax rates, discount 10 %.
  EXPECT_NE(fr.find("<bdi dir='ltr'>1,5</bdi>"), std::string::npos);
  EXPECT_NE(fr.find("<bdi dir='ltr'>1320,00 MAD</bdi>"), std::string::npos);
  // 1000 basis points: the discount of the first line and also the tax rate of the second.
  EXPECT_NE(fr.find("<bdi dir='ltr'>10,00%</bdi>"), std::string::npos);
  EXPECT_NE(fr.find("14/03/2025"), std::string::npos);
  EXPECT_NE(fr.find("class='company-logo'"), std::string::npos);
  EXPECT_NE(fr.find("Avoirs validés"), std::string::npos);
  // If the first text were missing, find would return npos, the largest value, and the comparison
  // would fail.
  EXPECT_LT(fr.find("Net après avoirs"), fr.find("Montant payé"));
  const std::string ar = page(invoice(), "ar");
  // The Arabic page keeps the decimal point and the ISO date, where the French one changes both.
  EXPECT_NE(ar.find("<bdi dir='ltr'>1320.00 MAD</bdi>"), std::string::npos);
  EXPECT_NE(ar.find("2025-03-14"), std::string::npos);
  EXPECT_NE(ar.find("dir='rtl'"), std::string::npos);

  // A draft invoice shows no payment state and no settlement.
  json draft = invoice();
  // Only the status changes: the financial object still says "partial", so the dash has to come
  // from the draft rule.
  draft["document"]["status"] = "draft";
  const std::string d = page(draft, "fr");
  EXPECT_NE(d.find("<span>Règlement: —</span>"), std::string::npos);
  EXPECT_EQ(d.find("Situation de la facture"), std::string::npos);
  // Magnitudes are taken without overflow, the smallest int64 included; a fraction reads as 0.
  json extreme = quotation();
  // The smallest int64 has no positive counterpart, so plain negation would overflow. Read as
  // cents, it prints as -92233720368547758,08; as thousandths in the quantity, as
  // -9223372036854775,808.
  extreme["lines"][0]["price_cents"] = std::numeric_limits<std::int64_t>::min();
  // The whole part of -5 cents is zero, so the sign must not be taken from it: the page shows
  // -0,05.
  extreme["lines"][0]["net_cents"] = -5;
  extreme["lines"][0]["quantity_milli"] = std::numeric_limits<std::int64_t>::min();
  extreme["lines"][0]["total_cents"] = 1.5;
  const std::string x = page(extreme, "fr");
  EXPECT_NE(x.find("-92233720368547758,08 MAD"), std::string::npos);
  EXPECT_NE(x.find("-9223372036854775,808"), std::string::npos);
  EXPECT_NE(x.find("-0,05 MAD"), std::string::npos);
  // The closing tags tie the match to the last cell of a row, where the total stands.
  EXPECT_NE(x.find("<td class='numeric'><bdi dir='ltr'>0,00 MAD</bdi></td></tr>"), std::string::npos);
  // A credit note shows its source even when the detail lacks it.
  json lone = credit();
  lone.erase("source_invoice");
  EXPECT_NE(page(lone, "fr").find("Facture d’origine"), std::string::npos);
}

TEST(PrintedDocuments, DataNeverBecomesMarkup) {
  json d = quotation();
  // The name passes through dump and is parsed again by the renderer, the same way as a stored
  // snapshot.
  d["document"]["client_snapshot"] = client("<script>alert(1)</script> & Cie").dump();
  d["document"]["company_snapshot"] = company("data:image/png;base64,bm90IGFuIGltYWdl").dump();
  const std::string html = page(d, "fr");
  // This works because the page shell has no script element of its own.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; Cie"), std::string::npos);
  // A logo that is not a complete image is left out; the page still prints.
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(page(invoice(), "fr").find("Formation &lt;sur site&gt;"), std::string::npos);
}

TEST(PrintedDocuments, RefusedDetails) {
  struct Case {
    const char* path;
    json value;
    const char* code;
    const char* why;
  };
  // Each path is a JSON pointer to the one member that is replaced. The invoice has no
  // delivery_invoice, so that case adds it. Null tax groups also stand for absent ones, as the
  // renderer reads both alike.
  const Case cases[] = {
      {"/document/client_snapshot", "{not json", "INVALID_INPUT", "a snapshot that does not parse"},
      {"/document/company_snapshot", 5, "INVALID_INPUT", "a snapshot that is not a text"},
      {"/document/kind", "order", "INVALID_DOCUMENT_TYPE", "not a commercial document"},
      {"/lines", json::object(), "INVALID_INPUT", "lines that are not a list"},
      {"/tax_groups", nullptr, "INVALID_INPUT", "tax groups that are not a list"},
      {"/delivery_invoice", {{"deliveries", "BL-1"}}, "INVALID_SOURCE", "delivery notes that are not a list"},
  };
  for (const auto& c : cases) {
    // A fresh invoice for each case, so that one change cannot hide the next.
    json d = invoice();
    d[json::json_pointer(c.path)] = c.value;
    EXPECT_EQ(code_of(render_commercial_document(d, "fr")), c.code) << c.why;
  }
}

TEST(PrintedDocuments, OperationsAndPermissions) {
  testing::DocumentsFixture f;
  const std::string inv = f.save_id(testing::DocumentsFixture::draft("invoice"));
  const std::string viewer = f.sign_in_with({"invoices.view"});
  // A language that is not a text is accepted, and the page comes out in French.
  auto rendered = f.call("documents.render", {{"id", inv}, {"language", 5}}, viewer);
  ASSERT_TRUE(rendered) << code_of(rendered);
  EXPECT_NE((*rendered)["html"].get<std::string>().find("lang='fr'"), std::string::npos);
  // The view permission alone does not allow printing; the next call succeeds with both
  // permissions.
  EXPECT_EQ(code_of(f.call("commercial.print", {{"id", inv}}, viewer)), "FORBIDDEN");
  EXPECT_TRUE(f.call("commercial.print", {{"id", inv}, {"language", "ar"}},
                     f.sign_in_with({"invoices.view", "documents.export"})));
  // The permission follows the stored kind, so the right to see quotations does not open an
  // invoice.
  EXPECT_EQ(code_of(f.call("documents.render", {{"id", inv}}, f.sign_in_with({"quotations.view"}))), "FORBIDDEN");
  // An unknown id fails while its kind is looked up, before any permission is checked.
  EXPECT_EQ(code_of(f.call("documents.render", {{"id", "nope"}}, viewer)), "STORAGE_ERROR");
}

}  // namespace
}  // namespace quillance::commercial
