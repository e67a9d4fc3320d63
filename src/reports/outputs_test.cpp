// What leaves the program: the CSV file text and the printed page of a report, compared byte for
// byte with the files kept in testdata/ (QUILLANCE_UPDATE_GOLDEN=1 rewrites them; read the
// difference before committing it).
#include <gtest/gtest.h>

#include "output/output.hpp"
#include "reports/reports.hpp"
#include "reports/reports_fixture.hpp"
#include "support/golden.hpp"

namespace quillance::reports {
namespace {

using testing::ReportsFixture;

std::string golden_path(const std::string& name) {
  return std::string(QUILLANCE_SOURCE_DIR) + "/src/reports/testdata/" + name;
}

std::string csv_of(ReportsFixture& f, const json& args) {
  auto r = f.call("reports.csv", args, f.admin);
  EXPECT_TRUE(r) << testing::code_of(r);
  return r ? (*r)["csv"].get<std::string>() : std::string();
}

std::string page_of(ReportsFixture& f, const json& args, const char* operation = "reports.render") {
  auto r = f.call(operation, args, f.admin);
  EXPECT_TRUE(r) << testing::code_of(r);
  return r ? (*r)["html"].get<std::string>() : std::string();
}

TEST(ReportCsv, GoldenFilesOfTheInvoicesAndProducts) {
  ReportsFixture f;
  const std::string invoices = csv_of(f, {{"report", "invoices"}});
  ASSERT_TRUE(invoices.starts_with("\xEF\xBB\xBFid;number;date;due_date;client;status;net_mad;tax_mad;total_mad;"
                                   "credited_mad;paid_mad;balance_mad;days_overdue\r\n"));
  EXPECT_TRUE(invoices.ends_with("\r\n"));
  // The client named like a formula is guarded, its quotes doubled.
  EXPECT_NE(invoices.find("\"'=Beta \"\"Co\"\"\""), std::string::npos) << invoices;
  quillance::testing::expect_golden(golden_path("invoices.csv"), invoices);
  quillance::testing::expect_golden(golden_path("products.csv"), csv_of(f, {{"report", "products"}}));
  quillance::testing::expect_golden(golden_path("vat.csv"), csv_of(f, {{"report", "vat"}}));
}

TEST(ReportCsv, AnEmptyResultIsTheHeaderLineAlone) {
  ReportsFixture f;
  EXPECT_EQ(csv_of(f, {{"report", "methods"}, {"date_end", "1990-01-01"}}),
            "\xEF\xBB\xBFmethod;payment_count;amount_mad\r\n");
}

TEST(ReportCsv, FieldTextsAndTheFormulaGuard) {
  // One row written by hand, each column showing one rule of the file.
  const json report = {
      {"columns", {"description", "unit", "net_cents", "tax_bp", "quantity_milli", "days_overdue", "reference",
                   "client", "status", "category"}},
      {"rows",
       {{{"description", "Plan \"A\""},
         {"unit", "\tu"},
         {"net_cents", -1250},
         {"tax_bp", 550},
         {"quantity_milli", 1},
         {"days_overdue", 0},
         {"reference", "@ref"},
         {"client", "+212 600"},
         {"status", nullptr},
         {"category", "-x"}},
        {{"net_cents", "-9223372036854775808"}, {"tax_bp", "12x"}, {"quantity_milli", -1500}, {"client", "\rcr"}}}}};
  auto csv = report_to_csv(report);
  ASSERT_TRUE(csv);
  EXPECT_EQ(*csv,
            "\xEF\xBB\xBF"
            "description;unit;net_mad;tax_percent;quantity;days_overdue;reference;client;status;category\r\n"
            // Amounts are never guarded; a tab is, like a formula sign.
            "\"Plan \"\"A\"\"\";\"'\tu\";\"-12.50\";\"5.50\";\"0.001\";\"0\";\"'@ref\";\"'+212 600\";\"\";\"'-x\"\r\n"
            // The smallest 64-bit amount prints whole; a value that is no integer counts as 0.
            "\"\";\"\";\"-92233720368547758.08\";\"0.00\";\"-1.500\";\"\";\"\";\"'\rcr\";\"\";\"\"\r\n");
  EXPECT_EQ(report_to_csv(json{{"columns", "id"}}).error().code, "INVALID_INPUT");
}

TEST(ReportCsv, EachExportIsRecordedWithItsFilters) {
  ReportsFixture f;
  const std::int64_t before = f.audit_count();
  csv_of(f, {{"report", " vat "}, {"client_id", "c1"}, {"as_of", "1999-01-01"}});
  ASSERT_EQ(f.audit_count(), before + 1);
  const json audit = f.rows("SELECT actor_id,action,entity_type,entity_id,context FROM audit_logs ORDER BY rowid DESC LIMIT 1")[0];
  EXPECT_EQ(audit["action"], "REPORT_CSV_EXPORTED");
  EXPECT_EQ(audit["entity_type"], "report");
  EXPECT_EQ(audit["entity_id"], " vat ");
  EXPECT_EQ(json::parse(audit["context"].get<std::string>()),
            (json{{"filters",
                   {{"as_of", "2027-01-15"}, {"client_id", "c1"}, {"date_end", ""}, {"date_start", ""}, {"status", ""},
                    {"tax_bp", -1}}},
                  {"rows", 2}}));  // Alpha's lines stand at two rates
  // The page and the screen record nothing.
  page_of(f, {{"report", "vat"}});
  f.run({{"report", "vat"}});
  EXPECT_EQ(f.audit_count(), before + 1);
}

TEST(ReportPage, GoldenPagesInFrenchAndArabic) {
  ReportsFixture f;
  f.seed("UPDATE settings SET value=?1 WHERE key='company'",
         {json{{"name", "Atlas & Fils"}, {"city", "Casablanca"}, {"ice", "001234567000089"}, {"footer", "Merci"}}.dump()});
  struct Golden {
    const char* file;
    json args;
  };
  const Golden pages[] = {
      {"invoices-fr.html", {{"report", "invoices"}, {"language", "fr"}}},
      {"invoices-ar.html", {{"report", "invoices"}, {"language", "ar"}}},
      {"turnover-fr.html",
       {{"report", "turnover"}, {"date_start", "2027-01-01"}, {"date_end", "2027-01-31"}, {"tax_bp", 2000}}},
      {"turnover-ar.html",
       {{"report", "turnover"}, {"language", "ar"}, {"client_id", "c2"}, {"status", "validated"}, {"tax_bp", 2000}}},
      {"receipts-empty-fr.html", {{"report", "receipts"}, {"client_id", "gone"}}},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.file);
    quillance::testing::expect_golden(golden_path(p.file), page_of(f, p.args));
  }
  // The print operation gives the same page as the preview.
  EXPECT_EQ(page_of(f, pages[0].args, "reports.print"), page_of(f, pages[0].args));
}

TEST(ReportPage, WhatThePageShows) {
  ReportsFixture f;
  f.seed("UPDATE settings SET value=?1 WHERE key='company'",
         {json{{"name", "Atlas"}, {"footer", "Pied de société"}, {"logo", ""}}.dump()});
  const std::string turnover = page_of(f, {{"report", "turnover"}});
  // The summary in byte order of its keys, only the net total emphasised.
  std::size_t at = 0;
  for (const char* label : {"Avoirs HT", "TVA des avoirs", "Avoirs TTC", "Facturé HT", "TVA facturée", "Facturé TTC",
                            "CA net HT", "TVA nette", "CA net TTC"}) {
    const auto found = turnover.find(std::string("<dt>") + label + "</dt>", at);
    ASSERT_NE(found, std::string::npos) << label;
    at = found;
  }
  EXPECT_EQ(turnover.find("amount-row emphasis"), turnover.rfind("amount-row emphasis"));
  EXPECT_NE(turnover.find("<div class='amount-row emphasis'><dt>CA net TTC</dt><dd><bdi dir='ltr'>441,00 MAD</bdi>"),
            std::string::npos);
  EXPECT_NE(turnover.find("—"), std::string::npos);  // no period: a dash on both sides

  const std::string invoices = page_of(f, {{"report", "invoices"}});
  EXPECT_EQ(invoices.find(">Identifiant<"), std::string::npos);
  EXPECT_NE(invoices.find("<td class='numeric'><bdi dir='ltr'>295,00</bdi></td>"), std::string::npos);
  EXPECT_NE(invoices.find("<td class='date-cell'><bdi dir='ltr'>10/11/2026</bdi></td>"), std::string::npos);
  // One escape for every text, the apostrophe included.
  EXPECT_NE(invoices.find("=Beta &quot;Co&quot;"), std::string::npos);
  EXPECT_NE(invoices.find("Pied de société"), std::string::npos);

  // The commercial settings may take the logo away and give another footer.
  auto commercial = f.rows("SELECT value FROM settings WHERE key='commercial'");
  ASSERT_EQ(commercial.size(), 1u);
  json settings = json::parse(commercial[0]["value"].get<std::string>());
  settings["footer"] = "Pied l'commercial";
  f.seed("UPDATE settings SET value=?1 WHERE key='commercial'", {settings.dump()});
  EXPECT_NE(page_of(f, {{"report", "vat"}}).find("Pied l&#39;commercial"), std::string::npos);

  const std::string arabic = page_of(f, {{"report", "vat"}, {"language", "ar"}, {"tax_bp", 2000}});
  EXPECT_NE(arabic.find("20.00%"), std::string::npos);
  EXPECT_NE(arabic.find("dir='rtl'"), std::string::npos);
  const std::string french = page_of(f, {{"report", "vat"}, {"language", "AR"}, {"tax_bp", 2000}});
  EXPECT_NE(french.find("20,00%"), std::string::npos);
  EXPECT_EQ(page_of(f, {{"report", "vat"}, {"status", "all"}}).find("État:"), std::string::npos);

  const std::string empty = page_of(f, {{"report", "methods"}, {"date_end", "1990-01-01"}});
  EXPECT_NE(empty.find("<dl class='report-summary'></dl>"), std::string::npos);
  EXPECT_NE(empty.find("<tbody></tbody></table><p class='empty-report'>"), std::string::npos);
}

// The web view ignores a page rule's size, so the shell turns the paper only when it reads
// "landscape" in the page's own page rule; a twelve-column report on a portrait line gives its
// amounts 11 mm and its numbers 17 mm, and they spill over their neighbours.
TEST(ReportPage, AReportTooWideForAPortraitLineIsPrintedLandscape) {
  ReportsFixture f;
  struct Case {
    const char* report;
    bool landscape;
  };
  const Case cases[] = {
      // Twelve columns, amounts and days late after the number, dates, client and status.
      {"invoices", true},
      {"outstanding", true},
      {"unpaid", true},
      {"overdue", true},
      // The widest portrait tables: seven or eight columns, each with room for its figures.
      {"receipts", false},
      {"quotations", false},
      {"clients", false},
      {"products", false},
      {"turnover", false},
  };
  for (const auto& c : cases) {
    for (const char* language : {"fr", "ar"}) {
      SCOPED_TRACE(std::string(c.report) + " " + language);
      const std::string page = page_of(f, {{"report", c.report}, {"language", language}}, "reports.print");
      const output::PageLayout layout = output::read_page_layout(page);
      EXPECT_EQ(layout.landscape, c.landscape);
      // Turning the page keeps its margins and its page counter.
      ASSERT_TRUE(layout.margins);
      EXPECT_EQ(*layout.margins, (output::PageMargins{16, 12, 18, 12}));
      ASSERT_TRUE(layout.counter);
      EXPECT_TRUE(layout.counter->has_both_counters());
      // On screen the preview's body is as wide as the printed line.
      EXPECT_NE(page.find(c.landscape ? "max-width: 273mm" : "max-width: 186mm"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quillance::reports
