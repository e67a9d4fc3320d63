/*
 * Pins down the text of both page frames and of the two style sheets they rest on. One test
 * compares whole pages, built around a shared sample body, with stored golden pages in French and
 * Arabic; the others check heads, escaping, page counters and sheet layout through exact
 * substrings and occurrence counts. The last two tests read the stored sheets themselves, because
 * the joining of sheets and the insertion of the page word depend on their shape. No state passes
 * from one test to another.
 */
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "output/page.hpp"
#include "support/golden.hpp"

namespace quillance::output {
namespace {

// Counts occurrences that do not overlap, since each search resumes after the whole previous
// match. `part` must not be empty: the search would then resume where it stands and never end.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The golden pages live in src/output/testdata/.
void expect_golden(const std::string& name, const std::string& page) {
  // The qualified name is needed: a bare `expect_golden` would find this function and call itself.
  // The path starts from QUILLANCE_SOURCE_DIR, so it is not written relative to the test's working
  // directory.
  quillance::testing::expect_golden(std::string(QUILLANCE_SOURCE_DIR) + "/src/output/testdata/" + name, page);
}

// A small page body built from the shared pieces, as the document pages build theirs.
std::string sample_body(bool arabic) {
  // The "&" in the name must come out as "&amp;" both in the brand and in the identity block. The
  // typographic apostrophe in the address is not one of the five escaped characters and is copied
  // as it is.
  const json company = {{"name", "Atlas & Fils"},
                        {"legal_form", "SARL"},
                        {"address", "12, rue d’Alger"},
                        {"city", arabic ? "الرباط" : "Rabat"},
                        {"country", arabic ? "المغرب" : "Maroc"},
                        {"ice", "001234567000089"},
                        {"phone", "+212 537 00 00 00"},
                        // A real 12 × 4 PNG, so that a rendered sample shows where the logo sits.
                        {"logo",
                         "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoqwgAxc"
                         "ko4d223NoAAAAASUVORK5CYII="}};
  // A sparse party: it has no legal form, address, country or phone, so the golden pages also show
  // that absent values print nothing. The French name carries angle brackets to be escaped.
  const json client = {{"name", arabic ? "شركة النور" : "Société <Nour>"}, {"city", "Fès"}, {"rc", "R-77"}};
  // `render_header_cells` takes labels that are HTML already, so they are escaped here.
  const std::vector<std::string> columns =
      arabic ? std::vector<std::string>{html_escape("الوصف"), html_escape("الكمية")}
             : std::vector<std::string>{html_escape("Description"), html_escape("Quantité")};
  // `arabic` doubles as the `keep_iso` flag: the date prints as 07/03/2024 on the French page and
  // stays 2024-03-07 on the Arabic one.
  std::string body = "<header class='document-head'><div class='brand'>" + render_company_logo(company) +
                     escaped_json_field(company, "name") + "</div><div class='document-heading'><h1>" +
                     html_escape(arabic ? "فاتورة" : "FACTURE") + "</h1><div class='document-number'>" +
                     ltr_text("FAC-2024-0001") + "</div><div class='metadata'><p>" +
                     html_escape(arabic ? "التاريخ" : "Date") + ": " + ltr_text(format_display_date("2024-03-07", arabic)) +
                     "</p></div></div></header>";
  body += "<section class='parties'><section class='identity'>" + render_party_block(company, true) +
          "</section><section class='identity'>" + render_party_block(client, true) + "</section></section>";
  // 1500 thousandths print as "1,5" in French and "1.5" in Arabic, where `arabic` stands for
  // `keep_point`.
  body += "<table class='lines'><thead><tr>" + render_header_cells(columns) + "</tr></thead><tbody><tr><td><bdi>" +
          html_escape("Café 1kg") + "</bdi>" + render_small_note("REF-9") + "</td><td class='numeric'>" +
          ltr_text(format_quantity_milli(1500, arabic)) + "</td></tr></tbody></table>";
  // A negative amount, so that the sign is covered too: -123456 hundredths give "-1234,56 MAD" in
  // French and "-1234.56 MAD" in Arabic, in an emphasised row.
  body += "<dl class='amounts'>" +
          render_amount_row(html_escape(arabic ? "المجموع" : "Total TTC"),
                            ltr_text(format_hundredths(-123456, arabic, " MAD")), true) +
          "</dl>";
  return body;
}

TEST(PageFrame, GoldenPagesInBothFramesAndLanguages) {
  // The document rules come without their page rule, so the joined sheet keeps a single "@page",
  // the one of the BC/BL sheet. The BC/BL rules stand last and therefore win over document rules
  // of equal weight.
  const std::string fr_css = document_css_rules() + delivery_print_css(page_word(false));
  const std::string ar_css = document_css_rules() + delivery_print_css(page_word(true));
  expect_golden("document_fr.html", render_html_page(false, "FACTURE FAC-2024-0001", false, sample_body(false)));
  expect_golden("document_ar.html", render_html_page(true, "فاتورة FAC-2024-0001", false, sample_body(true)));
  expect_golden("bcbl_fr.html", render_bcbl_page(false, "BON DE LIVRAISON", fr_css, sample_body(false)));
  expect_golden("bcbl_ar.html", render_bcbl_page(true, "سند التسليم", ar_css, sample_body(true)));
}

TEST(PageFrame, HeadsDeclareLanguageDirectionAndPolicy) {
  // Both expected policies run on to "<title>", so nothing may stand between the policy and the
  // title. Neither string matches the other frame's policy: after 'unsafe-inline' one closes the
  // attribute where the other goes on with "; base-uri".
  constexpr std::string_view document_policy =
      "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; img-src data:; style-src "
      "'unsafe-inline'\"><title>";
  constexpr std::string_view bcbl_policy =
      "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; img-src data:; style-src "
      "'unsafe-inline'; base-uri 'none'; form-action 'none'\"><title>";
  struct Case {
    std::string page;
    std::string_view head;
  };
  // The order matters, because the loop below tells the cases apart by index: 2 is the report
  // page, and 3 onwards are BC/BL pages. A new document case must go before the BC/BL ones, with
  // the indexes adjusted.
  const Case cases[] = {
      {render_html_page(false, "T", false, ""),
       "<!doctype html><html lang='fr' dir='ltr'><head><meta charset='utf-8'><meta http-equiv="},
      {render_html_page(true, "T", false, ""),
       "<!doctype html><html lang='ar' dir='rtl'><head><meta charset='utf-8'><meta http-equiv="},
      // Report pages say so before the policy; commercial documents never do.
      {render_html_page(true, "T", true, ""),
       "<!doctype html><html lang='ar' dir='rtl'><head><meta charset='utf-8'>"
       "<meta name='tavmir-report' content='true'><meta http-equiv="},
      {render_bcbl_page(false, "T", "", ""),
       "<!doctype html><html lang='fr' dir='ltr'><head><meta charset='utf-8'>"
       "<meta name='tavmir-bcbl-pagination' content='css-margin-boxes-v1'><meta http-equiv="},
      {render_bcbl_page(true, "T", "", ""),
       "<!doctype html><html lang='ar' dir='rtl'><head><meta charset='utf-8'>"
       "<meta name='tavmir-bcbl-pagination' content='css-margin-boxes-v1'><meta http-equiv="},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_TRUE(c.page.starts_with(c.head)) << i << ": " << c.page.substr(0, 200);
    const bool bcbl = i >= 3;
    EXPECT_EQ(count_of(c.page, bcbl ? bcbl_policy : document_policy), 1U) << i;
    EXPECT_EQ(count_of(c.page, "tavmir-report"), i == 2 ? 1U : 0U) << i;
    EXPECT_EQ(count_of(c.page, "tavmir-bcbl-pagination"), bcbl ? 1U : 0U) << i;
    // One head: the output command marks the page by inserting before each "</head>".
    EXPECT_EQ(count_of(c.page, "</head>"), 1U) << i;
    EXPECT_TRUE(c.page.ends_with("</style></head><body></body></html>")) << i;
  }
}

TEST(PageFrame, TitleIsEscapedAndBodyPassesUnchanged) {
  const std::string body = "<p class='x'>A &amp; B</p>";
  for (const std::string& page : {render_html_page(false, "<script>x</script> & 'q'", false, body),
                                  render_bcbl_page(false, "<script>x</script> & 'q'", "", body)}) {
    EXPECT_NE(page.find("<title>&lt;script&gt;x&lt;/script&gt; &amp; &#39;q&#39;</title><style>"), std::string::npos);
    // Searches the whole page, so a second, unescaped copy of the title anywhere would fail as
    // well.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // The body already holds "&amp;"; escaping it again would give "&amp;amp;" and break this
    // match.
    EXPECT_TRUE(page.ends_with("</head><body>" + body + "</body></html>"));
  }
  // The BC/BL frame takes the caller's style sheet as given.
  EXPECT_NE(render_bcbl_page(false, "T", "p { color: red; }", "").find("<style>p { color: red; }</style></head>"),
            std::string::npos);
}

TEST(PageFrame, PageWordAndCounterPerLanguage) {
  // The counter's numbers stay left to right on Arabic pages: U+2066 … U+2069 around them.
  constexpr std::string_view fr_counter =
      R"(content: "Tavmir Quillance Vexa · Page \2066" counter(page) " / " counter(pages) "\2069";)";
  // The raw literal keeps "\2066" as the CSS escape written in the sheet. In an ordinary literal
  // C++ would read an octal escape, "\206", followed by the digit 6.
  constexpr std::string_view ar_counter =
      R"(content: "Tavmir Quillance Vexa · صفحة \2066" counter(page) " / " counter(pages) "\2069";)";
  const std::string fr = render_html_page(false, "T", false, "");
  const std::string ar = render_html_page(true, "T", false, "");
  EXPECT_EQ(count_of(fr, fr_counter), 1U);
  EXPECT_EQ(count_of(ar, ar_counter), 1U);
  for (const std::string& page : {fr, ar}) EXPECT_EQ(page.find("__PAGE__"), std::string::npos);

  EXPECT_EQ(count_of(delivery_print_css("Page"), R"(content: "Page \2066" counter(page) " / " counter(pages) "\2069";)"), 1U);
  EXPECT_EQ(count_of(delivery_print_css("صفحة"), R"(content: "صفحة \2066" counter(page) " / " counter(pages) "\2069";)"), 1U);
  EXPECT_EQ(delivery_print_css("Page").find("__BCBL_PAGE__"), std::string::npos);
  // A page word is inserted as given, even one that looks like the placeholder.
  EXPECT_EQ(count_of(delivery_print_css("__BCBL_PAGE__"), "__BCBL_PAGE__"), count_of(bcbl_stylesheet(), "__BCBL_PAGE__"));
  EXPECT_EQ(page_word(false), "Page");
  EXPECT_EQ(page_word(true), "صفحة");
}

// The program stamps the page counter on each PDF page from the sheet's bottom-center box, so
// that box must be found in the page's style text with both counters in it.
TEST(PrintStyles, EachSheetOpensWithAnA4PageRuleAndItsCounter) {
  const std::string_view doc = document_stylesheet();
  const std::string_view bcbl = bcbl_stylesheet();
  // The match is on exact text, line breaks and indentation included, so reformatting a sheet
  // fails here even when its meaning is unchanged.
  EXPECT_TRUE(doc.starts_with("@page {\n  size: A4 portrait;\n  margin: 16mm 12mm 18mm;\n  @bottom-center {"));
  EXPECT_TRUE(bcbl.starts_with(
      "/* BC/BL only. Physical-page counters belong to Chromium's paged layout, not DOM rows. */\n"
      "@page {\n  size: A4 portrait;\n  margin: 16mm 12mm 18mm;\n  @bottom-center {"));
  for (const std::string_view sheet : {doc, bcbl}) {
    EXPECT_EQ(count_of(sheet, "@page"), 1U);
    EXPECT_EQ(count_of(sheet, "@bottom-center"), 1U);
    // The closing parenthesis keeps this from also counting "counter(pages)".
    EXPECT_EQ(count_of(sheet, "counter(page)"), 1U);
    EXPECT_EQ(count_of(sheet, "counter(pages)"), 1U);
    EXPECT_EQ(count_of(sheet, "direction: ltr;"), 1U);
    EXPECT_EQ(count_of(sheet, "\"Noto Sans Arabic\""), 1U);
  }
  // One placeholder per sheet means one counter text to fill. "__PAGE__" does not occur inside
  // "__BCBL_PAGE__", which has a single underscore before "PAGE", so replacing one never touches
  // the other.
  EXPECT_EQ(count_of(doc, "__PAGE__"), 1U);
  EXPECT_EQ(count_of(bcbl, "__BCBL_PAGE__"), 1U);
  EXPECT_NE(bcbl.find("unicode-bidi: isolate;\n    vertical-align: middle;"), std::string_view::npos);

  const std::string rules = document_css_rules();
  EXPECT_TRUE(rules.starts_with("* { box-sizing: border-box; }\n"));
  // The rules are an unaltered tail of the sheet, and the next check shows that the page rule was
  // left behind.
  EXPECT_TRUE(doc.ends_with(rules));
  EXPECT_EQ(rules.find("@page"), std::string::npos);
}

// A rule with a stray brace or a missing semicolon is dropped silently by the engine and the
// page prints unstyled in places, so every line after the page rule is one whole rule.
TEST(PrintStyles, EveryRuleAfterThePageRuleIsOneWellFormedLine) {
  for (const std::string_view sheet : {document_stylesheet(), bcbl_stylesheet()}) {
    // The page rule ends at the first closing brace that stands alone at the start of a line. The
    // brace of the margin box inside it must stay indented, or the cut would fall too early.
    const std::size_t page_rule_end = sheet.find("\n}\n");
    ASSERT_NE(page_rule_end, std::string_view::npos);
    // Skips the three characters just matched, to land on the first rule.
    const std::size_t start = page_rule_end + 3;
    ASSERT_TRUE(sheet.ends_with("\n"));
    // The final newline checked above leaves no extra empty line to read. A blank line between
    // rules fails, as it does not end in "; }".
    std::istringstream lines{std::string(sheet.substr(start))};
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      SCOPED_TRACE(line);
      const bool media = line.starts_with("@media ");
      // A media line wraps exactly one rule, hence two closing braces. A failed ASSERT leaves the
      // whole test, so the remaining lines and sheets go unchecked; the trace names the line at
      // fault.
      ASSERT_TRUE(line.ends_with(media ? "; } }" : "; }"));
      EXPECT_EQ(count_of(line, "{"), media ? 2U : 1U);
      EXPECT_EQ(count_of(line, "}"), media ? 2U : 1U);
      // Starting after the last "{" leaves out colons in selectors and media conditions. "a {
      // color: red; margin: 0; }" gives two colons and two semicolons; without the first semicolon
      // it gives two and one. A value that itself holds a colon, such as a data URL, would upset
      // the balance.
      const std::string_view declarations = std::string_view(line).substr(line.rfind('{') + 1);
      // Each "name: value;" pair: as many colons as semicolons, outside the selectors.
      EXPECT_EQ(count_of(declarations, ":"), count_of(declarations, ";"));
    }
    // A floor, not an exact count: rules may be added freely, while a sheet cut short, whose
    // remaining lines would all pass, is still caught.
    EXPECT_GE(count, 28U);
  }
}

}  // namespace
}  // namespace quillance::output
