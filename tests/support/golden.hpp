#pragma once
// Golden pages: a printed page compared byte for byte with a file kept in the source tree.
// QUILLANCE_UPDATE_GOLDEN=1 rewrites the file from the page now produced; read the difference
// before committing it, it is what the printed document looks like.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quillance::testing {

inline void expect_golden(const std::string& path, const std::string& page) {
  if (const char* update = std::getenv("QUILLANCE_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << page;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::ostringstream stored;
  stored << in.rdbuf();
  EXPECT_TRUE(stored.str() == page) << path << " differs from the page now produced";
}

}  // namespace quillance::testing
