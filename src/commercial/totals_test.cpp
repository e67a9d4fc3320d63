/*
 * Checks the summing of computed lines on two levels. compute_totals is called directly with
 * hand-built amounts, which may be negative or as large as INT64_MAX, while "documents.preview" is
 * called through the fixture, so that session, kind, permission, decoding and rounding take part
 * as well. The longer lists of expectations sit in tables whose why text is printed when a case
 * fails.
 */
#include <gtest/gtest.h>

#include <limits>

#include "commercial/commercial.hpp"
#include "commercial/documents_fixture.hpp"

namespace quillance::commercial::testing {
namespace {

// Gross and total are derived from the net, so a line built here agrees with itself: a net of 1000
// with a tax of 200 totals 1200. The additions are unchecked, so a net of INT64_MAX goes only with
// a discount and a tax of zero.
json amounts(std::int64_t net, std::int64_t tax, std::int64_t rate, std::int64_t discount = 0) {
  return {{"gross_cents", net + discount}, {"discount_cents", discount}, {"net_cents", net},
          {"tax_cents", tax},              {"total_cents", net + tax},   {"tax_bp", rate}};
}

TEST(Totals, PreviewSumsRoundedLinesPerRateAtTheRoundingBorders) {
  DocumentsFixture f;
  struct Case {
    json line;
    std::int64_t gross, discount, net, tax, total;
    const char* why;
  };
  // Case a traced: 1000 thousandths at 5 cents give a gross of 5; 5000 basis points of it are 2.5,
  // rounded up to 3; the net is 2, and 2000 basis points of that are 0.4, rounded down to 0.
  // Taking the tax from an unrounded net of 2.5 would give 0.5 and round up to 1.
  const Case cases[] = {
      {line_json("a", 1000, 5, 5000, 2000), 5, 3, 2, 0, 2, "discount 2.5 rounds up, tax 0.4 down"},
      {line_json("b", 1000, 15, 5000, 2000), 15, 8, 7, 1, 8, "discount 7.5 up, tax 1.4 down"},
      {line_json("c", 1000, 5, 0, 1000), 5, 0, 5, 1, 6, "tax 0.5 rounds up"},
      {line_json("d", 1000, 5, 0, 1000), 5, 0, 5, 1, 6, "twice: the rate's tax is 2, not 10 % of the summed 10"},
      {line_json("e", 1500, 999, 1000, 0), 1499, 150, 1349, 0, 1349, "1.5 units: gross 1498.5 up, discount 149.9 up"},
      {line_json("f", 1, 499, 0, 2000), 0, 0, 0, 0, 0, "a thousandth at 4.99 rounds to nothing"},
  };
  json lines = json::array();
  for (const auto& c : cases) lines.push_back(c.line);
  auto r = f.call("documents.preview", {{"kind", "quotation"}, {"lines", lines}}, f.admin);
  ASSERT_TRUE(r) << code_of(r);
  ASSERT_EQ((*r)["lines"].size(), std::size(cases));
  // Summed from the expected amounts rather than the answered ones, so a wrong line cannot carry
  // its error into the expected totals.
  std::int64_t sums[5] = {};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& got = (*r)["lines"][i];
    const Case& c = cases[i];
    SCOPED_TRACE(c.why);
    const std::int64_t want[5] = {c.gross, c.discount, c.net, c.tax, c.total};
    const char* keys[5] = {"gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents"};
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(got[keys[k]], want[k]) << keys[k];
      sums[k] += want[k];
    }
    // Only the nine numbers come back: no description, unit or item.
    EXPECT_EQ(got.size(), 9u);
    EXPECT_EQ(got["quantity_milli"], c.line["quantity_milli"]);
  }
  EXPECT_EQ((*r)["totals"], (json{{"gross_cents", sums[0]}, {"discount_cents", sums[1]}, {"net_cents", sums[2]},
                                 {"tax_cents", sums[3]}, {"total_cents", sums[4]}}));
  // Ascending rates; each group sums its own lines' rounded amounts.
  EXPECT_EQ((*r)["tax_groups"], json::parse(R"([{"net_cents":1349,"tax_bp":0,"tax_cents":0},)"
                                            R"({"net_cents":10,"tax_bp":1000,"tax_cents":2},)"
                                            R"({"net_cents":9,"tax_bp":2000,"tax_cents":1}])"));
}

// The two lines at 2000 are not neighbours, yet they share a group: net 1000 + 300 = 1300 and tax
// 200 + 60 = 260. The total is 1200 + 500 + 360 = 2060.
TEST(Totals, RatesTwoThousandZeroTwoThousandGiveTwoGroupsZeroFirst) {
  auto r = compute_totals(json::array({amounts(1000, 200, 2000), amounts(500, 0, 0), amounts(300, 60, 2000)}));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["tax_groups"], json::parse(R"([{"net_cents":500,"tax_bp":0,"tax_cents":0},)"
                                            R"({"net_cents":1300,"tax_bp":2000,"tax_cents":260}])"));
  EXPECT_EQ((*r)["totals"]["total_cents"], 2060);
  EXPECT_EQ((*r)["lines"].size(), 3u);
  // An empty list is valid for compute_totals and gives zeros and no group; it is preview_document
  // that refuses a document without lines.
  auto empty = compute_totals(json::array());
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["tax_groups"], json::array());
  EXPECT_EQ((*empty)["totals"]["total_cents"], 0);
}

TEST(Totals, LimitsAndMalformedLines) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  json bad_float = amounts(1, 0, 0);
  // The value is whole, but it is held as a float, and the integer reader goes by the JSON type.
  bad_float["net_cents"] = 1.0;
  json missing = amounts(1, 0, 0);
  missing.erase("tax_bp");
  json text_rate = amounts(1, 0, 0);
  text_rate["tax_bp"] = "2000";
  struct Case {
    json lines;
    const char* code;  // nullptr: accepted
    const char* why;
  };
  // With rates 5 and 7 the running net goes INT64_MAX, 0, INT64_MAX, while rate 5 alone would have
  // to hold INT64_MAX twice, so the third line is refused by the group's own check. The limit is
  // compared once, after the last line, with the total including tax: 600,000,000,000 +
  // 400,000,000,001 is one cent over.
  const Case cases[] = {
      {json::array({amounts(600'000'000'000, 0, 0), amounts(600'000'000'000, 0, 0)}), "AMOUNT_LIMIT",
       "each line is within the limit, their sum is not"},
      {json::array({amounts(600'000'000'000, 0, 0), amounts(400'000'000'000, 0, 0)}), nullptr,
       "exactly 10^12 cents is accepted"},
      {json::array({amounts(500'000'000'000, 100'000'000'000, 2000), amounts(400'000'000'001, 0, 0)}), "AMOUNT_LIMIT",
       "one cent over through the tax of another line"},
      {json::array({amounts(kMax, 0, 0), amounts(1, 0, 0)}), "AMOUNT_LIMIT", "an overflowing sum is refused, not wrapped"},
      {json::array({amounts(kMax, 0, 5), amounts(-kMax, 0, 7), amounts(kMax, 0, 5), amounts(-kMax, 0, 7)}),
       "AMOUNT_LIMIT", "mixed signs keep the totals in range but overflow one rate's sum"},
      {json::array({amounts(-5, -1, 2000)}), nullptr, "negative amounts are summed as they are"},
      {json::array({bad_float}), "INVALID_INPUT", "an amount written with a fraction"},
      {json::array({missing}), "INVALID_INPUT", "a line without its rate"},
      {json::array({text_rate}), "INVALID_INPUT", "a rate as a text"},
      {json::array({5}), "INVALID_INPUT", "a line that is no object"},
      {json::object(), "INVALID_INPUT", "lines that are no list"},
  };
  for (const auto& c : cases) {
    auto r = compute_totals(c.lines);
    if (c.code == nullptr) {
      EXPECT_TRUE(r) << c.why << " " << code_of(r);
    } else {
      EXPECT_EQ(code_of(r), c.code) << c.why;
    }
  }
}

TEST(Totals, PreviewChecksKindPermissionAndLines) {
  DocumentsFixture f;
  // Holds a single permission, which lets the table tell FORBIDDEN from INVALID_INPUT: an unknown
  // kind is refused before a permission is chosen for it.
  const std::string quoter = f.sign_in_with({"quotations.manage"});
  const json one = json::array({line_json()});
  json many = json::array();
  for (int i = 0; i < 501; ++i) many.push_back(line_json());
  json five_hundred = many;
  // Dropping index 500, the last of 501, leaves exactly the largest accepted count.
  five_hundred.erase(500);
  json bad_line = line_json();
  bad_line["quantity_milli"] = 0;
  // A million units at 10^12 cents come to 10^18 cents, far over the limit. preview_document
  // decodes the whole list before it computes amounts, so getting AMOUNT_LIMIT ahead of bad_line's
  // INVALID_INPUT means that decoding already refuses such a line.
  json huge_line = line_json("x", 1'000'000'000, 1'000'000'000'000);
  struct Case {
    std::string token;
    json args;
    const char* code;
    const char* why;
  };
  const Case cases[] = {
      {quoter, {{"kind", "quotation"}, {"lines", one}}, "OK", "quotations.manage previews quotations"},
      {quoter, {{"kind", "invoice"}, {"lines", one}}, "FORBIDDEN", "but not invoices"},
      {quoter, {{"kind", "credit"}, {"lines", one}}, "INVALID_INPUT", "credit is no kind of this preview"},
      {quoter, {{"kind", " quotation"}, {"lines", one}}, "INVALID_INPUT", "the kind is compared exactly"},
      {quoter, {{"lines", one}}, "INVALID_INPUT", "the kind is required"},
      {"", {{"kind", "credit"}}, "UNAUTHORIZED", "the session comes first"},
      {quoter, {{"kind", "quotation"}, {"lines", many}}, "INVALID_INPUT", "501 lines"},
      {quoter, {{"kind", "quotation"}, {"lines", five_hundred}}, "OK", "500 lines"},
      {quoter, {{"kind", "quotation"}, {"lines", json::array()}}, "INVALID_INPUT", "no line"},
      {quoter, {{"kind", "quotation"}, {"lines", line_json()}}, "INVALID_INPUT", "lines as an object"},
      {quoter, {{"kind", "quotation"}}, "INVALID_INPUT", "lines absent"},
      {quoter, {{"kind", "quotation"}, {"lines", json::array({line_json(), bad_line})}}, "INVALID_INPUT",
       "a line refused by the line checks"},
      {quoter, {{"kind", "quotation"}, {"lines", json::array({huge_line, bad_line})}}, "AMOUNT_LIMIT",
       "the first offending line decides"},
  };
  for (const auto& c : cases) {
    auto r = f.call("documents.preview", c.args, c.token.empty() ? std::nullopt : std::optional(c.token));
    EXPECT_EQ(code_of(r), c.code) << c.why;
  }
  // Nothing is written by a preview.
  EXPECT_EQ(f.audit_count(), 0);
}

}  // namespace
}  // namespace quillance::commercial::testing
