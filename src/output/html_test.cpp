#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "output/page.hpp"

namespace quillance::output {
namespace {

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

TEST(HtmlText, EscapesEveryMarkupCharacterAndNothingElse) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
      // A stored name must never become markup on a printed page.
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      // Breaking out of a single-quoted attribute (the logo's src, the classes) is impossible.
      {"x' onerror='y", "x&#39; onerror=&#39;y"},
      // An entity typed by the user is printed as typed, not interpreted.
      {"&amp; &#39;", "&amp;amp; &amp;#39;"},
      {"Société Générale — 12, rue d’Alger", "Société Générale — 12, rue d’Alger"},
      {"شركة النور", "شركة النور"},
      {"line 1\nline 2", "line 1\nline 2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
  EXPECT_EQ(ltr_text("<b>1 & 2</b>"), "<bdi dir='ltr'>&lt;b&gt;1 &amp; 2&lt;/b&gt;</bdi>");
  EXPECT_EQ(ltr_text(""), "<bdi dir='ltr'></bdi>");
  EXPECT_EQ(render_small_note("REF-1 <x>"), "<br><small><bdi dir='ltr'>REF-1 &lt;x&gt;</bdi></small>");
}

TEST(HtmlText, OnlyTextValuesOfAnObjectAreRead) {
  const json party = {{"name", "A & B"}, {"phone", 612345678}, {"email", nullptr}, {"city", ""}, {"rc", {{"x", "y"}}}};
  struct Case {
    std::string_view key;
    std::string_view out;
  };
  const Case cases[] = {
      {"name", "A &amp; B"},
      {"phone", ""},  // a number is not a text
      {"email", ""},  // null
      {"city", ""},
      {"rc", ""},  // an object
      {"absent", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_json_field(party, c.key), c.out) << c.key;
  // Snapshots that are not objects read as empty rather than throwing.
  EXPECT_EQ(escaped_json_field(json::array({"name"}), "name"), "");
  EXPECT_EQ(escaped_json_field(json("name"), "name"), "");
  EXPECT_EQ(escaped_json_field(json(), "name"), "");
}

TEST(HtmlText, DatesShowDayMonthYearOnFrenchPagesOnly) {
  struct Case {
    std::string_view in;
    bool keep_iso;
    std::string_view out;
  };
  const Case cases[] = {
      {"2024-03-07", false, "07/03/2024"},
      {"2024-03-07", true, "2024-03-07"},
      // Not validated: what is stored is what is printed, in the page's order.
      {"2024-13-45", false, "45/13/2024"},
      {"2024-3-7", false, "2024-3-7"},                     // no zero padding: another length
      {"07/03/2024", false, "07/03/2024"},                 // already with slashes
      {"2024-03-07 10:00:00", false, "2024-03-07 10:00:00"},  // a time part
      {"2024/03/07", false, "2024/03/07"},                 // right length, wrong separators
      {"2024-0a-07", false, "2024-0a-07"},                 // a letter among the digits
      {"٢٠٢٤-٠٣-٠٧", false, "٢٠٢٤-٠٣-٠٧"},                 // Arabic-Indic digits are not ASCII digits
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_display_date(c.in, c.keep_iso), c.out) << c.in;
}

TEST(HtmlText, DecimalPointBecomesACommaOnFrenchPages) {
  EXPECT_EQ(localize_decimal("1.234.5", false), "1,234,5");  // every point, not only the last
  EXPECT_EQ(localize_decimal("1.234.5", true), "1.234.5");
  EXPECT_EQ(localize_decimal("", false), "");
}

TEST(HtmlText, QuantitiesInThousandths) {
  struct Case {
    std::int64_t milli;
    bool keep_point;
    std::string_view out;
  };
  const Case cases[] = {
      {0, false, "0"},
      {1, false, "0,001"},
      {250, false, "0,25"},
      {999, false, "0,999"},
      {1000, false, "1"},
      {1010, false, "1,01"},
      {1500, false, "1,5"},
      {1234567, false, "1234,567"},  // no grouping of thousands
      {1'000'000'000, false, "1000000"},
      {1500, true, "1.5"},
      {250, true, "0.25"},
      {-1, false, "-0,001"},
      {-1500, false, "-1,5"},
      {-1000, true, "-1"},
      // The borders of the type: the magnitude is taken unsigned, so INT64_MIN prints whole.
      {int64_max, false, "9223372036854775,807"},
      {int64_min, false, "-9223372036854775,808"},
      {int64_min + 192, true, "-9223372036854775.616"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_quantity_milli(c.milli, c.keep_point), c.out) << c.milli;
}

TEST(HtmlText, AmountsAndRatesInHundredths) {
  struct Case {
    std::int64_t value;
    bool keep_point;
    std::string_view suffix;
    std::string_view out;
  };
  const Case cases[] = {
      {0, false, " MAD", "0,00 MAD"},
      {5, false, " MAD", "0,05 MAD"},
      {100, false, " MAD", "1,00 MAD"},
      {123456, false, " MAD", "1234,56 MAD"},  // no grouping of thousands
      {123456, true, " MAD", "1234.56 MAD"},
      {100'000'000'000'000, false, " MAD", "1000000000000,00 MAD"},
      {-5, false, " MAD", "-0,05 MAD"},
      {-150000, true, " MAD", "-1500.00 MAD"},
      {2000, false, "%", "20,00%"},
      {550, true, "%", "5.50%"},
      {0, false, "%", "0,00%"},
      {int64_max, false, " MAD", "92233720368547758,07 MAD"},
      {int64_min, false, " MAD", "-92233720368547758,08 MAD"},
      {int64_min, true, "", "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_hundredths(c.value, c.keep_point, c.suffix), c.out) << c.value;
}

TEST(HtmlBlocks, PartyBlockPrintsOnlyWhatIsFilled) {
  struct Case {
    json party;
    bool include_name;
    std::string_view out;
  };
  const Case cases[] = {
      {{{"city", "Fès"}}, false, "<div>Fès</div>"},
      {{{"city", "Fès"}, {"country", "Maroc"}}, false, "<div>Fès · Maroc</div>"},
      {{{"country", "Maroc"}, {"city", ""}}, false, "<div>Maroc</div>"},
      // An empty identifier prints no label with nothing behind it.
      {{{"ice", ""}, {"rc", "12345"}}, false, "<span class='legal-item'>RC <bdi dir='ltr'>12345</bdi></span> "},
      // A phone stored as a number is not a text and prints nothing.
      {{{"phone", 522000000}}, false, ""},
      // The name is printed even when empty, so the block keeps its heading line.
      {{{"legal_form", "SARL"}}, true,
       "<strong class='company-name'><bdi></bdi></strong><div><bdi>SARL</bdi></div>"},
      {json::array(), true, "<strong class='company-name'><bdi></bdi></strong>"},
      {json(), false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_party_block(c.party, c.include_name), c.out) << c.party.dump();
}

TEST(HtmlBlocks, FullPartyBlockInItsOrder) {
  // Keys given out of order: the block's order is its own, not the object's.
  const json party = {{"website", "https://a.ma"}, {"email", "x@a.ma"}, {"phone", "+212 5 22 00"},
                      {"cnss", "C9"},               {"rc", "R<1>"},      {"if_number", "IF7"},
                      {"ice", "001"},               {"country", "Maroc"}, {"city", "Rabat"},
                      {"address", "1 rue A\n2e étage"}, {"legal_form", "SA"}, {"name", "Atlas & Fils"},
                      {"footer", "ignored"},        {"logo", "ignored"}};
  EXPECT_EQ(render_party_block(party, true),
            "<strong class='company-name'><bdi>Atlas &amp; Fils</bdi></strong>"
            "<div><bdi>SA</bdi></div>"
            "<div><bdi>1 rue A\n2e étage</bdi></div>"
            "<div>Rabat · Maroc</div>"
            "<span class='legal-item'>ICE <bdi dir='ltr'>001</bdi></span> "
            "<span class='legal-item'>IF <bdi dir='ltr'>IF7</bdi></span> "
            "<span class='legal-item'>RC <bdi dir='ltr'>R&lt;1&gt;</bdi></span> "
            "<span class='legal-item'>CNSS <bdi dir='ltr'>C9</bdi></span> "
            "<div><bdi dir='ltr'>+212 5 22 00</bdi></div>"
            "<div><bdi dir='ltr'>x@a.ma</bdi></div>"
            "<div><bdi dir='ltr'>https://a.ma</bdi></div>");
}

TEST(HtmlBlocks, AddressLinesAndCollectedTexts) {
  const json party = {{"name", "N"}, {"address", ""}, {"city", nullptr}, {"ice", 12}, {"rc", "<R>"}};
  constexpr std::array<std::string_view, 6> keys{"name", "address", "city", "country", "ice", "rc"};
  // The empty text still gives its line (the page keeps the row); absent, null and numbers do not.
  EXPECT_EQ(render_address_lines(party, keys),
            "<div><bdi>N</bdi></div><div><bdi></bdi></div><div><bdi>&lt;R&gt;</bdi></div>");
  EXPECT_EQ(collect_escaped_texts(party, keys), (std::vector<std::string>{"N", "&lt;R&gt;"}));
  EXPECT_EQ(render_address_lines(json(), keys), "");
}

TEST(HtmlBlocks, AmountRowsAndHeaderCells) {
  EXPECT_EQ(render_amount_row("Total", "<bdi dir='ltr'>1,00 MAD</bdi>", false),
            "<div class='amount-row'><dt>Total</dt><dd><bdi dir='ltr'>1,00 MAD</bdi></dd></div>");
  EXPECT_EQ(render_amount_row("T", "V", true), "<div class='amount-row emphasis'><dt>T</dt><dd>V</dd></div>");
  const std::vector<std::string> labels{"Description", "Qté &amp; U"};
  EXPECT_EQ(render_header_cells(labels), "<th scope='col'>Description</th><th scope='col'>Qté &amp; U</th>");
  EXPECT_EQ(render_header_cells({}), "");
}

}  // namespace
}  // namespace quillance::output
