// How the reports' and the dashboard's statements reach their rows. Five years of invoices make
// any pass over every credit note or every line, or a sort of every payment, cost seconds, while
// the fixture's few rows answer just as fast either way: only the query plan shows the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/query.hpp"
#include "reports/kinds.hpp"
#include "reports/reports_fixture.hpp"

namespace quillance::reports {
namespace {

using testing::ReportsFixture;

// Every parameter is bound, as the runner binds them: the filters left empty, any rate, a date.
std::string plan_of(core::Connection& db, std::string_view sql, std::size_t parameters) {
  const std::vector<core::SqlValue> all = {std::string(), std::string(), std::string(), std::string(),
                                           std::int64_t{-1}, std::string("2026-12-14")};
  std::vector<core::SqlValue> values(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(parameters));
  if (parameters == 1) values = {std::string("2026-12-14")};
  auto rows = core::query_json(db, "EXPLAIN QUERY PLAN " + std::string(sql), values);
  if (!rows) return "<" + testing::code_of(rows) + ">";
  std::string out;
  for (const json& row : *rows) out += row["detail"].get<std::string>() + " |\n";  // " |" ends each step, so "SCAN l " is whole
  return out;
}

std::string_view statement(std::string_view report) {
  const ReportKind* kind = find_report_kind(report);
  return kind ? kind->sql : std::string_view("<unknown report>");
}

TEST(ReportPlans, SumsPerInvoiceComeFromCoveringIndexes) {
  ReportsFixture f;
  const auto& dash = dashboard_statements();
  struct Case {
    const char* name;
    std::string_view sql;
    std::size_t parameters;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // Every statement that sums invoices finds the credit notes of each one through the partial
  // index on the source invoice, and the lines' and payments' amounts in their covering indexes.
  const std::vector<const char*> per_invoice = {
      "SEARCH c USING COVERING INDEX document_source_invoice",
      "SEARCH cl USING COVERING INDEX document_line_amounts",
      "SEARCH l USING COVERING INDEX document_line_amounts",
      "SEARCH p USING COVERING INDEX payment_invoice_amount",
  };
  // What would read every credit note or line, or look up a line or payment row per invoice.
  const std::vector<const char*> whole_file = {"MATERIALIZE", "SCAN c ", "SCAN cl ", "SCAN l ", "SCAN p ",
                                               "SEARCH l USING INDEX", "SEARCH p USING INDEX"};
  const Case cases[] = {
      {"invoices", statement("invoices"), 6, per_invoice, whole_file},
      {"outstanding", statement("outstanding"), 6, per_invoice, whole_file},
      {"unpaid", statement("unpaid"), 6, per_invoice, whole_file},
      {"overdue", statement("overdue"), 6, per_invoice, whole_file},
      {"clients", statement("clients"), 5, per_invoice, whole_file},
      {"dashboard figures", dash.figures, 1, per_invoice, whole_file},
      {"dashboard recent invoices", dash.recent_invoices, 0, per_invoice, whole_file},
      {"dashboard upcoming", dash.upcoming, 1, per_invoice, whole_file},
      {"dashboard overdue", dash.overdue, 1, per_invoice, whole_file},
      // A rate filter asks whether a document has a line at that rate: one seek in the lines' index.
      {"quotations", statement("quotations"), 5,
       {"SEARCH r USING COVERING INDEX document_line_amounts (document_id=? AND tax_bp=?)",
        "SEARCH l USING COVERING INDEX document_line_amounts"},
       {"SCAN l ", "SCAN r ", "SEARCH l USING INDEX", "SEARCH r USING INDEX"}},
      // The turnover and the VAT add up the lines' amounts by rate, which the index holds.
      {"turnover", statement("turnover"), 5, {"SEARCH l USING COVERING INDEX document_line_amounts"}, {"SCAN l "}},
      {"vat", statement("vat"), 5, {"SEARCH l USING COVERING INDEX document_line_amounts"}, {"SCAN l "}},
      // The five newest payments are the first five entries of their index, not a sort of all.
      {"dashboard recent payments", dash.recent_payments, 0,
       {"SCAN payments USING COVERING INDEX payment_created"},
       {"SCAN payments |"}},
  };
  for (const Case& c : cases) {
    const std::string plan = plan_of(f.db(), c.sql, c.parameters);
    for (const char* step : c.present) {
      EXPECT_NE(plan.find(step), std::string::npos) << c.name << " lacks \"" << step << "\" in\n" << plan;
    }
    for (const char* step : c.absent) {
      EXPECT_EQ(plan.find(step), std::string::npos) << c.name << " has \"" << step << "\" in\n" << plan;
    }
  }
}

}  // namespace
}  // namespace quillance::reports
