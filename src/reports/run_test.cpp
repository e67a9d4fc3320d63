// Every report kind on one small business, alone and under each filter: the rows it lists and
// the sums it gives, computed by hand in reports_fixture.hpp.
#include <gtest/gtest.h>

#include "reports/reports.hpp"
#include "reports/reports_fixture.hpp"

namespace quillance::reports::run_test {
namespace {

using testing::column_of;
using testing::ReportsFixture;
using testing::code_of;

// Runs each report kind through the same operation the application calls and compares the answer
// with hand-computed figures, then covers refused arguments, paging, permissions and the export
// limit. Most tests hold a table of arguments and expected answers and loop over it, with the
// reason of each case shown on failure. In the first table one column identifies the expected
// rows, in order, and the summary lists only the members worth checking. Each test builds its own
// fixture object, whose day is 2027-01-15; lateness and the echoed consultation day depend on that
// date.
struct Case {
  const char* why;
  json args;
  const char* key;  // the column whose values identify the rows
  json rows;
  json summary;  // the members checked
};

TEST(ReportsRun, EachKindUnderEachFilterGivesItsRowsAndSums) {
  ReportsFixture f;
  // The whole turnover nets F1 250.00, F2 100.00, F3 200.00, F4 100.00 and D1 30.00, 680.00 in
  // all, less 300.00 for A1 and A2; the drafts F5 and A3 stay out. In January alone F3, F4 and D1
  // carry 56.00 of tax against 60.00 credited, hence the negative -400. The invoice list does
  // include the draft F5, so its balance is 75.00 + 110.00 + 120.00 + 36.00 = 341.00.
  const Case cases[] = {
      {"turnover: credit notes apart from invoices, the net figures are the difference",
       {{"report", "turnover"}}, "category", {"credit", "invoice"},
       {{"invoiced_net_cents", 68000}, {"invoiced_tax_cents", 12100}, {"invoiced_total_cents", 80100},
        {"credited_net_cents", 30000}, {"credited_tax_cents", 6000}, {"credited_total_cents", 36000},
        {"net_cents", 38000}, {"tax_cents", 6100}, {"total_cents", 44100}}},
      {"turnover of one client: invoices only, so nothing credited",
       {{"report", "turnover"}, {"client_id", "c2"}}, "category", {"invoice"},
       {{"credited_total_cents", 0}, {"net_cents", 20000}, {"total_cents", 23000}}},
      {"a credit note dated in the period lowers the turnover though its invoice lies before it",
       {{"report", "turnover"}, {"date_start", "2027-01-01"}, {"date_end", "2027-01-31"}}, "category",
       {"credit", "invoice"},
       {{"invoiced_net_cents", 33000}, {"credited_net_cents", 30000}, {"net_cents", 3000}, {"tax_cents", -400},
        {"total_cents", 2600}}},
      {"a rate keeps only the lines of that rate", {{"report", "turnover"}, {"tax_bp", 1000}}, "category", {"invoice"},
       {{"net_cents", 15000}, {"tax_cents", 1500}, {"total_cents", 16500}}},
      {"drafts never make turnover", {{"report", "turnover"}, {"status", "draft"}}, "category", json::array(),
       {{"net_cents", 0}, {"credited_total_cents", 0}}},
      {"receipts: newest first, the reversed payment left out", {{"report", "receipts"}}, "id", {"P3", "P1"},
       {{"amount_cents", 22000}}},
      {"receipts by payment date, not invoice date",
       {{"report", "receipts"}, {"date_start", "2027-01-01"}}, "id", {"P3"}, {{"amount_cents", 12000}}},
      {"receipts of invoices having a line at the rate", {{"report", "receipts"}, {"tax_bp", 1000}}, "id", {"P1"},
       {{"amount_cents", 10000}}},
      {"methods: one row per method, reversed payment left out", {{"report", "methods"}}, "method", {"cash", "cheque"},
       {{"amount_cents", 22000}}},
      {"invoices: every status, newest first; the delivery invoice among them", {{"report", "invoices"}}, "id",
       {"F5", "D1", "F4", "F3", "F2", "F1"},
       {{"net_cents", 78000}, {"tax_cents", 14100}, {"total_cents", 92100}, {"credited_cents", 36000},
        {"paid_cents", 22000}, {"balance_cents", 34100}}},
      {"invoices of one client", {{"report", "invoices"}, {"client_id", "c2"}}, "id", {"F4", "F2"},
       {{"total_cents", 23000}, {"balance_cents", 11000}}},
      {"a rate keeps whole invoices having a line of it", {{"report", "invoices"}, {"tax_bp", 1000}}, "id",
       {"F4", "F1"}, {{"total_cents", 40500}, {"net_cents", 35000}}},
      {"status compares the stored status", {{"report", "invoices"}, {"status", "draft"}}, "id", {"F5"},
       {{"balance_cents", 12000}}},
      {"'all' and the empty status are the same", {{"report", "invoices"}, {"status", "all"}}, "id",
       {"F5", "D1", "F4", "F3", "F2", "F1"}, {{"total_cents", 92100}}},
      {"outstanding: validated with a balance", {{"report", "outstanding"}}, "id", {"D1", "F4", "F1"},
       {{"balance_cents", 22100}}},
      {"unpaid: and nothing paid", {{"report", "unpaid"}}, "id", {"D1", "F4"}, {{"balance_cents", 14600}}},
      {"overdue: due before today; due today or without a due date is not late", {{"report", "overdue"}}, "id",
       {"F1"}, {{"balance_cents", 7500}}},
      {"quotations of every status; one without lines has no amounts", {{"report", "quotations"}}, "id",
       {"Q1", "Q2"}, {{"net_cents", 8000}, {"total_cents", 9600}}},
      {"credit notes, drafts included", {{"report", "credits"}}, "id", {"A3", "A1", "A2"},
       {{"net_cents", 35000}, {"total_cents", 41500}}},
      {"draft credit notes only", {{"report", "credits"}, {"status", "draft"}}, "id", {"A3"}, {{"total_cents", 5500}}},
      {"clients: validated invoices grouped, by name", {{"report", "clients"}}, "client_id", {"c2", "c1"},
       {{"total_cents", 80100}, {"credited_cents", 36000}, {"paid_cents", 22000}, {"balance_cents", 22100}}},
      {"products: credit notes count negatively; lines without item group by description",
       {{"report", "products"}}, "description", {"Chaise", "Conseil", "Livraison béton", "Pose"},
       {{"net_cents", 38000}, {"tax_cents", 6100}, {"total_cents", 44100}}},
      {"vat: one row per rate, highest first", {{"report", "vat"}}, "tax_bp", {2000, 1000},
       {{"net_cents", 38000}, {"credited_cents", 36000}}},
      {"vat of one rate", {{"report", "vat"}, {"tax_bp", 2000}}, "tax_bp", {2000},
       {{"net_cents", 23000}, {"tax_cents", 4600}, {"total_cents", 27600}, {"credited_cents", 36000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const json r = f.run(c.args);
    // The arrays are compared element by element, so this checks the sort order as well as the
    // choice of rows.
    EXPECT_EQ(column_of(r, c.key), c.rows);
    // Each expected list fits on one page, so the count of the whole result must equal the rows
    // listed.
    EXPECT_EQ(r["total"], c.rows.size());
    // Only the members named in the case are compared; a summary may hold others without failing
    // here.
    for (const auto& [key, value] : c.summary.items()) EXPECT_EQ(r["summary"][key], value) << key;
  }
}

// Row values that the sums above do not show: derived statuses, days late, product groups.
TEST(ReportsRun, RowsCarryTheirDerivedValues) {
  ReportsFixture f;
  const json invoices = f.run({{"report", "invoices"}});
  // From F5 down to F1. The last three are stored as validated, and the report derives their
  // status from credits, payments and the due date.
  EXPECT_EQ(column_of(invoices, "status"), (json{"draft", "validated", "validated", "credited", "paid", "overdue"}));
  // F1 was due on 2026-12-10, which makes 21 days to the end of December and 15 in January. F3
  // fell due yesterday but is credited in full, so it counts no days.
  EXPECT_EQ(column_of(invoices, "days_overdue"), (json{0, 0, 0, 0, 0, 36}));
  EXPECT_EQ(invoices["rows"][5]["client"], "Alpha SARL");
  // The list is compared whole, so adding, removing or moving a column has to be reflected here.
  EXPECT_EQ(invoices["columns"], (json{"id", "number", "date", "due_date", "client", "status", "net_cents", "tax_cents",
                                       "total_cents", "credited_cents", "paid_cents", "balance_cents", "days_overdue"}));

  const json products = f.run({{"report", "products"}});
  // Only the chair comes from the catalogue; the groups made from descriptions carry empty texts,
  // not nulls.
  EXPECT_EQ(column_of(products, "item_id"), (json{"i1", "", "", ""}));
  EXPECT_EQ(column_of(products, "reference"), (json{"REF-1", "", "", ""}));
  // Chairs: 2 on F1 and 1 on F2, less 1 credited by A2, leave 2000 thousandths; the draft F5 adds
  // nothing. Conseil is sold once and credited once, and its group stays listed at zero.
  EXPECT_EQ(column_of(products, "quantity_milli"), (json{2000, 0, 3000, 3000}));

  const json quotations = f.run({{"report", "quotations"}});
  // Q2 has no lines, so its amount is null rather than zero; a zero would claim that the quotation
  // had been priced.
  EXPECT_TRUE(quotations["rows"][1]["net_cents"].is_null());

  const json receipts = f.run({{"report", "receipts"}});
  EXPECT_EQ(receipts["rows"][0]["operator"], receipts["rows"][1]["operator"]);
  // The number is that of the paid invoice, while the reference belongs to the payment itself.
  EXPECT_EQ(receipts["rows"][0]["number"], "F2");
  EXPECT_EQ(receipts["rows"][0]["reference"], "REF-P3");
}

// The amounts computed per invoice are those of the view every other screen reads.
TEST(ReportsRun, InvoiceAmountsAgreeWithTheInvoiceView) {
  ReportsFixture f;
  // Asks for the largest page so that all invoices arrive in one answer and can be matched with
  // the view by index.
  const json report = f.run({{"report", "invoices"}, {"page_size", 100}});
  // This order has to be the report's own, newest first and then by number, because the rows are
  // compared position by position.
  const json view = f.rows(
      "SELECT id,total_cents,credited_cents,paid_cents,balance_cents FROM invoice_financials ORDER BY date DESC,number");
  // Stops the test when the counts differ; otherwise the loop would index past the end of the
  // shorter list.
  ASSERT_EQ(report["rows"].size(), view.size());
  for (std::size_t i = 0; i < view.size(); ++i) {
    for (const char* key : {"id", "total_cents", "credited_cents", "paid_cents", "balance_cents"}) {
      EXPECT_EQ(report["rows"][i][key], view[i][key]) << view[i]["id"] << " " << key;
    }
  }
}

TEST(ReportsRun, NoMatchingRowGivesEmptyPageAndZeroSums) {
  ReportsFixture f;
  for (const auto& kind : list_report_kinds()) {
    SCOPED_TRACE(kind.get<std::string>());
    // The period lies before every seeded record, so no kind can find a row in it.
    const json r = f.run({{"report", kind}, {"date_start", "1990-01-01"}, {"date_end", "1990-12-31"}});
    EXPECT_EQ(r["total"], 0);
    // An empty result still answers page 1 of 1, not page 1 of 0.
    EXPECT_EQ(r["pages"], 1);
    EXPECT_EQ(r["page"], 1);
    EXPECT_EQ(r["rows"], json::array());
    // An empty summary would let the loop below pass without comparing anything.
    ASSERT_FALSE(r["summary"].empty());
    for (const auto& [key, value] : r["summary"].items()) EXPECT_EQ(value, 0) << key;
  }
  // Net, tax and total, each for invoiced, credited and their difference: all nine are present
  // even when nothing matches.
  EXPECT_EQ(f.run({{"report", "turnover"}, {"date_end", "1990-01-01"}})["summary"].size(), 9u);
}

TEST(ReportsRun, FiltersAreReadInOrderAndEchoed) {
  ReportsFixture f;
  struct Refusal {
    const char* why;
    json args;
    const char* code;
  };
  // Types are checked strictly: 2000.0 is refused although it equals a whole rate, and a text
  // holding digits is not converted. The bounds are tested just outside, at 10001 and -2, since
  // 10000 is 100 % and -1 means no rate.
  const Refusal refusals[] = {
      {"no report", json::object(), "INVALID_INPUT"},
      {"a capital letter", {{"report", "Turnover"}}, "INVALID_INPUT"},
      {"not a text", {{"report", 3}}, "INVALID_INPUT"},
      {"an unknown kind", {{"report", "ventes"}}, "INVALID_INPUT"},
      {"a date that does not exist", {{"report", "invoices"}, {"date_start", "2027-02-30"}}, "INVALID_DATE"},
      {"a period ending before it starts",
       {{"report", "invoices"}, {"date_start", "2027-02-01"}, {"date_end", "2027-01-01"}}, "INVALID_DATE"},
      {"a date of another type", {{"report", "invoices"}, {"date_end", 20270101}}, "INVALID_INPUT"},
      {"a client of another type", {{"report", "invoices"}, {"client_id", json::array()}}, "INVALID_INPUT"},
      {"a rate as a text", {{"report", "vat"}, {"tax_bp", "2000"}}, "INVALID_INPUT"},
      {"a rate as a fraction", {{"report", "vat"}, {"tax_bp", 2000.0}}, "INVALID_INPUT"},
      {"a rate above 100 %", {{"report", "vat"}, {"tax_bp", 10001}}, "INVALID_INPUT"},
      {"a rate below -1", {{"report", "vat"}, {"tax_bp", -2}}, "INVALID_INPUT"},
      {"a rate as a boolean", {{"report", "vat"}, {"tax_bp", true}}, "INVALID_INPUT"},
      // The date is checked before the rate.
      {"two faults: the first answers", {{"report", "vat"}, {"date_start", "x"}, {"tax_bp", "x"}}, "INVALID_DATE"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(code_of(f.call("reports.run", c.args, f.admin)), c.code) << c.why;
  }

  // Spaces around the kind are dropped, an empty rate becomes -1, and a period of a single day is
  // accepted. The caller's as_of has no effect: the reply carries the fixture's own day.
  const json r = f.run({{"report", "  turnover "},
                        {"date_start", "2027-01-15"},
                        {"date_end", "2027-01-15"},
                        {"tax_bp", ""},
                        {"as_of", "2020-01-01"}});
  EXPECT_EQ(r["report"], "turnover");
  // The comparison covers the whole object, so a filter that is missing, added or left without its
  // default fails here.
  EXPECT_EQ(r["filters"], (json{{"as_of", "2027-01-15"},
                                {"client_id", ""},
                                {"date_end", "2027-01-15"},
                                {"date_start", "2027-01-15"},
                                {"status", ""},
                                {"tax_bp", -1}}));
  EXPECT_FALSE(r.contains("page_size"));
  // Zero must survive as a rate of its own and not be taken for an absent filter, which is echoed
  // as -1.
  EXPECT_EQ(f.run({{"report", "vat"}, {"tax_bp", 0}})["filters"]["tax_bp"], 0);
  EXPECT_EQ(f.run({{"report", "vat"}, {"tax_bp", -1}})["total"], 2);
  // The two invoices dated up to the end of 2026 are F1 and F2.
  EXPECT_EQ(f.run({{"report", "invoices"}, {"date_end", "2026-12-31"}})["total"], 2);
}

TEST(ReportsRun, PagingIsClampedNeverRefused) {
  ReportsFixture f;
  // Page and size are kept as JSON so that a case can send a text, a fraction or a number too
  // large for 64 bits.
  struct Paging {
    const char* why;
    json page;
    json page_size;
    std::int64_t answered_page;
    std::int64_t rows;
    std::int64_t pages;
  };
  // Six invoices.
  const Paging cases[] = {
      {"beyond the last page: the last", 7, 4, 2, 2, 2},
      {"page 0", 0, 4, 1, 4, 2},
      {"a negative page", -3, 4, 1, 4, 2},
      {"a page as a text", "2", 4, 1, 4, 2},
      {"size 0 is raised to 1", 6, 0, 6, 1, 6},
      {"size 500 is lowered to 100", 1, 500, 1, 6, 1},
      {"a fractional size: the default", 1, 2.5, 1, 6, 1},
      {"a size as a text: the default", 1, "50", 1, 6, 1},
      {"a size beyond 64 bits: the default", 1, json(std::uint64_t{18'000'000'000'000'000'000u}), 1, 6, 1},
  };
  // With six invoices and a size of 4 there are two pages, so page 7 answers page 2 with the 2
  // rows left. With a size of 1 there are six, and page 6 holds one row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const json r = f.run({{"report", "invoices"}, {"page", c.page}, {"page_size", c.page_size}});
    EXPECT_EQ(r["page"], c.answered_page);
    EXPECT_EQ(r["rows"].size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(r["pages"], c.pages);
    EXPECT_EQ(r["total"], 6);
    // The summary covers the whole result, not the page.
    EXPECT_EQ(r["summary"]["total_cents"], 92100);
  }
  // Pages follow each other without a gap or a repeat.
  json seen = json::array();
  // Three pages of two cover the six invoices exactly; a repeated or skipped row would change the
  // collected list.
  for (int page = 1; page <= 3; ++page) {
    const json r = f.run({{"report", "invoices"}, {"page", page}, {"page_size", 2}});
    for (const json& row : r["rows"]) seen.push_back(row["id"]);
  }
  EXPECT_EQ(seen, (json{"F5", "D1", "F4", "F3", "F2", "F1"}));
}

TEST(ReportsRun, PermissionsOfEachOperation) {
  ReportsFixture f;
  // Three sessions separate the two rights: viewing alone, viewing with export, and export alone,
  // which opens neither the catalogue nor a report.
  const std::string viewer = f.sign_in_with({"reports.view"});
  const std::string exporter = f.sign_in_with({"reports.view", "documents.export"});
  const std::string other = f.sign_in_with({"documents.export"});
  const json args = {{"report", "vat"}};
  struct Access {
    const char* operation;
    // Points at one of the tokens above, which have to outlive the table.
    const std::string* token;
    const char* code;
  };
  const Access cases[] = {
      {"reports.catalog", &viewer, "OK"},     {"reports.run", &viewer, "OK"},
      {"reports.render", &viewer, "OK"},      {"reports.print", &viewer, "FORBIDDEN"},
      {"reports.csv", &viewer, "FORBIDDEN"},  {"reports.print", &exporter, "OK"},
      {"reports.csv", &exporter, "OK"},       {"reports.run", &other, "FORBIDDEN"},
      {"reports.catalog", &other, "FORBIDDEN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(f.call(c.operation, args, *c.token)), c.code) << c.operation;
  }
  // No session at all is answered differently from a session that lacks the right.
  EXPECT_EQ(code_of(f.call("reports.run", args)), "UNAUTHORIZED");
  auto catalog = f.call("reports.catalog", json::object(), viewer);
  ASSERT_TRUE(catalog);
  // Both the names and their order are fixed here, so a new kind has to be added at its place in
  // this list.
  EXPECT_EQ(*catalog, (json{"turnover", "receipts", "outstanding", "invoices", "unpaid", "overdue", "quotations",
                            "credits", "clients", "products", "vat", "methods"}));
}

// An export holds at most 10,000 rows: exactly that many pass, one more is refused before any row
// is read. Quotations without lines are the cheapest rows to make.
TEST(ReportsRun, ExportLimitAtTenThousandAndOneRows) {
  ReportsFixture f;  // already two quotations
  // One transaction around the inserts spares a commit for each of the thousands of rows.
  ASSERT_TRUE(f.db().exec("BEGIN;"));
  // 9,998 new quotations and the seeded Q1 and Q2 make exactly 10,000.
  for (int i = 0; i < 9998; ++i) {
    const std::string id = "q" + std::to_string(i);
    f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
           "VALUES(?1,'quotation',?1,'c1','{}','{}','2026-06-01',?2)",
           {id, f.admin_id});
  }
  ASSERT_TRUE(f.db().exec("COMMIT;"));
  const json args = {{"report", "quotations"}};
  auto csv = f.call("reports.csv", args, f.admin);
  ASSERT_TRUE(csv) << code_of(csv);
  // Calls the runner directly in export mode to count the rows, which the success of the CSV
  // operation alone does not prove.
  EXPECT_EQ(run_report(f.db(), args, true)->at("rows").size(), 10000u);
  // This is row 10,001, the first one over the limit.
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES('last','quotation','last','c1','{}','{}','2026-06-01',?1)",
         {f.admin_id});
  // Counted after the accepted export, so the comparison below measures the three refusals only.
  const std::int64_t audits = f.audit_count();
  for (const char* operation : {"reports.csv", "reports.print", "reports.render"}) {
    EXPECT_EQ(code_of(f.call(operation, args, f.admin)), "EXPORT_LIMIT") << operation;
  }
  EXPECT_EQ(f.audit_count(), audits);  // a refused export leaves no record
  // The screen still pages through them.
  EXPECT_EQ(f.run(args)["total"], 10001);
}

}  // namespace
}  // namespace quillance::reports::run_test
