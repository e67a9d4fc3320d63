// Reading an import file against a real database: the arguments in their order, the byte limit,
// the record limit, and the tax rates as stored. The limits and rates are tested on the file as
// read, before matching, whose outcome the rows of these files (one ICE throughout) would decide.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "import_test_support.hpp"
#include "masterdata/csv_import.hpp"
#include "support/domain_fixture.hpp"

namespace quillance::masterdata::import_parse_test {
namespace {

using masterdata::testing::code_of;
using masterdata::testing::row_of;

std::string client_code(std::size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "C%05zu", i);
  return buf;
}

// The header and `count` valid client rows, each ended by CR LF unless the last is left open.
std::string client_file(std::size_t count, bool final_line_end) {
  std::string out = header_line(ImportEntity::Clients);
  for (std::size_t i = 0; i < count; ++i) out += "\r\n" + row_of(ImportEntity::Clients, {{"code", client_code(i)}});
  if (final_line_end) out += "\r\n";
  return out;
}

json args_of(std::string csv, const char* entity = "clients", const char* policy = "new") {
  return {{"entity", entity}, {"policy", policy}, {"csv", std::move(csv)}};
}

TEST(ImportParse, ArgumentsAreReadInOrder) {
  quillance::testing::DomainFixture f;
  const std::string good = client_file(1, true);
  const std::string too_big(kMaxImportBytes + 1, 'x');
  struct Case {
    json args;
    const char* code;
  };
  const Case cases[] = {
      {json::object(), "INVALID_INPUT"},
      {args_of(good, "users"), "INVALID_INPUT"},
      {args_of(good, "Clients"), "INVALID_INPUT"},
      {{{"entity", "clients"}, {"csv", good}}, "INVALID_INPUT"},
      {args_of(good, "clients", "New"), "INVALID_INPUT"},
      // The policy is read before the file's size is looked at.
      {args_of(too_big, "clients", "merge"), "INVALID_INPUT"},
      {{{"entity", "clients"}, {"policy", "new"}}, "INVALID_INPUT"},
      {{{"entity", "clients"}, {"policy", "new"}, {"csv", 5}}, "INVALID_INPUT"},
      {{{"entity", "clients"}, {"policy", "new"}, {"csv", nullptr}}, "INVALID_INPUT"},
      {args_of(too_big), "IMPORT_LIMIT"},
      {args_of(good, "clients", "ignore"), "OK"},
      {args_of(good, "clients", "update"), "OK"},
      // Bytes that are not UTF-8 never reach a reply.
      {args_of(good + "\xC3", "clients"), "INVALID_INPUT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(parse_import_csv(f.db(), c.args)), c.code) << c.args.dump().substr(0, 200);
  }
}

TEST(ImportParse, TheByteLimitCountsTheByteOrderMark) {
  quillance::testing::DomainFixture f;
  // Rows padded through their notes until the file, mark included, is exactly at the limit.
  std::string csv = std::string(kUtf8Bom) + header_line(ImportEntity::Clients) + "\r\n";
  const std::size_t bare = row_of(ImportEntity::Clients, {{"code", client_code(0)}}).size() + 2;
  std::size_t i = 0;
  while (kMaxImportBytes - csv.size() > bare + 2000) {
    csv += row_of(ImportEntity::Clients, {{"code", client_code(i++)}, {"notes", std::string(1000, 'n')}}) + "\r\n";
  }
  csv += row_of(ImportEntity::Clients,
                {{"code", client_code(i++)}, {"notes", std::string(kMaxImportBytes - csv.size() - bare, 'n')}}) +
         "\r\n";
  ASSERT_EQ(csv.size(), kMaxImportBytes);

  auto at_limit = read_import_file(f.db(), args_of(csv));
  ASSERT_TRUE(at_limit) << code_of(at_limit);
  EXPECT_EQ(at_limit->rows.size(), i);
  EXPECT_TRUE(at_limit->rows.back().errors.empty());
  EXPECT_EQ(code_of(read_import_file(f.db(), args_of(csv + "\n"))), "IMPORT_LIMIT");
}

TEST(ImportParse, TenThousandRowsAreAcceptedNotOneMore) {
  quillance::testing::DomainFixture f;
  for (bool final_line_end : {false, true}) {
    auto at_limit = read_import_file(f.db(), args_of(client_file(10'000, final_line_end)));
    ASSERT_TRUE(at_limit) << code_of(at_limit);
    ASSERT_EQ(at_limit->rows.size(), 10'000u);
    EXPECT_EQ(at_limit->rows.back().line, 10'001);
    EXPECT_TRUE(at_limit->rows.back().errors.empty());
    EXPECT_EQ(at_limit->rows.back().record["code"], "C09999");
    EXPECT_EQ(code_of(read_import_file(f.db(), args_of(client_file(10'001, final_line_end)))), "IMPORT_LIMIT")
        << final_line_end;
  }
}

TEST(ImportParse, TaxRatesMustExistAndBeActive) {
  quillance::testing::DomainFixture f;
  f.seed("INSERT INTO tax_rates(id,label,rate_bp,active) VALUES('t5','5%',500,0)");
  f.seed("UPDATE tax_rates SET active=0 WHERE id='t7'");
  struct Case {
    const char* tax;
    bool refused;
  };
  const Case cases[] = {
      {"20", false},   // seeded and active
      {"20.00", false},
      {"7", true},     // seeded, then deactivated
      {"5", true},     // stored but inactive
      {"12.5", true},  // never stored
      {"0", false},
  };
  std::string csv = header_line(ImportEntity::CatalogItems);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    csv += "\n" + row_of(ImportEntity::CatalogItems,
                         {{"reference", "P" + std::to_string(i)}, {"tax_percent", cases[i].tax}});
  }
  auto parsed = read_import_file(f.db(), args_of(csv, "catalog_items"));
  ASSERT_TRUE(parsed) << code_of(parsed);
  ASSERT_EQ(parsed->rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto expected = cases[i].refused ? std::vector<std::string>{"tax_percent: INVALID_REFERENCE"}
                                           : std::vector<std::string>{};
    EXPECT_EQ(parsed->rows[i].errors, expected) << cases[i].tax;
  }
}

}  // namespace
}  // namespace quillance::masterdata::import_parse_test
