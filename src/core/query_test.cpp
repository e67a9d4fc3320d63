/*
 * Runs the query functions against a migrated database, opened afresh by each test, and checks
 * conversion, key order, parameter counts and error codes. Most results are compared as compact
 * JSON dumps, so quoting and key order are checked along with the values. Failure cases are often
 * followed by another query on the same connection, to show that a refused or stopped statement
 * left it working.
 */
#include "core/query.hpp"

#include <gtest/gtest.h>

#include "core/test_support.hpp"
#include "support/migrated_db.hpp"

namespace quillance::core {
namespace {

// The values sit on both sides of the limit for each sign, with the two 64-bit extremes added. In
// the expected dump only the quotes tell a converted text from a number.
TEST(QueryJson, IntegersBeyondTwoToTheFiftyThirdBecomeTexts) {
  auto db = quillance::testing::migrated_db();
  auto r = query_json(db,
                      "SELECT 9007199254740991 AS a, 9007199254740992 AS b, -9007199254740991 AS c, "
                      "-9007199254740992 AS d, 9223372036854775807 AS e, -9223372036854775808 AS f",
                      {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(),
            R"([{"a":9007199254740991,"b":"9007199254740992","c":-9007199254740991,"d":"-9007199254740992",)"
            R"("e":"9223372036854775807","f":"-9223372036854775808"}])");
}

TEST(QueryJson, NullBlobTextAndKeyOrder) {
  auto db = quillance::testing::migrated_db();
  // Column b is selected before a, so the dump shows sorting and not selection order. The bytes 41
  // ff 42 are A, an ill-formed byte and B; only the middle one is replaced.
  auto r = query_json(db, "SELECT 1 AS b, 2 AS a, NULL AS n, x'00' AS bl, 'Société' AS t, CAST(x'41ff42' AS TEXT) AS bad", {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // The literal is split before B because B is a hexadecimal digit and would otherwise be read as
  // part of the \xBD escape.
  EXPECT_EQ(r->dump(), "[{\"a\":2,\"b\":1,\"bad\":\"A\xEF\xBF\xBD" "B\",\"bl\":null,\"n\":null,\"t\":\"Société\"}]");
}

TEST(JsonCell, AStreamedColumnReadsAsQueryJsonConvertsIt) {
  auto db = quillance::testing::migrated_db();
  auto st = db.prepare(
      "SELECT 9007199254740991, 9007199254740992, NULL, x'00', CAST(x'41ff42' AS TEXT), 'Société', 2.5");
  ASSERT_TRUE(st);
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  // One cell serves all the columns, so a value left over from an earlier read would show in a
  // later check.
  JsonCell c;
  ASSERT_TRUE(read_json_cell(*st, 0, c));
  EXPECT_TRUE(c.is_int());
  EXPECT_EQ(c.integer, 9007199254740991);
  ASSERT_TRUE(read_json_cell(*st, 1, c));
  EXPECT_TRUE(c.is_text());
  EXPECT_EQ(c.text, "9007199254740992");
  ASSERT_TRUE(read_json_cell(*st, 2, c));
  EXPECT_TRUE(c.is_null());
  ASSERT_TRUE(read_json_cell(*st, 3, c));
  EXPECT_TRUE(c.is_null()) << "a blob reads as null";
  ASSERT_TRUE(read_json_cell(*st, 4, c));
  EXPECT_EQ(c.text, "A\xEF\xBF\xBD" "B");
  ASSERT_TRUE(read_json_cell(*st, 5, c));
  EXPECT_EQ(c.text, "Société");
  EXPECT_FALSE(read_json_cell(*st, 6, c));
}

TEST(QueryJson, DuplicateColumnNamesKeepTheLaterValue) {
  auto db = quillance::testing::migrated_db();
  // json_row_keys sees (a,0) and (a,1) and keeps the second, hence 2.
  auto r = query_json(db, "SELECT 1 AS a, 2 AS a", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"([{"a":2}])");
}

// avg(1) gives 1.0: a REAL is refused for its type, even when its value is whole.
TEST(QueryJson, RealValuesFailTheWholeQuery) {
  auto db = quillance::testing::migrated_db();
  // The last one meets its real value only on the third row, after two integers were read.
  for (const char* sql : {"SELECT 1.5 AS x", "SELECT avg(1) AS x", "SELECT 1/2.0 AS x",
                          "SELECT column1 AS x FROM (VALUES(1),(2),(2.5))"}) {
    auto r = query_json(db, sql, {});
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(testing::code(r), "STORAGE_ERROR") << sql;
  }
}

TEST(QueryJson, ParameterCountMustMatch) {
  auto db = quillance::testing::migrated_db();
  // The two parameters are added into rate_bp, so the accepted call with 1 and 2 stores 3, the
  // value looked up at the end.
  const char* insert = "INSERT INTO tax_rates(id,label,rate_bp) VALUES('t-x','x',?1 + ?2)";
  // Two parameters are expected; one is too few and three are too many, and both answer the same
  // code.
  EXPECT_EQ(testing::code(query_json(db, insert, {SqlValue{std::int64_t{1}}})), "STORAGE_ERROR");
  EXPECT_EQ(testing::code(query_json(db, insert, {SqlValue{std::int64_t{1}}, SqlValue{std::int64_t{2}}, SqlValue{std::int64_t{3}}})),
            "STORAGE_ERROR");
  // Nothing ran for the refused counts.
  EXPECT_EQ(query_json(db, "SELECT count(*) AS n FROM tax_rates WHERE id='t-x'", {})->dump(), R"([{"n":0}])");
  ASSERT_TRUE(query_json(db, insert, {SqlValue{std::int64_t{1}}, SqlValue{std::int64_t{2}}}));
  // An integer and a null are bound together, covering both kinds of SqlValue in one statement.
  auto rows = query_json(db, "SELECT rate_bp AS x FROM tax_rates WHERE id='t-x' AND (rate_bp=?1 OR ?2 IS NULL) ORDER BY x",
                         {SqlValue{std::int64_t{3}}, SqlValue{SqlNull{}}});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->dump(), R"([{"x":3}])");
}

TEST(QueryJson, FailuresAreMappedAndLeaveTheConnectionUsable) {
  // The migrations seed one tax rate per rate; a second row at 20 % breaks the rate's uniqueness.
  auto db = quillance::testing::migrated_db();
  // This statement fails while being prepared, the next one while running, so both stages are
  // covered, and only the broken uniqueness gets a code of its own.
  EXPECT_EQ(testing::code(query_json(db, "SELEC 1", {})), "STORAGE_ERROR");
  EXPECT_EQ(testing::code(query_json(db, "INSERT INTO tax_rates(id,label,rate_bp) VALUES('t-dup','20 %',?1)",
                                     {SqlValue{std::int64_t{2000}}})),
            "DUPLICATE_REFERENCE");
  auto again = query_json(db, "SELECT rate_bp AS x FROM tax_rates WHERE rate_bp=2000", {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"([{"x":2000}])");
  // A query without rows is a success with an empty array, not a failure.
  EXPECT_EQ(query_json(db, "SELECT rate_bp AS x FROM tax_rates WHERE rate_bp > 10000", {})->dump(), "[]");
}

TEST(ForEachJsonRow, GivesQueryJsonsRowsOneAtATimeAndStopsAtTheCallersFailure) {
  auto db = quillance::testing::migrated_db();
  const char* sql = "SELECT rate_bp, label, 9007199254740992 AS big FROM tax_rates ORDER BY rate_bp";
  json seen = json::array();
  ASSERT_TRUE(for_each_json_row(db, sql, {}, [&](json& row) -> Status {
    seen.push_back(row);
    return {};
  }));
  EXPECT_EQ(seen, *query_json(db, sql, {}));

  int calls = 0;
  auto stopped = for_each_json_row(db, sql, {}, [&](json&) -> Status {
    // The counter rises before the comparison: the first row passes, the second fails, and calls
    // staying at 2 shows that no third row was handed over.
    return ++calls == 2 ? fail("EXPORT_LIMIT") : Status{};
  });
  EXPECT_EQ(testing::code(stopped), "EXPORT_LIMIT");
  EXPECT_EQ(calls, 2);
  // The statement went back to the cache reset: the next reading starts from the first row.
  EXPECT_EQ(query_json(db, sql, {})->size(), 5u);
}

}  // namespace
}  // namespace quillance::core
