/*
 * Checks the text form and distinctness of generated ids over 2000 draws, and that the random
 * source fills a large buffer to its end.
 */
#include "core/ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "core/args.hpp"
#include "core/random.hpp"

namespace quillance::core {
namespace {

TEST(Ids, VersionFourLowerCaseHyphenated) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = new_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    // Index 14 is the first digit of byte 6, whose high half new_id sets to 4; index 19 starts
    // byte 8, whose top two bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b') << id;
    EXPECT_TRUE(parse_uuid_arg(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Random, FillsLargeBuffersCompletely) {
  // getrandom may answer short for large requests; the loop must still fill every byte.
  std::vector<std::byte> big(1 << 20, std::byte{0});
  ASSERT_TRUE(fill_random(big));
  std::size_t zeros = 0;
  // The buffer starts as zeros, so a tail left unfilled would count up to 4096 here.
  for (std::size_t i = big.size() - 4096; i < big.size(); ++i) zeros += big[i] == std::byte{0};
  EXPECT_LT(zeros, 64u);  // ~16 expected from a uniform source
  EXPECT_TRUE(fill_random(std::span<std::byte>{}));
}

}  // namespace
}  // namespace quillance::core
