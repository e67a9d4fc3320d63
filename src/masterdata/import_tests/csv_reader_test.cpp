#include "masterdata/csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillance::masterdata::csv_reader_test {
namespace {

using Cells = std::vector<std::vector<std::string>>;

Cells cells_of(const CsvRecords& read) {
  Cells out;
  for (const auto& r : read.records) out.push_back(r.cells);
  return out;
}

std::string code_of(const core::Result<CsvRecords>& r) { return r ? "OK" : r.error().code; }

TEST(CsvReader, ReadsCellsAndRecords) {
  struct Case {
    const char* text;
    char separator;
    Cells cells;
  };
  const Case cases[] = {
      // A ";" anywhere on the first line chooses it, even inside quotes or after commas.
      {"a,b;c\nd", ';', {{"a,b", "c"}, {"d"}}},
      {"\"a;b\"\n1,2", ';', {{"a;b"}, {"1,2"}}},
      // Commas only: ",".
      {"a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      // The first line ends at the first LF: a ";" after a lone CR still counts.
      {"a,b\rc;d", ';', {{"a,b"}, {"c", "d"}}},
      // A ";" past the first LF does not.
      {"a,b\nc;d", ',', {{"a", "b"}, {"c;d"}}},
      // LF, CR LF and a lone CR each end one record; a final line end adds nothing.
      {"a\nb\r\nc\rd\n", ',', {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a\r\n", ',', {{"a"}}},
      // CR CR is two line ends: an empty record between them.
      {"a\r\rb", ',', {{"a"}, {""}, {"b"}}},
      // Empty cells count, the last one too; an empty line inside the text is a record.
      {"a;;\n\n;b", ';', {{"a", "", ""}, {""}, {"", "b"}}},
      // Quoted cells keep separators, doubled quotes and line breaks as they are.
      {"\"a;b\";\"say \"\"hi\"\"\";\"x\r\ny\rz\"\n2", ';', {{"a;b", "say \"hi\"", "x\r\ny\rz"}, {"2"}}},
      // An empty quoted cell, and a quoted cell at the very end without a line end.
      {"\"\";\"\"", ';', {{"", ""}}},
      // Blanks around an unquoted cell belong to it (they are trimmed later, not here).
      {" a ; b ", ';', {{" a ", " b "}}},
      // A byte-order mark is not the reader's business: it stays in the first cell.
      {"\xEF\xBB\xBF" "a", ',', {{"\xEF\xBB\xBF" "a"}}},
  };
  for (const auto& c : cases) {
    auto read = parse_csv_records(c.text, 16);
    ASSERT_TRUE(read) << c.text << " " << code_of(read);
    EXPECT_EQ(read->separator, c.separator) << c.text;
    EXPECT_EQ(cells_of(*read), c.cells) << c.text;
  }
}

TEST(CsvReader, RefusesBadQuotingAnywhereInTheFile) {
  struct Case {
    const char* text;
  };
  const Case cases[] = {
      {""},                        // no first line at all
      {"a\"b;c"},                  // a quote inside an unquoted cell
      {" \"a\";b"},                // a quote after leading blanks
      {"\"a\"b;c"},                // a letter right after the closing quote
      {"\"a\" ;c"},                // even a blank
      {"\"a\"\"\";\"b\"\"c\"\"\"x"},  // the same after a doubled quote closes the cell
      {"h\n\"open;cell\n"},        // a quoted cell still open at the end of the text
      {"h\n\""},                   // a lone quote at the end
      {"h;h\n1;2\n3;4\n5;\"6\"\"\n"},  // the doubled quote leaves the cell open to the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(parse_csv_records(c.text, 16)), "INVALID_CSV") << c.text;
  }
}

std::string lines(std::size_t count, bool final_line_end) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += "\r\n";
    out += "c" + std::to_string(i) + ";x";
  }
  if (final_line_end) out += "\r\n";
  return out;
}

TEST(CsvReader, AcceptsTheHeaderAndTenThousandRecordsNotOneMore) {
  for (bool final_line_end : {false, true}) {
    auto at_limit = parse_csv_records(lines(kMaxImportRecords, final_line_end), 16);
    ASSERT_TRUE(at_limit) << final_line_end;
    EXPECT_EQ(at_limit->records.size(), kMaxImportRecords);
    EXPECT_EQ(at_limit->records.back().cells, (std::vector<std::string>{"c10000", "x"}));
    EXPECT_EQ(code_of(parse_csv_records(lines(kMaxImportRecords + 1, final_line_end), 16)), "IMPORT_LIMIT")
        << final_line_end;
  }
  // The limit stops the reading: a quoting fault further on is never reached.
  EXPECT_EQ(code_of(parse_csv_records(lines(kMaxImportRecords + 1, true) + "\"bad\"x", 16)), "IMPORT_LIMIT");
  // Before the limit, the fault is found first.
  EXPECT_EQ(code_of(parse_csv_records("a\"\n" + lines(kMaxImportRecords + 1, true), 16)), "INVALID_CSV");
}

TEST(CsvReader, KeepsOnlyTheFirstCellsButCountsThemAll) {
  const std::string many(1'000'000, ';');
  auto read = parse_csv_records("a;b\n" + many + "\nc;d", 2);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->records.size(), 3u);
  EXPECT_EQ(read->records[1].cell_count, 1'000'001u);
  EXPECT_EQ(read->records[1].cells.size(), 2u);
  EXPECT_EQ(read->records[2].cells, (std::vector<std::string>{"c", "d"}));
}

}  // namespace
}  // namespace quillance::masterdata::csv_reader_test
