// Random and mutated texts through the reader and the row checks (fixed seeds, so a failure
// repeats). Meant to run under the address and undefined-behaviour sanitizers as well: the
// checks here are the invariants, the sanitizers catch what a crash would not show.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "import_test_support.hpp"
#include "masterdata/csv_import.hpp"
#include "masterdata/csv_reader.hpp"

namespace quillance::masterdata::csv_fuzz_test {
namespace {

using namespace masterdata::testing;

// Bytes that matter to the reader and the rules, a few letters, and pieces of UTF-8.
constexpr std::string_view kAlphabet = ";,\"\r\n \t'=+-@.0123456789abcC\xC3\xA9\xC2\x85\xEF\xBB\xBF";

std::string random_text(std::mt19937_64& rng, std::size_t max_len) {
  std::uniform_int_distribution<std::size_t> len(0, max_len);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string out(len(rng), ' ');
  for (char& c : out) c = kAlphabet[pick(rng)];
  return out;
}

std::string mutate(std::string text, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> times(1, 6);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int k = times(rng); k > 0; --k) {
    std::uniform_int_distribution<std::size_t> at(0, text.size());
    const std::size_t i = at(rng);
    switch (rng() % 5) {
      case 0:  // insert
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(i), kAlphabet[pick(rng)]);
        break;
      case 1:  // delete
        if (i < text.size()) text.erase(i, 1);
        break;
      case 2:  // replace
        if (i < text.size()) text[i] = kAlphabet[pick(rng)];
        break;
      case 3:  // cut the end
        text.resize(i);
        break;
      default:  // repeat a slice
        if (i < text.size()) text.insert(i, text.substr(i, rng() % 40));
        break;
    }
  }
  return text;
}

std::vector<std::string> seeds() {
  return {
      fixture("clients_multiline.csv"),
      header_line(ImportEntity::Clients) + "\r\n" + row_of(ImportEntity::Clients) + "\r\n" +
          row_of(ImportEntity::Clients, {{"notes", "a \"quoted\"\nnote"}, {"phone", "'+212"}}),
      header_line(ImportEntity::CatalogItems) + "\n" + row_of(ImportEntity::CatalogItems) + "\n" +
          row_of(ImportEntity::CatalogItems, {{"price_ht", "7,5"}, {"tax_percent", "100,01"}}),
  };
}

void check_invariants(ImportEntity entity, const std::string& text) {
  const auto columns = template_columns(entity);
  auto read = parse_csv_records(text, columns.size());
  if (!read) {
    const auto& code = read.error().code;
    EXPECT_TRUE(code == "INVALID_CSV" || code == "IMPORT_LIMIT") << code;
  } else {
    EXPECT_FALSE(read->records.empty());
    EXPECT_LE(read->records.size(), kMaxImportRecords);
    for (const auto& r : read->records) {
      EXPECT_LE(r.cells.size(), columns.size());
      EXPECT_EQ(r.cells.size(), std::min(r.cell_count, columns.size()));
    }
  }

  auto rows = read_import_rows(entity, text, rates({0, 2000}));
  if (!rows) {
    const auto& code = rows.error().code;
    EXPECT_TRUE(code == "INVALID_CSV" || code == "IMPORT_LIMIT" || code == "EMPTY_IMPORT" ||
                code == "INVALID_CSV_HEADERS")
        << code;
    return;
  }
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const ImportRow& row = (*rows)[i];
    EXPECT_EQ(row.line, static_cast<std::int64_t>(i) + 2);
    EXPECT_TRUE(row.record.is_object());
    const bool wrong_count = row.errors.size() == 1 && row.errors[0] == "INVALID_COLUMN_COUNT";
    EXPECT_EQ(row.record.empty(), wrong_count);
    // Every record can be written into a reply.
    (void)row.record.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Matching decides every row, against a stored row that shares the seeds' keys and ICE.
  const json stored = json::array({{{"id", "s1"}, {"code", "C001"}, {"reference", "P-1"}, {"ice", "001234567000089"},
                                    {"type", "company"}, {"name", "Atlas SARL"}, {"address", "x"}, {"city", "y"}}});
  for (auto policy : {ImportPolicy::New, ImportPolicy::Ignore, ImportPolicy::Update}) {
    auto decided = *rows;
    match_import_rows(entity, policy, stored, decided);
    for (const auto& row : decided) {
      EXPECT_NE(row.action, ImportAction::Pending);
      EXPECT_EQ(row.action == ImportAction::Error, !row.errors.empty());
      EXPECT_EQ(row.record.contains("id"), row.action != ImportAction::Error);
    }
  }
}

TEST(CsvFuzz, RandomAndMutatedTextsNeverBreakTheReader) {
  std::mt19937_64 rng(20270115);
  const auto starts = seeds();
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    if (round % 4 == 0) text = random_text(rng, 200);
    else text = mutate(starts[static_cast<std::size_t>(round) % starts.size()], rng);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    check_invariants(round % 2 == 0 ? ImportEntity::Clients : ImportEntity::CatalogItems, text);
  }
}

// Whatever cells go out through the export's quoting come back unchanged through the reader.
TEST(CsvFuzz, QuotedCellsReadBackExactly) {
  std::mt19937_64 rng(115);
  std::uniform_int_distribution<int> width(2, 6), height(1, 8);
  for (int round = 0; round < 1500; ++round) {
    // A plain header first, as every import file has: the separator is chosen from the text
    // before the first LF, quoted or not.
    const auto w = static_cast<std::size_t>(width(rng));
    std::vector<std::vector<std::string>> table(1);
    std::string text;
    for (std::size_t c = 0; c < w; ++c) {
      table[0].push_back("h" + std::to_string(c));
      text += (c > 0 ? ";" : "") + table[0].back();
    }
    text += "\r\n";
    table.resize(1 + static_cast<std::size_t>(height(rng)));
    for (auto& record : std::span(table).subspan(1)) {
      for (std::size_t c = 0; c < w; ++c) {
        record.push_back(random_text(rng, 12));
        if (c > 0) text += ';';
        append_quoted_cell(text, record.back());
      }
      text += "\r\n";
    }
    auto read = parse_csv_records(text, 16);
    ASSERT_TRUE(read) << text;
    std::vector<std::vector<std::string>> back;
    for (const auto& r : read->records) back.push_back(r.cells);
    ASSERT_EQ(back, table) << text;
  }
}

}  // namespace
}  // namespace quillance::masterdata::csv_fuzz_test
