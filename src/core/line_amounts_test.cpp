#include "core/line_amounts.hpp"

#include <gtest/gtest.h>

#include "core/test_support.hpp"

#include <string>

namespace quillance::core {
namespace {

LineInput line(std::int64_t qty, std::int64_t price, std::int64_t discount_bp = 0, std::int64_t tax_bp = 0) {
  return LineInput{"Article", qty, "u", price, discount_bp, tax_bp};
}

TEST(LineAmounts, RoundsHalfUpAtEveryStep) {
  struct Case {
    LineInput in;
    LineAmounts out;
  };
  const Case cases[] = {
      // 1.5 units at 9.99 with 10 % off and 20 % tax.
      {line(1500, 999, 1000, 2000), {1499, 150, 1349, 270, 1619}},
      // Discount 2.5 rounds up, tax 0.4 rounds down: the tax is taken on the rounded net.
      {line(1000, 5, 5000, 2000), {5, 3, 2, 0, 2}},
      {line(1, 500), {1, 0, 1, 0, 1}},
      {line(1, 499), {0, 0, 0, 0, 0}},
      {line(1000, 0, 0, 2000), {0, 0, 0, 0, 0}},
      {line(1000, 100, 10000, 2000), {100, 100, 0, 0, 0}},
      // Tax on the net after the discount, not on the gross: 1000 − 333 = 667 → tax 133 (133.4).
      {line(1000, 1000, 3333, 2000), {1000, 333, 667, 133, 800}},
  };
  for (const auto& c : cases) {
    auto r = compute_line_amounts(c.in);
    ASSERT_TRUE(r) << c.in.quantity_milli << "x" << c.in.price_cents;
    EXPECT_EQ(*r, c.out) << c.in.quantity_milli << "x" << c.in.price_cents;
  }
}

TEST(LineAmounts, AmountLimitOnBothSidesOfEachBorder) {
  struct Case {
    LineInput in;
    const char* code;  // nullptr = accepted
    std::int64_t total;
  };
  const Case cases[] = {
      // 1000 units at 10^9 cents: every amount exactly 10^12.
      {line(1'000'000, 1'000'000'000), nullptr, 1'000'000'000'000},
      {line(1'000'000, 1'000'000'000, 0, 2000), "AMOUNT_LIMIT", 0},
      {line(1'000'000, 1'000'000'000, 0, 1), "AMOUNT_LIMIT", 0},  // tax 10^8 tips the total over
      {line(999'999'999, 1'000'000), nullptr, 999'999'999'000},
      // The total border through the tax alone: 999,900,009,999 + 99,990,001 = 10^12 exactly;
      // one cent more of net gives 10^12 + 1.
      {line(1000, 999'900'009'999, 0, 1), nullptr, 1'000'000'000'000},
      {line(1000, 999'900'010'000, 0, 1), "AMOUNT_LIMIT", 0},
      // The largest inputs compute without overflow and answer the limit.
      {line(1'000'000'000, 1'000'000'000'000), "AMOUNT_LIMIT", 0},
      // The discount brings the net back under the limit, but the gross is checked first.
      {line(1'000'001, 1'000'000'000, 10000), "AMOUNT_LIMIT", 0},
      // A full discount leaves nothing to tax even at the limit.
      {line(1'000'000, 1'000'000'000, 10000, 10000), nullptr, 0},
      // With a 50 % discount, 100 % tax doubles the net back to the limit exactly.
      {line(1'000'000, 1'000'000'000, 5000, 10000), nullptr, 1'000'000'000'000},
  };
  for (const auto& c : cases) {
    auto r = compute_line_amounts(c.in);
    if (c.code == nullptr) {
      ASSERT_TRUE(r) << c.in.quantity_milli << "x" << c.in.price_cents << " " << testing::code(r);
      EXPECT_EQ(r->total_cents, c.total);
    } else {
      ASSERT_FALSE(r) << c.in.quantity_milli << "x" << c.in.price_cents;
      EXPECT_EQ(testing::code(r), c.code) << c.in.quantity_milli << "x" << c.in.price_cents;
    }
  }
}

TEST(LineAmounts, ProductBorderOfTheGross) {
  // 1177 × 849,617,672,048 = 10^15 + 496: the gross rounds down to exactly 10^12 and is accepted.
  auto at = compute_line_amounts(line(1177, 849'617'672'048));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->gross_cents, 1'000'000'000'000);
  EXPECT_EQ(at->total_cents, 1'000'000'000'000);
  // ... but with any tax the total crosses the limit.
  auto taxed = compute_line_amounts(line(1177, 849'617'672'048, 0, 1));
  ASSERT_FALSE(taxed);
  EXPECT_EQ(testing::code(taxed), "AMOUNT_LIMIT");
  // 64,500 × 15,503,875,969 = 10^15 + 500 would round to a gross of 10^12 + 1.
  auto over = compute_line_amounts(line(64'500, 15'503'875'969));
  ASSERT_FALSE(over);
  EXPECT_EQ(testing::code(over), "AMOUNT_LIMIT");
  // Even a full discount does not rescue a gross above the limit.
  auto discounted = compute_line_amounts(line(64'500, 15'503'875'969, 10000));
  ASSERT_FALSE(discounted);
  EXPECT_EQ(testing::code(discounted), "AMOUNT_LIMIT");
}

TEST(LineAmounts, FieldRulesComeBeforeTheLimit) {
  const std::string d2000(2000, 'a');
  const std::string d2001 = " " + d2000;
  const std::string u80(80, 'u'), u81(81, 'u');
  struct Case {
    LineInput in;
    bool ok;
  };
  const Case cases[] = {
      {{"  ", 1000, "u", 1, 0, 0}, false},
      {{"\u00a0\u3000", 1000, "u", 1, 0, 0}, false},  // Unicode blanks only
      {{d2000, 1000, "u", 1, 0, 0}, true},
      {{d2001, 1000, "u", 1, 0, 0}, false},  // 2000 bytes after trimming, 2001 before
      {{"x", 1000, " ", 1, 0, 0}, true},      // the unit is not trimmed
      {{"x", 1000, "", 1, 0, 0}, false},
      {{"x", 1000, u80, 1, 0, 0}, true},
      {{"x", 1000, u81, 1, 0, 0}, false},
      {{"x", 0, "u", 1, 0, 0}, false},
      {{"x", -1, "u", 1, 0, 0}, false},
      {{"x", 1'000'000'001, "u", 1, 0, 0}, false},
      {{"x", 1000, "u", -1, 0, 0}, false},
      {{"x", 1000, "u", 1'000'000'000'001, 0, 0}, false},
      {{"x", 1000, "u", 1, -1, 0}, false},
      {{"x", 1000, "u", 1, 10001, 0}, false},
      {{"x", 1000, "u", 1, 0, -1}, false},
      {{"x", 1000, "u", 1, 0, 10001}, false},
      {{"x", 1000, "u", 1, 10000, 10000}, true},
      // Both broken: the field error wins over the amount limit.
      {{"x", 1'000'000'000, "u", 1'000'000'000'000, 0, 10001}, false},
  };
  for (const auto& c : cases) {
    auto r = compute_line_amounts(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in.description.substr(0, 10) << "/" << c.in.unit.size() << "/" << c.in.quantity_milli
                                   << "/" << c.in.price_cents << "/" << c.in.discount_bp << "/" << c.in.tax_bp;
    if (!r) {
      EXPECT_EQ(testing::code(r), "INVALID_INPUT");
    }
  }
}

TEST(LineAmounts, AcceptsAnyLineRecordWithTheSameFields) {
  struct Line {
    std::string description = "Service";
    std::int64_t quantity_milli = 2000;
    std::string unit = "h";
    std::int64_t price_cents = 12345;
    std::int64_t discount_bp = 0;
    std::int64_t tax_bp = 2000;
  } l;
  auto r = compute_line_amounts(l);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (LineAmounts{24690, 0, 24690, 4938, 29628}));
}

}  // namespace
}  // namespace quillance::core
