#include "core/row_reader.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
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

// A fresh in-memory database with `script` run on it.
Connection memory_db(const std::string& script) {
  auto db = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db || !db->exec(script)) throw std::runtime_error("memory_db: " + script);
  return std::move(*db);
}

// same_json_rows's answer and the reference's (the two query_json results compared), each as
// "same", "different" or the failure's code.
struct Answers {
  std::string side_by_side;
  std::string reference;
};
// One case of a comparison: what it shows, the statements run on the first and on the second
// database, and the answer expected ("same", "different" or the failure's code; empty where only
// the reference's answer is asked).
struct TwoSides {
  const char* what;
  const char* first;
  const char* second;
  const char* expected;
};

Answers compare_both_ways(Connection& a, Connection& b, const char* sql) {
  Answers out;
  auto same = same_json_rows(a, b, sql);
  out.side_by_side = same ? (*same ? "same" : "different") : same.error().code;
  auto x = query_json(a, sql, {});
  auto y = query_json(b, sql, {});
  out.reference = !x ? x.error().code : !y ? y.error().code : *x == *y ? "same" : "different";
  return out;
}

// The side-by-side comparison must answer exactly what comparing the two query_json results
// answers, failures included, for every way two stored rows can differ or only look different.
TEST(SameJsonRows, AnswersAsComparingTheTwoQueryJsonResults) {
  const char* kTable = "CREATE TABLE t(a,b);";
  const TwoSides cases[] = {
      {"equal rows", "INSERT INTO t VALUES(1,'x'),(2,NULL)", "INSERT INTO t VALUES(1,'x'),(2,NULL)", "same"},
      {"a text differs", "INSERT INTO t VALUES(1,'x'),(2,'y')", "INSERT INTO t VALUES(1,'x'),(2,'z')", "different"},
      {"the first has a row more", "INSERT INTO t VALUES(1,'x'),(2,'y')", "INSERT INTO t VALUES(1,'x')", "different"},
      {"the second has a row more", "INSERT INTO t VALUES(1,'x')", "INSERT INTO t VALUES(1,'x'),(2,'y')", "different"},
      {"an integer against its text", "INSERT INTO t VALUES(5,'x')", "INSERT INTO t VALUES('5','x')", "different"},
      {"a blob against a null", "INSERT INTO t VALUES(x'00',1)", "INSERT INTO t VALUES(NULL,1)", "same"},
      {"two texts repaired alike", "INSERT INTO t VALUES(CAST(x'41ff42' AS TEXT),1)",
       "INSERT INTO t VALUES(CAST(x'41fe42' AS TEXT),1)", "same"},
      {"a large integer against its decimal text", "INSERT INTO t VALUES(9007199254740993,1)",
       "INSERT INTO t VALUES('9007199254740993',1)", "same"},
      {"a null against an empty text", "INSERT INTO t VALUES(NULL,1)", "INSERT INTO t VALUES('',1)", "different"},
      {"a REAL in the first, after a difference", "INSERT INTO t VALUES(1,'x'),(2,2.5)",
       "INSERT INTO t VALUES(9,'x'),(2,2)", "STORAGE_ERROR"},
      {"a REAL in the second's extra row", "INSERT INTO t VALUES(1,'x')", "INSERT INTO t VALUES(1,'x'),(2,2.5)",
       "STORAGE_ERROR"},
  };
  for (const TwoSides& c : cases) {
    SCOPED_TRACE(c.what);
    Connection a = memory_db(std::string(kTable) + c.first);
    Connection b = memory_db(std::string(kTable) + c.second);
    for (const char* sql : {"SELECT * FROM t ORDER BY rowid", "SELECT a, b AS a FROM t ORDER BY rowid"}) {
      SCOPED_TRACE(sql);
      const Answers answers = compare_both_ways(a, b, sql);
      EXPECT_EQ(answers.side_by_side, answers.reference);
      if (std::string_view(sql).find(" AS a") == std::string_view::npos) {
        EXPECT_EQ(answers.side_by_side, c.expected);
      }
    }
  }
}

// The rows' keys come from each side's own columns: their order does not matter, their names do,
// and two empty results are equal whatever their columns; a query one side cannot run answers
// that side's failure, the first side's first.
TEST(SameJsonRows, KeysAndFailuresOfEachSide) {
  const TwoSides cases[] = {
      {"columns in another order", "CREATE TABLE t(a,b); INSERT INTO t VALUES(1,2)",
       "CREATE TABLE t(b,a); INSERT INTO t VALUES(2,1)", "same"},
      {"another column name", "CREATE TABLE t(a,b); INSERT INTO t VALUES(1,2)",
       "CREATE TABLE t(a,c); INSERT INTO t VALUES(1,2)", "different"},
      {"both empty, other columns", "CREATE TABLE t(a,b)", "CREATE TABLE t(c)", "same"},
      {"a column more", "CREATE TABLE t(a); INSERT INTO t VALUES(1)",
       "CREATE TABLE t(a,b); INSERT INTO t VALUES(1,NULL)", "different"},
      {"no table on the second", "CREATE TABLE t(a); INSERT INTO t VALUES(1)", "SELECT 1", ""},
      {"no table on the first", "SELECT 1", "CREATE TABLE t(a); INSERT INTO t VALUES(1)", ""},
      {"a REAL on the first, no table on the second", "CREATE TABLE t(a); INSERT INTO t VALUES(1.5)", "SELECT 1",
       "STORAGE_ERROR"},
  };
  for (const TwoSides& c : cases) {
    SCOPED_TRACE(c.what);
    Connection a = memory_db(c.first);
    Connection b = memory_db(c.second);
    const Answers answers = compare_both_ways(a, b, "SELECT * FROM t ORDER BY rowid");
    EXPECT_EQ(answers.side_by_side, answers.reference);
    if (*c.expected != '\0') {
      EXPECT_EQ(answers.side_by_side, c.expected);
    }
  }
}

}  // namespace
}  // namespace quillance::core
