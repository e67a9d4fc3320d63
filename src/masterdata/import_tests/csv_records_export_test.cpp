// The CSV export of clients and catalogue items and the import templates, through the gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import_test_support.hpp"
#include "masterdata/csv_format.hpp"
#include "masterdata/csv_import.hpp"
#include "support/domain_fixture.hpp"

namespace quillance::masterdata::csv_records_export_test {
namespace {

using masterdata::testing::code_of;
using masterdata::testing::fixture;

// The three bytes of the UTF-8 byte-order mark. The expected templates below start with it, so a
// template that lost its mark would fail the comparison.
constexpr const char* kBom = "\xEF\xBB\xBF";

// The viewer may see both entities and export them but holds no manage permission, which is why
// the template test signs in a second user and uses this one for the refusal.
struct ExportFixture : ::testing::Test {
  // Must stay above viewer: members are initialised in the order they are declared, and viewer's
  // initialiser already calls f.
  quillance::testing::DomainFixture f;
  std::string viewer = f.sign_in_with({"clients.view", "catalog.view", "documents.export"});

  // Columns not named in the insert take the table's defaults. Rows go in by plain SQL rather than
  // through records.save.
  void client(const std::string& id, const std::string& code, const std::string& name, std::int64_t active = 1,
              const std::string& phone = "", const std::string& notes = "") {
    f.seed("INSERT INTO clients(id,code,type,name,phone,notes,active) VALUES(?1,?2,'company',?3,?4,?5,?6)",
           {id, code, name, phone, notes, active});
  }
  // Price is in cents, tax and discount in hundredths of a percent: 950 is 9.50 and 2000 is 20.00
  // %. The description comes last here but fourth in the statement, so the bound list below
  // reorders the arguments.
  void item(const std::string& id, const std::string& reference, const std::string& name, std::int64_t price,
            std::int64_t tax, std::int64_t discount, const std::string& description = "") {
    f.seed("INSERT INTO catalog_items(id,reference,type,name,description,price_cents,tax_bp,discount_bp) "
           "VALUES(?1,?2,'product',?3,?4,?5,?6,?7)",
           {id, reference, name, description, price, tax, discount});
  }
  core::Result<json> export_csv(const json& args) { return f.call("records.csv", args, viewer); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a refusal
  // the caller goes on with an empty text.
  std::string csv_of(const json& args) {
    auto r = export_csv(args);
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["csv"].get<std::string>() : std::string();
  }
  // The first cell of every data line: the codes or references, in the order written.
  std::vector<std::string> keys_of(const json& args) {
    // The export is read back through the import's own reader, so the keys come from parsed cells
    // and not from a search in the text. An entity word other than "clients" is read as catalogue
    // items.
    auto rows = read_import_rows(args["entity"] == "clients" ? ImportEntity::Clients : ImportEntity::CatalogItems,
                                 csv_of(args), masterdata::testing::seeded_rates());
    std::vector<std::string> out;
    if (!rows && rows.error().code == "EMPTY_IMPORT") return {};  // the header alone
    // Another reading error becomes a single key in parentheses, so the comparison fails and shows
    // the code instead of passing for an empty result.
    if (!rows) return {"(" + rows.error().code + ")"};
    // A client's record has "code" and an item's has "reference"; the nested default picks
    // whichever is there.
    for (const auto& row : *rows) out.push_back(row.record.value("code", row.record.value("reference", "")));
    return out;
  }
};

TEST_F(ExportFixture, TemplatesAreTheMarkTheHeaderAndOneLineEnd) {
  const std::string manager = f.sign_in_with({"clients.manage", "catalog.manage"});
  const auto before = f.audit_count();
  auto clients = f.call("imports.template", {{"entity", "clients"}}, manager);
  ASSERT_TRUE(clients) << code_of(clients);
  // The whole reply is compared, so an extra key beside "csv" would fail too.
  EXPECT_EQ(*clients, json({{"csv", std::string(kBom) +
                                        "code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;"
                                        "phone;mobile;notes;active\r\n"}}));
  auto items = f.call("imports.template", {{"entity", "catalog_items"}}, manager);
  ASSERT_TRUE(items) << code_of(items);
  EXPECT_EQ(*items, json({{"csv", std::string(kBom) +
                                      "reference;type;name;description;unit;price_ht;tax_percent;discount_percent;"
                                      "active;notes\r\n"}}));
  // Unlike an export, handing out a template leaves no audit record.
  EXPECT_EQ(f.audit_count(), before);
  // The template is the import's: viewing is not enough.
  EXPECT_EQ(code_of(f.call("imports.template", {{"entity", "clients"}}, viewer)), "FORBIDDEN");
}

TEST_F(ExportFixture, ClientsExportAsTheImportReadsThem) {
  // This client combines a line break inside a cell, a formula holding quotes and a phone that
  // starts with "+", so quoting and guarding meet in one row.
  f.seed("INSERT INTO clients(id,code,type,name,ice,address,country,email,phone,notes,active) "
         "VALUES('c1','C001','company','Atlas SARL','001234567000089',?1,'Maroc','contact@atlas.ma',"
         "'+212522000000',?2,1)",
         {std::string("Line 1\nLine 2"), std::string("=HYPERLINK(\"x\")")});
  // In SQL a doubled quote stands for one, so the notes stored are '=kept with a single leading
  // apostrophe.
  f.seed("INSERT INTO clients(id,code,type,name,country,notes,active) "
         "VALUES('c2','C002','individual','Karim \"le grand\" Benali','','''=kept',0)");
  const auto before = f.audit_count();
  EXPECT_EQ(csv_of({{"entity", "clients"}}), fixture("clients_export.csv"));
  // The gateway's audit record follows a successful export.
  EXPECT_EQ(f.audit_count(), before + 1);
  // The highest rowid is the newest record. Its context is parsed before comparing, so key order
  // does not matter; filters left out of the call are recorded as null.
  auto audit = f.rows("SELECT action,entity_type,entity_id,context FROM audit_logs ORDER BY rowid DESC LIMIT 1");
  EXPECT_EQ(audit[0]["action"], "MASTER_CSV_EXPORTED");
  EXPECT_EQ(audit[0]["entity_type"], "clients");
  EXPECT_EQ(json::parse(audit[0]["context"].get<std::string>()), json({{"search", nullptr}, {"status", nullptr}}));
}

TEST_F(ExportFixture, CellsAsWritten) {
  struct Case {
    std::string stored;
    std::string cell;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a;b", "\"a;b\""},
      // Everything a spreadsheet might run gets an apostrophe in front.
      {"=1+1", "\"'=1+1\""},
      {"+212600000000", "\"'+212600000000\""},
      {"-5", "\"'-5\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      // Only at the start.
      {"a=b", "\"a=b\""},
      {" =x", "\" =x\""},
      // A stored apostrophe before such a character is guarded too, so that the import's one
      // removal gives it back; before anything else it stays as it is.
      {"'=x", "\"''=x\""},
      {"''+x", "\"'''+x\""},
      {"'x", "\"'x\""},
      {"'", "\"'\""},
  };
  for (const auto& c : cases) {
    std::string cell;
    // Guarding comes before quoting, so that the apostrophe lands inside the quotes: =1+1 becomes
    // '=1+1 and then "'=1+1".
    append_quoted_cell(cell, guard_formula(c.stored));
    EXPECT_EQ(cell, c.cell) << c.stored;
    // The way back starts from the guarded value, not the quoted cell. '=x is guarded to ''=x and
    // loses one apostrophe again, while 'x is left alone in both directions.
    EXPECT_EQ(unguard_formula(guard_formula(c.stored)), c.stored) << c.stored;
  }
}

TEST_F(ExportFixture, DecimalsAreWrittenWithTwoPlacesAndNoGuard) {
  struct Case {
    std::int64_t price, tax, discount;
    const char* cells;
  };
  const Case cases[] = {
      {5, 700, 0, "\"0.05\";\"7.00\";\"0.00\""},
      {950, 2000, 1050, "\"9.50\";\"20.00\";\"10.50\""},
      {1'000'000'000'000, 10000, 10000, "\"10000000000.00\";\"100.00\";\"100.00\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own reference, P1 to P3, and searches for it, so the export holds just
    // that item.
    const std::string ref = "P" + std::to_string(++n);
    item("i" + ref, ref, "Article", c.price, c.tax, c.discount);
    const std::string csv = csv_of({{"entity", "catalog_items"}, {"search", ref}});
    // The unit "u", the active flag "1" and the empty notes are the table's defaults, since item()
    // does not set them.
    const std::string expected = "\"" + ref + "\";\"product\";\"Article\";\"\";\"u\";" + c.cells + ";\"1\";\"\"\r\n";
    EXPECT_TRUE(csv.ends_with(expected)) << csv;
  }
}

TEST_F(ExportFixture, StatusAndSearchChooseTheRowsInNameOrder) {
  client("c1", "C001", "Zineb Co", 1, "0522111111");
  // The literal is split because "c" is a hexadecimal digit and would otherwise be taken into the
  // escape before it.
  client("c2", "C002", "\xC3\x89" "cole Atlas", 1);  // "École Atlas"
  client("c3", "C003", "Atlas", 0);
  client("c4", "C004", "atlas minuscule", 1);
  item("i1", "REF-1", "Stylo", 100, 2000, 0, "Encre bleue");
  item("i2", "REF-2", "Cahier", 100, 2000, 0);
  using Keys = std::vector<std::string>;
  struct Case {
    json args;
    Keys keys;
  };
  // A status text that is none of "all", "1" and "0", such as "active", matches no row instead of
  // being refused.
  const Case cases[] = {
      // Byte order of names: upper-case ASCII, then lower-case, then non-ASCII.
      {{{"entity", "clients"}}, {"C003", "C001", "C004", "C002"}},
      {{{"entity", "clients"}, {"status", "all"}}, {"C003", "C001", "C004", "C002"}},
      {{{"entity", "clients"}, {"status", "1"}}, {"C001", "C004", "C002"}},
      {{{"entity", "clients"}, {"status", "0"}}, {"C003"}},
      {{{"entity", "clients"}, {"status", "active"}}, {}},
      // Letter case does not matter on either side, beyond ASCII too.
      {{{"entity", "clients"}, {"search", "ATLAS"}}, {"C003", "C004", "C002"}},
      {{{"entity", "clients"}, {"search", "\xC3\xA9" "cole"}}, {"C002"}},            // "école"
      {{{"entity", "clients"}, {"search", "\xC3\x89" "COLE"}}, {"C002"}},            // "ÉCOLE"
      {{{"entity", "clients"}, {"search", "  c00"}, {"status", "0"}}, {"C003"}},     // trimmed; the code is searched
      {{{"entity", "clients"}, {"search", "0522111"}}, {"C001"}},                    // and the phone
      {{{"entity", "clients"}, {"search", "nobody"}}, {}},
      {{{"entity", "catalog_items"}, {"search", "ENCRE"}}, {"REF-1"}},               // the description
      {{{"entity", "catalog_items"}, {"search", "ref-2"}}, {"REF-2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.args), c.keys) << c.args.dump();

  // Nothing found is still a file: the mark and the header.
  EXPECT_EQ(csv_of({{"entity", "clients"}, {"search", "nobody"}}), template_csv(ImportEntity::Clients));
}

TEST_F(ExportFixture, RefusedArgumentsAndPermissions) {
  // Taken before the two sign-ins below, so the final comparison also requires that those add no
  // audit record.
  const auto before = f.audit_count();
  EXPECT_EQ(code_of(export_csv({{"entity", "clients"}, {"search", 5}})), "INVALID_INPUT");
  EXPECT_EQ(code_of(export_csv({{"entity", "clients"}, {"status", std::string(2001, '1')}})), "INVALID_INPUT");
  EXPECT_EQ(code_of(export_csv({{"entity", "users"}})), "INVALID_INPUT");
  // Export needs two permissions: this user can view clients but not export, and the next can
  // export but not view clients.
  const std::string no_export = f.sign_in_with({"clients.view"});
  EXPECT_EQ(code_of(f.call("records.csv", {{"entity", "clients"}}, no_export)), "FORBIDDEN");
  const std::string items_only = f.sign_in_with({"catalog.view", "documents.export"});
  EXPECT_EQ(code_of(f.call("records.csv", {{"entity", "clients"}}, items_only)), "FORBIDDEN");
  EXPECT_EQ(f.audit_count(), before);
}

TEST_F(ExportFixture, MoreThanTenThousandRowsAreRefusedWhole) {
  // The recursion starts at 1 and adds a row while i is below 10000, so it ends with exactly
  // 10,000 clients.
  f.seed("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
         "INSERT INTO clients(id,code,type,name) SELECT 'id'||i,'C'||i,'company','Client '||i FROM n");
  auto all = export_csv({{"entity", "clients"}});
  ASSERT_TRUE(all) << code_of(all);
  const std::string& csv = (*all)["csv"].get_ref<const std::string&>();
  // No seeded value holds a line feed, so counting them counts lines: the header and 10,000
  // records.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 10'001);

  // The 10,001st row, which turns the same call into a refusal.
  client("c-extra", "EXTRA", "One too many");
  const auto before = f.audit_count();
  EXPECT_EQ(code_of(export_csv({{"entity", "clients"}})), "EXPORT_LIMIT");
  EXPECT_EQ(f.audit_count(), before);
  // A search that leaves 10,000 or fewer is fine again.
  EXPECT_TRUE(export_csv({{"entity", "clients"}, {"search", "too many"}}));
}

TEST_F(ExportFixture, AnExportedFileImportsBackToTheSameValues) {
  // The fields cover what the file format has to carry: quotes, a separator, a line break, the
  // leading characters "-", "+" and "@", and a stored apostrophe before "=".
  f.seed("INSERT INTO clients(id,code,type,name,ice,if_number,rc,cnss,address,city,country,contact,email,phone,"
         "mobile,notes,active) VALUES('c1','C-1','individual',?1,'001234567000089','IF 1','RC 2','CN 3',?2,"
         "'F\xC3\xA8s','','-Karim-','a@b','+212600000000','@mobile',?3,0)",
         {std::string("Nom \"cit\xC3\xA9\"; deux"), std::string("Line 1\nLine 2"), std::string("'=kept")});
  item("i1", "=REF", "Article", 5, 700, 0, "+plus");
  for (const char* entity : {"clients", "catalog_items"}) {
    const auto kind = std::string(entity) == "clients" ? ImportEntity::Clients : ImportEntity::CatalogItems;
    auto rows = read_import_rows(kind, csv_of({{"entity", entity}}), masterdata::testing::seeded_rates());
    ASSERT_TRUE(rows) << entity << " " << code_of(rows);
    // Must be an ASSERT, because front() below needs a row to exist.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().errors, std::vector<std::string>{}) << entity;
    json stored = f.rows(kind == ImportEntity::Clients ? "SELECT * FROM clients" : "SELECT * FROM catalog_items")[0];
    // The file has no cells for these three columns. The rest of the stored row is compared whole,
    // so a table column that the export or the import leaves out makes the test fail.
    for (const char* drop : {"id", "created_at", "updated_at"}) stored.erase(drop);
    EXPECT_EQ(rows->front().record, stored) << entity;
  }
}

}  // namespace
}  // namespace quillance::masterdata::csv_records_export_test
