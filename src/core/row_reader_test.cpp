#include "core/row_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.hpp"
#include "support/migrated_db.hpp"

namespace quillance::core {
namespace {

// The quick roads trust a cell read by read_exact_cell to be what query_json would hold; a value
// query_json converts or refuses must be refused here, or a quick road would pass what the
// reference fails.
TEST(ReadExactCell, AcceptsOnlyWhatQueryJsonHoldsAsStored) {
  auto db = quillance::testing::migrated_db();
  struct Case {
    const char* value;  // an SQL expression
    bool exact;
    JsonCell::Kind kind;  // checked where the cell is kept (read, or a raw key text)
    std::string text;     // what the cell holds afterwards
  };
  const Case cases[] = {
      {"9007199254740991", true, JsonCell::Integer, ""},      // the largest integer JSON keeps exact
      {"-9007199254740991", true, JsonCell::Integer, ""},
      {"9007199254740992", false, JsonCell::Null, ""},        // query_json gives its decimal text
      {"'Société'", true, JsonCell::Text, "Société"},
      {"CAST(x'41ff42' AS TEXT)", false, JsonCell::Text, "A\xff" "B"},  // query_json repairs it; the raw text stays
      {"NULL", true, JsonCell::Null, ""},
      {"x'00'", true, JsonCell::Null, ""},                    // a BLOB reads as null, as in query_json
      {"2.5", false, JsonCell::Null, ""},                     // a REAL fails query_json
  };
  for (const Case& c : cases) {
    auto st = db.prepare(std::string("SELECT ") + c.value);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step().value_or(false));
    JsonCell cell{JsonCell::Text, 7, "left over"};  // a reused cell must not keep old values
    EXPECT_EQ(read_exact_cell(*st, 0, cell), c.exact) << c.value;
    if (c.exact || c.kind == JsonCell::Text) {
      EXPECT_EQ(cell.kind, c.kind) << c.value;
    }
    EXPECT_EQ(cell.text, c.text) << c.value;
    JsonCell reference;
    if (c.exact) {
      ASSERT_TRUE(read_json_cell(*st, 0, reference)) << c.value;
      EXPECT_EQ(cell, reference) << c.value;
    }
  }
}

// The facts and the read-ahead check walk the rows of one record after another by the key in
// column 0; a record's rows end where the key changes, and a key that is no text is no record.
TEST(RowStream, GroupsByTheFirstColumnAndFindsTheLaterOfTwoNames) {
  auto db = quillance::testing::migrated_db();
  RowStream rows;
  ASSERT_TRUE(rows.open(db,
                        "SELECT k,v,v*10 AS v FROM (SELECT 'a' k,1 v UNION ALL SELECT 'a',2 UNION ALL SELECT NULL,3 "
                        "UNION ALL SELECT 'b',4) ORDER BY v",
                        {}));
  EXPECT_EQ(rows.column("v"), 2);
  EXPECT_EQ(rows.column("k", 1), -1);
  std::vector<std::int64_t> of_a;
  while (rows.at("a")) {
    of_a.push_back(rows.statement().column_int64(1));
    ASSERT_TRUE(rows.next());
  }
  EXPECT_EQ(of_a, (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(rows.at("a"));
  EXPECT_TRUE(rows.has_row());  // the NULL key's row
  ASSERT_TRUE(rows.next());
  ASSERT_TRUE(rows.skip_group("b"));
  EXPECT_FALSE(rows.has_row());
}

}  // namespace
}  // namespace quillance::core
