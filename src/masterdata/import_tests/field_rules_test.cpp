#include "masterdata/field_rules.hpp"

#include <gtest/gtest.h>

namespace quillance::masterdata::field_rules_test {
namespace {

TEST(FieldRules, IceIsEmptyOrFifteenAsciiDigits) {
  struct Case {
    const char* ice;
    bool valid;
  };
  const Case cases[] = {
      {"", true},                  // the ICE is optional
      {"001234567000089", true},   // 15 digits, leading zeros kept
      {"00123456700008", false},   // 14 digits
      {"0012345670000890", false}, // 16 digits
      {"00123456700008A", false},  // a letter among 15 characters
      {"0012345 67000089", false}, // digits split by a blank
      {"٠٠١٢٣٤٥٦٧٠٠٠٠٨٩", false},  // Arabic-Indic digits are not ASCII digits
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_ice(c.ice), c.valid) << c.ice;
}

TEST(FieldRules, EmailIsEmptyOrHasAnAtSignAndNoBlank) {
  struct Case {
    const char* email;
    bool valid;
  };
  const Case cases[] = {
      {"", true},                // optional
      {"a@b", true},             // the rule is loose on purpose: three characters suffice
      {"@", true},               // an at sign alone passes the same loose rule
      {"contact.atlas.ma", false},
      {"contact @atlas.ma", false},
      {"contact@atlas.ma\t", true},  // only U+0020 counts as a blank here; tabs are refused elsewhere
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.email), c.valid) << c.email;
}

TEST(FieldRules, AmountAndRateRanges) {
  EXPECT_TRUE(is_valid_amount_cents(0));
  EXPECT_TRUE(is_valid_amount_cents(1'000'000'000'000));
  EXPECT_FALSE(is_valid_amount_cents(1'000'000'000'001));
  EXPECT_FALSE(is_valid_amount_cents(-1));
  EXPECT_TRUE(is_valid_rate_bp(10'000));
  EXPECT_FALSE(is_valid_rate_bp(10'001));
  EXPECT_FALSE(is_valid_rate_bp(-1));
}

}  // namespace
}  // namespace quillance::masterdata::field_rules_test
