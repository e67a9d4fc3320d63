#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_test_support.hpp"
#include "masterdata/csv_import.hpp"

namespace quillance::masterdata::import_rows_test {
namespace {

using namespace masterdata::testing;
using Errors = std::vector<std::string>;

constexpr auto Clients = ImportEntity::Clients;
constexpr auto Items = ImportEntity::CatalogItems;

core::Result<std::vector<ImportRow>> read(ImportEntity entity, const std::string& csv) {
  return read_import_rows(entity, csv, seeded_rates());
}

std::string file(ImportEntity entity, std::initializer_list<std::string> rows) {
  std::string out = header_line(entity) + "\r\n";
  for (const auto& r : rows) out += r + "\r\n";
  return out;
}

TEST(ImportRows, FileLevelRefusals) {
  struct Case {
    ImportEntity entity;
    std::string csv;
    const char* code;
  };
  const std::string client_row = row_of(Clients);
  const Case cases[] = {
      // Only the byte-order mark: no first line.
      {Clients, "\xEF\xBB\xBF", "INVALID_CSV"},
      // A header alone, with or without its line end, has no data record.
      {Clients, header_line(Clients), "EMPTY_IMPORT"},
      {Clients, "\xEF\xBB\xBF" + header_line(Clients) + "\r\n", "EMPTY_IMPORT"},
      // The byte-order mark is dropped once: a second one sticks to the first column name.
      {Clients, "\xEF\xBB\xBF\xEF\xBB\xBF" + header_line(Clients) + "\r\n" + client_row, "INVALID_CSV_HEADERS"},
      // Bad quoting in any data record refuses the whole file, before the header is looked at.
      {Clients, "nonsense\r\nC1;\"a\"b", "INVALID_CSV"},
      // Names compare exactly: case matters.
      {Clients, "Code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active\r\n" + client_row, "INVALID_CSV_HEADERS"},
      // A missing column, a column named twice, an extra column.
      {Clients, "code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes\r\n" + client_row, "INVALID_CSV_HEADERS"},
      {Clients, "code;code;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active\r\n" + client_row, "INVALID_CSV_HEADERS"},
      {Clients, header_line(Clients) + ";extra\r\n" + client_row, "INVALID_CSV_HEADERS"},
      // The other entity's header.
      {Clients, header_line(Items) + "\r\n" + row_of(Items), "INVALID_CSV_HEADERS"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(read(c.entity, c.csv)), c.code) << c.csv;
}

TEST(ImportRows, HeaderInAnyOrderWithBlanksFilesCellsUnderTheTemplateNames) {
  // Comma-separated, columns shuffled, blanks around names: the cells still land under their
  // template names, and a cell error names the header cell as it was written.
  const std::string csv =
      " name ,reference,type,description,unit,price_ht,tax_percent,discount_percent,active,notes\n"
      "\"Stylo, bleu\",P-1,product,,u,\"7,5\",20,0,1,\n"
      "\"Tab\there\",P-2,service,,h,1,0,0,0,";
  auto rows = read(Items, csv);
  ASSERT_TRUE(rows) << code_of(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].errors, Errors{});
  EXPECT_EQ((*rows)[0].record,
            json({{"reference", "P-1"}, {"type", "product"}, {"name", "Stylo, bleu"}, {"description", ""}, {"unit", "u"},
                  {"price_cents", 750}, {"tax_bp", 2000}, {"discount_bp", 0}, {"active", 1}, {"notes", ""}}));
  // The tab also fails the name's required-text rule, which refuses control characters.
  EXPECT_EQ((*rows)[1].errors, (Errors{" name : INVALID_INPUT", "name: REQUIRED"}));
  EXPECT_EQ((*rows)[1].record["name"], "Tab\there");
}

TEST(ImportRows, ValueRuleErrorTexts) {
  struct Case {
    ImportEntity entity;
    Cells changes;
    Errors errors;
  };
  const std::string long_text(2001, 'x');
  const Case cases[] = {
      {Clients, {}, {}},
      // Surrounding blanks, also Unicode ones, are trimmed before every rule.
      {Clients, {{"ice", " 001234567000089\u00A0"}, {"active", " 1 "}, {"type", "\u2003company"}}, {}},
      {Clients, {{"ice", "00123456700008"}}, {"ice: INVALID_ICE"}},
      {Clients, {{"ice", "0012345 67000089"}}, {"ice: INVALID_ICE"}},
      {Clients, {{"email", "contact.atlas.ma"}}, {"email: INVALID_EMAIL"}},
      {Clients, {{"email", "contact @atlas.ma"}}, {"email: INVALID_EMAIL"}},
      // An empty type is missing and also not one of the two words.
      {Clients, {{"type", ""}}, {"type: REQUIRED", "type: INVALID_INPUT"}},
      {Clients, {{"type", "Company"}}, {"type: INVALID_INPUT"}},
      {Clients, {{"type", "product"}}, {"type: INVALID_INPUT"}},
      {Clients, {{"code", " "}, {"name", ""}}, {"code: REQUIRED", "name: REQUIRED"}},
      // active is exactly 0 or 1, never empty.
      {Clients, {{"active", "2"}}, {"active: INVALID_INPUT"}},
      {Clients, {{"active", ""}}, {"active: INVALID_INPUT"}},
      {Clients, {{"active", "true"}}, {"active: INVALID_INPUT"}},
      // Control characters of the cell as read: tab, CR (kept by quotes), NEL, DEL; LF is fine.
      {Clients, {{"notes", "a\tb"}}, {"notes: INVALID_INPUT"}},
      {Clients, {{"address", "line 1\r\nline 2"}}, {"address: INVALID_INPUT"}},
      {Clients, {{"contact", "x\u0085"}}, {"contact: INVALID_INPUT"}},
      {Clients, {{"city", "a\x7f"}}, {"city: INVALID_INPUT"}},
      {Clients, {{"address", "line 1\nline 2"}}, {}},
      // Too long: the cell error, and for a required column its REQUIRED error too.
      {Clients, {{"notes", long_text}}, {"notes: INVALID_INPUT"}},
      {Clients, {{"code", long_text}}, {"code: INVALID_INPUT", "code: REQUIRED"}},
      // A trailing tab is trimmed away, but the cell as read held it.
      {Clients, {{"code", "C001\t"}}, {"code: INVALID_INPUT"}},
      // Every rule at once, in the fixed order: cells, active, required, type, ICE, e-mail.
      {Clients,
       {{"notes", "\t"}, {"active", "9"}, {"code", ""}, {"type", "x"}, {"ice", "1"}, {"email", "x"}},
       {"notes: INVALID_INPUT", "active: INVALID_INPUT", "code: REQUIRED", "type: INVALID_INPUT", "ice: INVALID_ICE",
        "email: INVALID_EMAIL"}},

      {Items, {}, {}},
      {Items, {{"price_ht", "7 5"}}, {"price_ht: INVALID_DECIMAL"}},
      {Items, {{"price_ht", "1.234"}}, {"price_ht: INVALID_DECIMAL"}},
      {Items, {{"price_ht", "10000000000.01"}}, {"price_ht: INVALID_DECIMAL"}},
      {Items, {{"tax_percent", "100,01"}}, {"tax_percent: INVALID_DECIMAL"}},
      // Readable, but no active rate of 5 %.
      {Items, {{"tax_percent", "5"}}, {"tax_percent: INVALID_REFERENCE"}},
      {Items, {{"tax_percent", "7,00"}}, {}},
      // Every decimal needs a value, 0 included: the table's defaults do not apply.
      {Items, {{"discount_percent", ""}}, {"discount_percent: INVALID_DECIMAL"}},
      {Items, {{"discount_percent", "100"}}, {}},
      {Items, {{"unit", ""}}, {"unit: REQUIRED"}},
      {Items, {{"type", "Product"}}, {"type: INVALID_INPUT"}},
      {Items, {{"type", ""}}, {"type: REQUIRED", "type: INVALID_INPUT"}},
      {Items, {{"reference", ""}}, {"reference: REQUIRED"}},
      // Every rule at once; the unreadable rate is not looked up.
      {Items,
       {{"notes", "\t"}, {"price_ht", "x"}, {"tax_percent", "x"}, {"discount_percent", "-1"}, {"active", ""},
        {"reference", ""}, {"name", ""}, {"type", ""}, {"unit", ""}},
       {"notes: INVALID_INPUT", "price_ht: INVALID_DECIMAL", "tax_percent: INVALID_DECIMAL",
        "discount_percent: INVALID_DECIMAL", "active: INVALID_INPUT", "reference: REQUIRED", "name: REQUIRED",
        "type: REQUIRED", "type: INVALID_INPUT", "unit: REQUIRED"}},
  };
  for (const auto& c : cases) {
    const std::string row = row_of(c.entity, c.changes);
    auto rows = read(c.entity, file(c.entity, {row}));
    ASSERT_TRUE(rows) << row << " " << code_of(rows);
    ASSERT_EQ(rows->size(), 1u) << row;
    EXPECT_EQ(rows->front().errors, c.errors) << row;
  }
}

TEST(ImportRows, RecordsHoldTheConvertedValuesUnderTheTableColumns) {
  auto clients = read(Clients, file(Clients, {row_of(Clients, {{"country", ""}, {"active", "0"}})}));
  ASSERT_TRUE(clients);
  const json& c = clients->front().record;
  EXPECT_EQ(c.size(), 16u);
  EXPECT_EQ(c["country"], "");  // stays empty: no table default
  EXPECT_EQ(c["active"], 0);
  EXPECT_EQ(c["ice"], "001234567000089");  // a text, leading zeros kept

  auto items = read(Items, file(Items, {row_of(Items, {{"price_ht", "12."}, {"tax_percent", "x"}, {"active", "yes"}})}));
  ASSERT_TRUE(items);
  const json& i = items->front().record;
  // The decimal columns leave their file names behind whether or not they converted.
  EXPECT_EQ(i, json({{"reference", "P-1"}, {"type", "product"}, {"name", "Stylo bleu"}, {"description", ""},
                     {"unit", "u"}, {"price_cents", 1200}, {"discount_bp", 0}, {"active", "yes"}, {"notes", ""}}));
}

TEST(ImportRows, RecordNumbersCountCsvRecordsNotPhysicalLines) {
  auto rows = read(Clients, fixture("clients_multiline.csv"));
  ASSERT_TRUE(rows) << code_of(rows);
  ASSERT_EQ(rows->size(), 4u);
  struct Expect {
    std::int64_t line;
    Errors errors;
  };
  const Expect expected[] = {
      // Its address spans three physical lines with LF only: valid.
      {2, {}},
      // Its name holds doubled quotes and its notes a CR LF: the CR is refused.
      {3, {"notes: INVALID_INPUT"}},
      // An empty line between records is a record of one cell.
      {4, {"INVALID_COLUMN_COUNT"}},
      {5, {"ice: INVALID_ICE", "email: INVALID_EMAIL"}},
  };
  for (std::size_t k = 0; k < rows->size(); ++k) {
    EXPECT_EQ((*rows)[k].line, expected[k].line) << k;
    EXPECT_EQ((*rows)[k].errors, expected[k].errors) << k;
  }
  EXPECT_EQ((*rows)[0].record["address"], "12 rue Ibn Batouta\nQuartier Maarif\nCasablanca");
  EXPECT_EQ((*rows)[1].record["name"], "Karim \"le grand\" Benali");
  EXPECT_EQ((*rows)[2].record, json::object());
}

TEST(ImportRows, OneApostropheBeforeAGuardedCharacterIsTheExportsAndGoes) {
  struct Case {
    const char* cell;
    const char* stored;
    Errors errors;
  };
  const Case cases[] = {
      {"'+212600000000", "+212600000000", {}},
      {"'=SUM(A1)", "=SUM(A1)", {}},
      {"'-5", "-5", {}},
      {"'@home", "@home", {}},
      // Exactly one: a stored apostrophe before a guarded character was itself guarded.
      {"''=x", "'=x", {}},
      {"'''-x", "''-x", {}},
      // Not before anything else, and not when it stands alone.
      {"'abc", "'abc", {}},
      {"'", "'", {}},
      {"' =x", "' =x", {}},
      // A guarded tab or CR is unguarded, and then refused as the control character it is (the
      // value keeps what trimming leaves).
      {"'\tx", "x", {"phone: INVALID_INPUT"}},
      {"'\rx", "x", {"phone: INVALID_INPUT"}},
  };
  for (const auto& c : cases) {
    auto rows = read(Clients, file(Clients, {row_of(Clients, {{"phone", c.cell}})}));
    ASSERT_TRUE(rows) << c.cell;
    EXPECT_EQ(rows->front().record["phone"], c.stored) << c.cell;
    EXPECT_EQ(rows->front().errors, c.errors) << c.cell;
  }
}

TEST(ImportRows, DecimalReading) {
  struct Case {
    const char* text;
    std::int64_t max;
    std::optional<std::int64_t> value;
  };
  constexpr std::int64_t kPrice = 1'000'000'000'000, kRate = 10'000;
  const Case cases[] = {
      {"7", kPrice, 700},
      {"7,5", kPrice, 750},  // a comma reads like a point
      {"1.5", kPrice, 150},
      {"1.05", kPrice, 105},
      {"12.", kPrice, 1200},  // an empty fraction is .00
      {"0", kPrice, 0},
      {"10000000000", kPrice, kPrice},  // the largest price
      {"10000000000.01", kPrice, std::nullopt},
      {"000000000000000000000000001", kPrice, 100},  // leading zeros are no overflow
      {"99999999999999999999", kPrice, std::nullopt},
      {"9223372036854775807", kPrice, std::nullopt},
      {"20", kRate, 2000},
      {"100", kRate, 10000},
      {"100,01", kRate, std::nullopt},
      {"", kPrice, std::nullopt},
      {".5", kPrice, std::nullopt},
      {"1.234", kPrice, std::nullopt},
      {"1,000.00", kPrice, std::nullopt},  // no thousands separator
      {"1.2.3", kPrice, std::nullopt},
      {"7 5", kPrice, std::nullopt},
      {"-1", kPrice, std::nullopt},
      {"+1", kPrice, std::nullopt},
      {"1e3", kPrice, std::nullopt},
      {"1.x", kPrice, std::nullopt},
      {"\xD9\xA1", kPrice, std::nullopt},  // an Arabic-Indic one
  };
  for (const auto& c : cases) EXPECT_EQ(parse_import_decimal(c.text, c.max), c.value) << c.text;
}

TEST(ImportRows, AFailingRateLookupEndsTheImport) {
  TaxRateCheck failing = [](std::int64_t) -> core::Result<bool> { return core::fail("STORAGE_ERROR"); };
  auto rows = read_import_rows(Items, file(Items, {row_of(Items)}), failing);
  EXPECT_EQ(code_of(rows), "STORAGE_ERROR");
  // A file with no readable rate never asks.
  rows = read_import_rows(Items, file(Items, {row_of(Items, {{"tax_percent", ""}})}), failing);
  EXPECT_EQ(code_of(rows), "OK");
}

}  // namespace
}  // namespace quillance::masterdata::import_rows_test
