// The printable order form: golden pages, refusals of the page and of the operations.
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "orders/order_page.hpp"
#include "output/page_layout.hpp"
#include "orders/test_support.hpp"
#include "support/golden.hpp"

namespace quillance::orders::testing::order_page_test {
namespace {

// A real 12 × 4 PNG.
const std::string kLogo =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoqwgAxcko4d223NoAAAAAS"
    "UVORK5CYII=";

const std::string kQuote = "7c3e0d8f-2b4e-4d9a-8f0b-0e2c4a6d8f97";
const std::string kQuoteLine = "8d4f1e9a-3c5f-4e0b-9a1c-1f3d5b7e9a08";

// Counts matches that do not overlap: "aa" is found twice in "aaaa". `part` must not be empty,
// since the search would then never move forward.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The golden pages live in src/orders/testdata/.
void expect_golden(const std::string& name, const std::string& page) {
  // The path starts at the source directory given by the build, so the tests find the pages
  // whatever directory they are run from.
  quillance::testing::expect_golden(std::string(QUILLANCE_SOURCE_DIR) + "/src/orders/testdata/" + name, page);
}

// Each test gets a fresh fixture with the basic records, a company with a logo and a signed-in
// user who may do everything needed here. The helpers take an order from draft to confirmed to
// closed and render it through the operations, so the tests cover the rights and the argument
// checks as well as the page.
struct OrderPage : ::testing::Test {
  DomainFixture f;
  std::string token;
  OrderPage() {
    add_basics(f);
    const json company = {{"name", "Atlas & Fils"},   {"legal_form", "SARL"},          {"ice", "001234567000089"},
                          {"if_number", "4512"},      {"rc", "RC-1234"},               {"cnss", ""},
                          {"address", "12, rue d’Alger"}, {"city", "Rabat"},          {"country", "Maroc"},
                          {"phone", "+212 537 00 00 00"}, {"email", "contact@atlas.ma"}, {"website", ""},
                          {"rib", ""},                {"logo", kLogo},                 {"footer", "Merci de votre confiance"}};
    // Must run before an order is created: the page prints the company snapshot stored with the
    // order, not these settings. An UPDATE only changes a row that is already there, so add_basics
    // comes first.
    f.seed("UPDATE settings SET value=?1 WHERE key='company'", {company.dump()});
    // Holds both "documents.export", needed for printing, and "quotations.view", needed to see the
    // source quotation. Tests about missing rights sign in again with fewer.
    token = f.sign_in_with(
        {"orders.manage", "orders.view", "orders.confirm", "quotations.view", "quotations.validate", "documents.export"});
  }

  // Three lines at 20 % (one from the catalogue, with its reference) and one at 14 %, a fraction
  // of a quantity, a discount and both dates.
  std::string create(const std::string& client = kClient) {
    // Quantities are in thousandths and prices in cents: 1500 and 123456 mean 1.5 × 1234.56 =
    // 1851.84. The transport line gives 50.00 less 10 % = 45.00, and the water 24 × 3.50 = 84.00
    // at 14 %.
    json lines = json::array({draft_line("Café moulu\n1 kg", 1500, 123456), draft_line("Transport", 1000, 5000),
                              draft_line("Eau minérale", 24000, 350), product_line()});
    lines[1]["discount_bp"] = 1000;
    lines[2]["tax_bp"] = 1400;
    lines[2]["unit"] = "bouteille";
    json args = draft(core::new_id(), std::move(lines), "2027-01-10", client);
    args["expected_date"] = "2027-02-05";
    args["conditions"] = "Paiement à 30 jours";
    // The tag is there on purpose: the escaping test looks for it as &lt;B&gt;.
    args["notes"] = "Livraison au dépôt <B>";
    auto r = f.call("orders.create", args, token);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the id is empty.
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["order"]["id"].get<std::string>() : std::string();
  }
  void confirm(const std::string& id) {
    // Revision 1 is that of an order just created, so this works only on one that has not been
    // changed since.
    auto r = f.call("orders.confirm", {{"request_id", core::new_id()}, {"id", id}, {"expected_revision", 1}}, token);
    ASSERT_TRUE(r) << code_of(r);
  }
  // What is left of each line is closed, then the order, as the delivery workflow does.
  void close(const std::string& id) {
    // Closes the full quantity of every line, which is right only while nothing has been
    // delivered. The rows are written straight into the database, without going through an
    // operation.
    f.seed("INSERT INTO order_line_closures(id,order_id,order_line_id,quantity_milli,reason,actor_id) "
           "SELECT lower(hex(randomblob(16))),order_id,id,quantity_milli,'Reliquat abandonné',?2 "
           "FROM sales_order_lines WHERE order_id=?1",
           {id, kSeller});
    f.seed("UPDATE sales_orders SET status='closed',revision=revision+1 WHERE id=?1", {id});
  }
  // Uses the token with all the rights, so what it refuses is due to the arguments or the order,
  // not to a missing right.
  core::Result<json> render(const json& args, const std::string& op = "orders.render") {
    return f.call(op, args, token);
  }
  // Returns an empty page after a failure, so a search for expected text then fails as well.
  std::string html(const std::string& id, const std::string& language = "fr") {
    auto r = render({{"id", id}, {"language", language}});
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["html"].get<std::string>() : std::string();
  }
};

TEST_F(OrderPage, GoldenPagesOfADraftAConfirmedAndAClosedOrder) {
  const std::string draft_id = create();
  const std::string confirmed_id = create();
  // Confirmed before the order that will be closed, so that it takes the first number,
  // BC-2027-0001, which is expected further down.
  confirm(confirmed_id);
  const std::string closed_id = create();
  confirm(closed_id);
  close(closed_id);
  // The closing is plain SQL, and an UPDATE that matches no row is no error, so the status is
  // checked before the pages are compared.
  ASSERT_EQ(f.count("SELECT count(*) FROM sales_orders WHERE id=?1 AND status='closed'", {closed_id}), 1);

  for (const std::string language : {"fr", "ar"}) {
    auto r = render({{"id", draft_id}, {"language", language}});
    ASSERT_TRUE(r) << code_of(r);
    EXPECT_EQ((*r)["document_type"], "order");
    EXPECT_EQ((*r)["language"], language);
    EXPECT_EQ((*r)["page_numbers_supported"], true);
    // Exactly four members: the three checked above and the html.
    EXPECT_EQ(r->size(), 4U);
    expect_golden("order_draft_" + language + ".html", (*r)["html"].get<std::string>());
    expect_golden("order_confirmed_" + language + ".html", html(confirmed_id, language));
    expect_golden("order_closed_" + language + ".html", html(closed_id, language));
  }

  const std::string draft_fr = html(draft_id), draft_ar = html(draft_id, "ar");
  const std::string confirmed_fr = html(confirmed_id), closed_ar = html(closed_id, "ar");
  EXPECT_EQ(count_of(draft_fr, "<div class='document-number'>Sans numéro définitif</div>"), 1U);
  EXPECT_EQ(count_of(draft_fr, "<div class='order-watermark' aria-label='Brouillon'>BROUILLON</div>"), 1U);
  EXPECT_EQ(count_of(draft_ar, "<div class='order-watermark' aria-label='مسودة'>مسودة</div>"), 1U);
  // The quote at the end matters: the stylesheet of each page holds the rule .order-watermark{,
  // and only the class attribute of the element is followed by a quote.
  EXPECT_EQ(count_of(confirmed_fr, "order-watermark'"), 0U);
  // What the shell reads back to draw the watermark on every printed page.
  for (const auto& [page, text, rtl] : {std::tuple{draft_fr, "BROUILLON", false}, {draft_ar, "مسودة", true}}) {
    // The layout is read back from the finished page, so these values must stay equal to those in
    // kOrderFormCss: 60pt, bold, rgba(120,120,120,.14) and rotate(-25deg). Changing the style of
    // the watermark means changing them here too.
    const auto watermark = output::read_page_layout(page).watermark;
    ASSERT_TRUE(watermark);
    EXPECT_EQ(watermark->class_name, "order-watermark");
    EXPECT_EQ(watermark->text, text);
    EXPECT_EQ(watermark->rtl, rtl);
    EXPECT_DOUBLE_EQ(watermark->font_size_pt, 60);
    EXPECT_TRUE(watermark->bold);
    // Each of the three colour parts is 120, which is 7 × 16 + 8, or 0x78.
    EXPECT_EQ(watermark->color_rgb, 0x787878U);
    EXPECT_DOUBLE_EQ(watermark->alpha, 0.14);
    EXPECT_DOUBLE_EQ(watermark->rotate_deg, -25);
    EXPECT_TRUE(watermark->centred);
  }
  // A confirmed page still carries the watermark's style rule, but the rule alone must not count
  // as a watermark.
  EXPECT_FALSE(output::read_page_layout(confirmed_fr).watermark);
  EXPECT_EQ(count_of(confirmed_fr, "<bdi dir='ltr'>BC-2027-0001</bdi>"), 1U);
  EXPECT_EQ(count_of(closed_ar, "<div class='document-status'>مغلق</div>"), 1U);
  // 14 % comes before 20 %, each with its summed base and tax.
  const auto tax14 = draft_fr.find("<tr><td><bdi dir='ltr'>14,00%</bdi></td><td><bdi dir='ltr'>84,00 MAD</bdi>");
  // The base at 20 % is 1851.84 for the coffee, 45.00 for the transport and 100.00 for the
  // catalogue product, 1996.84 in all.
  const auto tax20 = draft_fr.find("<tr><td><bdi dir='ltr'>20,00%</bdi></td><td><bdi dir='ltr'>1996,84 MAD</bdi>");
  // A failed search gives npos, the largest possible position. Without these two checks a missing
  // 20 % row would still pass the comparison of the order.
  EXPECT_NE(tax14, std::string::npos);
  EXPECT_NE(tax20, std::string::npos);
  EXPECT_LT(tax14, tax20);
  // Decimal comma and dates turned around in French, point and stored dates in Arabic.
  EXPECT_EQ(count_of(draft_fr, "<bdi dir='ltr'>1,5</bdi><br><bdi>u</bdi>"), 1U);
  EXPECT_EQ(count_of(draft_fr, "<bdi>Produit catalogue</bdi><br><small><bdi dir='ltr'>REF-P1</bdi></small>"), 1U);
  EXPECT_EQ(count_of(draft_fr, "<bdi dir='ltr'>1234,56 MAD</bdi>"), 1U);
  EXPECT_EQ(count_of(draft_fr, "<bdi dir='ltr'>10/01/2027</bdi>"), 1U);
  EXPECT_EQ(count_of(draft_ar, "<bdi dir='ltr'>1.5</bdi>"), 1U);
  EXPECT_EQ(count_of(draft_ar, "<bdi dir='ltr'>1234.56 MAD</bdi>"), 1U);
  EXPECT_EQ(count_of(draft_ar, "<bdi dir='ltr'>2027-02-05</bdi>"), 1U);
  EXPECT_TRUE(draft_ar.starts_with("<!doctype html><html lang='ar' dir='rtl'>"));
  // The page counter of the bottom margin speaks the page's language.
  EXPECT_EQ(count_of(draft_fr, "__BCBL_PAGE__"), 0U);
  EXPECT_GT(count_of(draft_ar, "صفحة"), 0U);
  // Rendering writes nothing.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action LIKE '%RENDER%' OR action LIKE '%PRINT%'"), 0);
}

// Follows two texts by different ways: the client's name goes through the snapshot into the party
// block, and the notes are written straight from the order.
TEST_F(OrderPage, TextsFromTheClientAndTheOrderAreEscaped) {
  const std::string hostile = "a1b2c3d4-0000-4000-8000-000000000001";
  add_client(f, hostile, "<script>alert('x')</script> & Cie");
  const std::string id = create(hostile);
  for (const std::string language : {"fr", "ar"}) {
    const std::string page = html(id, language);
    // Searched without the closing bracket, so a script tag with attributes would be found too.
    EXPECT_EQ(count_of(page, "<script"), 0U) << language;
    // Expects exactly one level of escaping. Text escaped twice would hold &amp;lt; and the count
    // would be 0.
    EXPECT_EQ(count_of(page, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; Cie"), 1U) << language;
    EXPECT_EQ(count_of(page, "Livraison au dépôt &lt;B&gt;"), 1U) << language;
  }
}

TEST_F(OrderPage, ALogoThatIsNotACompleteImageRefusesThePage) {
  const std::string id = create();
  // Shows that the page has a logo to begin with, so its absence in the last case is due to the
  // changed snapshot.
  ASSERT_NE(count_of(html(id), "<img class='company-logo'"), 0U);
  struct Case {
    std::string logo;
    std::string_view code;
  };
  const Case cases[] = {
      {kLogo.substr(0, kLogo.size() - 20), "INVALID_ASSET"},  // cut short: the PNG has no end chunk
      {"data:image/gif;base64,R0lGODlhAQABAAAAACw=", "INVALID_ASSET"},  // not a PNG or JPEG
      {"https://example.com/logo.png", "INVALID_ASSET"},                  // not a data URL at all
      {"", ""},  // no logo: the page prints without one
  };
  for (const Case& c : cases) {
    json company = {{"name", "Atlas & Fils"}, {"logo", c.logo}};
    // Changes the snapshot of the order itself, since new company settings would not reach an
    // order that already exists. Each case replaces the snapshot of the one before.
    f.seed("UPDATE sales_orders SET company_snapshot=?2 WHERE id=?1", {id, company.dump()});
    // Both names must refuse a broken logo, so a preview never shows a page that could not be
    // printed.
    for (const std::string op : {"orders.render", "orders.print"}) {
      auto r = render({{"id", id}}, op);
      if (c.code.empty()) {
        ASSERT_TRUE(r) << code_of(r);
        EXPECT_EQ(count_of((*r)["html"].get<std::string>(), "<img"), 0U);
      } else {
        EXPECT_EQ(code_of(r), c.code) << c.logo << " " << op;
      }
    }
  }
}

TEST_F(OrderPage, APageAboveTheLimitIsRefused) {
  // create() makes four lines, at positions 0 to 3. The query below adds positions 4 to 499, which
  // is 496 more.
  const std::string id = create();
  // 500 lines of 2,000 characters that each grow fourfold once escaped: far above the limit.
  f.seed("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i+1 FROM n WHERE i<499) "
         "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
         "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
         "SELECT lower(hex(randomblob(16))),?1,i,'descriptive','',?2,'u',1000,0,0,0,0,0,0,0,0 FROM n",
         {id, std::string(2000, '<')});
  // 500 is the largest count that the page accepts. With one line more the refusal would be
  // "INVALID_INPUT" and the size limit would not be reached.
  ASSERT_EQ(f.count("SELECT count(*) FROM sales_order_lines WHERE order_id=?1", {id}), 500);
  EXPECT_EQ(code_of(render({{"id", id}})), "PRINT_LIMIT");
  EXPECT_EQ(code_of(render({{"id", id}, {"language", "ar"}}, "orders.print")), "PRINT_LIMIT");
}

TEST_F(OrderPage, PrintingNeedsTheExportRightAndArgumentsAreStrict) {
  const std::string id = create();
  const std::string viewer = f.sign_in_with({"orders.view"});
  EXPECT_TRUE(f.call("orders.render", {{"id", id}}, viewer));
  // The viewer can read this very order, as the line above shows, so only the export right is
  // missing.
  EXPECT_EQ(code_of(f.call("orders.print", {{"id", id}}, viewer)), "FORBIDDEN");
  const std::string exporter = f.sign_in_with({"documents.export"});
  // The export right alone is not enough: printing needs the right to view orders as well.
  EXPECT_EQ(code_of(f.call("orders.print", {{"id", id}}, exporter)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("orders.render", {{"id", id}}, "")), "UNAUTHORIZED");

  struct Case {
    json args;
    std::string_view code;  // empty: renders in `language`
    // Compared only when `code` is empty; the refused cases leave it blank.
    std::string_view language;
  };
  // An id that is not well formed is refused as an argument, while a well-formed id of no order
  // gives "NOT_FOUND".
  const Case cases[] = {
      {{{"id", id}}, "", "fr"},                          // French unless asked otherwise
      {json::array({id, "ar"}), "", "ar"},               // array form with the language
      {json::array({id}), "", "fr"},                     // array form with the id alone
      {{{"id", id}, {"language", "en"}}, "INVALID_INPUT", ""},
      {{{"id", id}, {"language", nullptr}}, "INVALID_INPUT", ""},  // null is not a text
      {{{"id", id}, {"lang", "fr"}}, "INVALID_INPUT", ""},         // undeclared key
      {json::array(), "INVALID_INPUT", ""},
      {json::array({id, "fr", "x"}), "INVALID_INPUT", ""},
      {"just text", "INVALID_INPUT", ""},
      {{{"id", "not-a-uuid"}}, "INVALID_INPUT", ""},
      {{{"id", core::new_id()}}, "NOT_FOUND", ""},
  };
  // Both names take the same arguments and must give the same answer for each case.
  for (const std::string op : {"orders.render", "orders.print"}) {
    for (const Case& c : cases) {
      auto r = render(c.args, op);
      if (c.code.empty()) {
        ASSERT_TRUE(r) << code_of(r) << " " << c.args.dump();
        EXPECT_EQ((*r)["language"], c.language);
        // The prefix ends with the language because what follows differs: an Arabic page goes on
        // with dir='rtl'.
        EXPECT_TRUE((*r)["html"].get<std::string>().starts_with("<!doctype html><html lang='" + std::string(c.language)));
      } else {
        EXPECT_EQ(code_of(r), c.code) << op << " " << c.args.dump();
      }
    }
  }
}

// Renders one order for two readers. Both the source section and the quotation number must be gone
// for the reader who may only view orders.
TEST_F(OrderPage, TheSourceQuotationIsNamedOnlyToThoseWhoMaySeeQuotations) {
  add_quotation(f, Quote{.id = kQuote, .number = "DEV-2026-0042", .lines = {{.id = kQuoteLine, .item_id = kProduct}}});
  auto made = f.call("orders.from_quotation", {{"request_id", core::new_id()}, {"quotation_id", kQuote}}, token);
  ASSERT_TRUE(made) << code_of(made);
  const std::string id = (*made)["order"]["id"].get<std::string>();
  // Only the beginning of the note, with its opening tag, so the search matches the printed
  // paragraph and not some other use of the words.
  const std::string note = "<p class='note'>Le type et la référence du catalogue ont été capturés lors de la conversion";

  const std::string seen = html(id);
  EXPECT_EQ(count_of(seen, "<section class='source'>Devis d’origine: <bdi dir='ltr'>DEV-2026-0042</bdi></section>"), 1U);
  EXPECT_EQ(count_of(seen, note), 1U);
  auto hidden = f.call("orders.render", {{"id", id}}, f.sign_in_with({"orders.view"}));
  ASSERT_TRUE(hidden) << code_of(hidden);
  const std::string page = (*hidden)["html"].get<std::string>();
  EXPECT_EQ(count_of(page, "class='source'"), 0U);
  EXPECT_EQ(count_of(page, "DEV-2026-0042"), 0U);
  // The note stays for this reader too, as it tells where the catalogue data comes from and does
  // not name the quotation.
  EXPECT_EQ(count_of(page, note), 1U);
  // A hand-made order carries no such note.
  EXPECT_EQ(count_of(html(create()), note), 0U);
}

// ---- the page built from a detail held in memory ----

json line(std::string description = "Article", std::int64_t net = 10000, std::int64_t tax_bp = 2000) {
  // Tax and total follow from the net amount: 10000 at 2000 is 10000 × 2000 / 10000 = 2000, so
  // 12000 in total. The product is computed in 64 bits before it is divided, so very large amounts
  // have to be set afterwards, as the limit test does.
  return json{{"description", std::move(description)},
              {"unit", "u"},
              {"quantity_milli", 1000},
              {"price_cents", net},
              {"discount_bp", 0},
              {"net_cents", net},
              {"tax_bp", tax_bp},
              {"tax_cents", net * tax_bp / 10000},
              {"total_cents", net + net * tax_bp / 10000}};
}

// A detail that is accepted as it stands, so a test can break one thing at a time. The snapshots
// are texts that hold JSON, not objects. The totals fit the default line only, which does no harm
// with other lines because the page does not compare the two.
json detail(json lines = json::array({line()})) {
  return json{{"order",
               {{"status", "confirmed"},
                {"number", "BC-2027-0001"},
                {"date", "2027-01-10"},
                {"expected_date", nullptr},
                {"conditions", ""},
                {"notes", ""},
                {"client_snapshot", R"({"name":"Client"})"},
                {"company_snapshot", R"({"name":"Atlas"})"}}},
              {"lines", std::move(lines)},
              {"totals",
               {{"gross_cents", 10000}, {"discount_cents", 0}, {"net_cents", 10000}, {"tax_cents", 2000},
                {"total_cents", 12000}}},
              {"source_quote", nullptr},
              {"catalogue_metadata_provenance", "manual_draft"}};
}

// An empty text means that the page was made, which is why the accepted cases below have an empty
// code.
std::string code_of_page(const json& d, std::string_view language = "fr") {
  auto r = render_order_document(d, language);
  return r ? std::string() : r.error().code;
}

// Calls the page directly with a detail in memory, so it can try values that an order made through
// the operations would not have.
TEST(OrderDocument, DetailsThatBreakARuleAreRefused) {
  struct Case {
    const char* why;
    // Names the place in the detail that the case overwrites.
    json::json_pointer at;
    json value;
    std::string_view code;
  };
  // The largest amount that is accepted. The cases beyond 64 bits use 2^63, exactly one more.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"unknown status", "/order/status"_json_pointer, "cancelled", "INVALID_INPUT"},
      {"status not a text", "/order/status"_json_pointer, 1, "INVALID_INPUT"},
      {"confirmed without a number", "/order/number"_json_pointer, nullptr, "INVALID_INPUT"},
      {"confirmed with an empty number", "/order/number"_json_pointer, "", "INVALID_INPUT"},
      {"client snapshot not an object", "/order/client_snapshot"_json_pointer, "[1]", "INVALID_INPUT"},
      {"company snapshot not JSON", "/order/company_snapshot"_json_pointer, "{", "INVALID_INPUT"},
      {"snapshot as an object, not a text", "/order/client_snapshot"_json_pointer, json::object(), "INVALID_INPUT"},
      {"date not a text", "/order/date"_json_pointer, 20270110, "INVALID_INPUT"},
      {"no lines", "/lines"_json_pointer, json::array(), "INVALID_INPUT"},
      {"description not a text", "/lines/0/description"_json_pointer, nullptr, "INVALID_INPUT"},
      {"negative price", "/lines/0/price_cents"_json_pointer, -1, "INVALID_INPUT"},
      {"fraction of a cent", "/lines/0/net_cents"_json_pointer, 10.5, "INVALID_INPUT"},
      {"negative amount as text", "/lines/0/tax_cents"_json_pointer, "-5", "INVALID_INPUT"},
      {"digits with a space", "/lines/0/tax_cents"_json_pointer, "1 0", "INVALID_INPUT"},
      {"beyond 64 bits as text", "/lines/0/total_cents"_json_pointer, "9223372036854775808", "INVALID_INPUT"},
      {"beyond 64 bits as a number", "/lines/0/total_cents"_json_pointer, std::uint64_t{1} << 63, "INVALID_INPUT"},
      {"quantity missing", "/lines/0/quantity_milli"_json_pointer, nullptr, "INVALID_INPUT"},
      {"total missing", "/totals/total_cents"_json_pointer, nullptr, "INVALID_INPUT"},
      // Texts that read as integers are accepted, "-0" as zero.
      {"signed texts", "/lines/0/tax_cents"_json_pointer, "+2000", ""},
      {"minus zero", "/lines/0/discount_bp"_json_pointer, "-0", ""},
      {"largest amount", "/totals/gross_cents"_json_pointer, max, ""},
  };
  for (const Case& c : cases) {
    // Starts again from a good detail for each case, so a refusal comes from the one changed
    // value.
    json d = detail();
    d[c.at] = c.value;
    EXPECT_EQ(code_of_page(d), c.code) << c.why;
  }
  json draft_with_number = detail();
  // The number stays in place, and a draft that has a number is refused.
  draft_with_number["order"]["status"] = "draft";
  EXPECT_EQ(code_of_page(draft_with_number), "INVALID_INPUT");
  EXPECT_EQ(code_of_page(detail(), "en"), "INVALID_INPUT");
  // Tries both sides of the line limit: 501 lines are refused, and the same list with one line
  // removed is accepted.
  json many = json::array();
  for (int i = 0; i < 501; ++i) many.push_back(line());
  EXPECT_EQ(code_of_page(detail(many)), "INVALID_INPUT");
  many.erase(many.size() - 1);
  EXPECT_EQ(code_of_page(detail(many)), "");
}

// Covers the two limits that depend on the content of the lines: the length of a description and
// the tax sums of a rate.
TEST(OrderDocument, OnlyRowsOfLongDescriptionsMayBreakAndVatSumsStayWithin64Bits) {
  // One byte on either side of the limit: 900 stays whole, 901 may be split.
  auto page = render_order_document(detail(json::array({line(std::string(900, 'a')), line(std::string(901, 'b'))})), "fr");
  ASSERT_TRUE(page);
  const std::string html = (*page)["html"].get<std::string>();
  EXPECT_EQ(count_of(html, "<tr data-order-line='1' class=''>"), 1U);
  EXPECT_EQ(count_of(html, "<tr data-order-line='2' class='order-long-row'>"), 1U);
  EXPECT_EQ(count_of(html, ".order-long-row{break-inside:auto}"), 1U);

  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Made with a net amount of 0 and changed afterwards, because line() would overflow when working
  // out the tax of amounts this large.
  json at_limit = json::array({line("a", 0), line("b", 0)});
  at_limit[0]["net_cents"] = max - 1;
  // (max − 1) + 1 is exactly the largest 64-bit value, so it passes. With 2 the sum is one too
  // high, though each line is still valid by itself.
  at_limit[1]["net_cents"] = 1;
  EXPECT_EQ(code_of_page(detail(at_limit)), "");
  at_limit[1]["net_cents"] = 2;
  EXPECT_EQ(code_of_page(detail(at_limit)), "AMOUNT_LIMIT");
  // Each rate has its own sum: the same amounts at two rates fit.
  at_limit[1]["tax_bp"] = 1000;
  // The 20 % group now holds max − 1 and the 10 % group holds 2, so neither goes over the limit.
  EXPECT_EQ(code_of_page(detail(at_limit)), "");
}

}  // namespace
}  // namespace quillance::orders::testing::order_page_test
