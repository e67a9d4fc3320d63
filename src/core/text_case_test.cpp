#include "core/text_case.hpp"

#include <gtest/gtest.h>

namespace quillance::core {
namespace {

TEST(TextCase, LowersByFullUnicodeRules) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // The ASCII fast path: letters only, digits and signs untouched.
      {"Client A-12 @X", "client a-12 @x"},
      // Accented Latin capitals, which the database's own lower() leaves alone.
      {"\xC3\x89lodie \xC3\x80 \xC3\x87" "A", "\xC3\xA9lodie \xC3\xA0 \xC3\xA7" "a"},
      // Greek capital sigma maps to the plain small sigma in the root locale.
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      // Arabic has no case: unchanged.
      {"\xD8\xB4\xD8\xB1\xD9\x83\xD8\xA9", "\xD8\xB4\xD8\xB1\xD9\x83\xD8\xA9"},
      // Ill-formed UTF-8 does not stop the mapping: the bad byte becomes U+FFFD.
      {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_text(c.in), c.out) << c.in;
}

TEST(TextCase, SqlFunctionOnTheRegisteredConnectionOnly) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  // Unknown before registration.
  EXPECT_FALSE(c->prepare("SELECT unicode_lower('A')"));
  ASSERT_TRUE(register_text_functions(*c));
  auto st = c->prepare("SELECT unicode_lower(?1),unicode_lower(NULL),instr(unicode_lower(?2),?3)>0");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind(1, std::string_view("\xC3\x89LODIE")));
  ASSERT_TRUE(st->bind(2, std::string_view("C001 \xC3\x89lodie Bennani")));
  ASSERT_TRUE(st->bind(3, std::string_view("\xC3\xA9lodie")));
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_text(0), "\xC3\xA9lodie");
  EXPECT_TRUE(st->column_is_null(1));
  EXPECT_EQ(st->column_int64(2), 1);

  // A view or trigger may not call it, so no stored schema object can come to depend on it.
  ASSERT_TRUE(c->exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES('A'); CREATE VIEW v AS SELECT unicode_lower(x) y FROM t;"));
  auto through_view = c->prepare("SELECT y FROM v");
  EXPECT_TRUE(!through_view || !through_view->step());
}

}  // namespace
}  // namespace quillance::core
