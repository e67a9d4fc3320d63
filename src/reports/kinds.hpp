#pragma once
// Inside this module only: the report kinds, their columns and their statements.
#include <span>
#include <string_view>

namespace quillance::reports {

// One report kind. Its statement takes the filters by position: ?1 date_start, ?2 date_end,
// ?3 client_id, ?4 status (texts, '' for none), ?5 tax_bp (-1 for any), and, when `uses_as_of`,
// ?6 the as-of date. The runner wraps it for the count with the summary and appends
// "LIMIT ?n OFFSET ?n+1" for a page; a grouped kind's rows are read whole, once.
struct ReportKind {
  std::string_view name;
  std::string_view title_fr;
  std::string_view title_ar;
  std::span<const std::string_view> columns;
  std::string_view sql;
  bool uses_as_of;
  // One row per category, rate, method, client or product: a few rows, each summing many.
  bool grouped = false;
  // The count ("n") and the summary of `sql` in one row, with the same parameters, computed for
  // every invoice at once. Where neither a client nor a period narrows the rows the runner sums
  // them in memory instead (whole.hpp); the tests hold this statement and that pass to `sql`.
  std::string_view whole_totals_sql = {};
  // `sql` where a client is given, with the same parameters and rows, written so that the
  // client's documents are found through their index; empty: `sql` serves.
  std::string_view one_client_sql = {};
  // The count ("n") and the summary of `sql` in one row, with the same parameters, for any
  // filters; empty: the runner wraps the statement it runs.
  std::string_view totals_sql = {};
};

std::span<const ReportKind> report_kinds();
const ReportKind* find_report_kind(std::string_view name);

// The invoices as invoice_financials describes them (every column of the view) for the
// dashboard: every invoice, the validated ones due from ?1 on, those due before ?1, each newest
// first or nearest due first, and the figures over the validated ones (?1 today), which the
// dashboard sums in one pass over each table instead (whole.hpp) and the tests compare with it.
struct DashboardStatements {
  std::string_view figures;
  std::string_view counts;
  std::string_view recent_invoices;
  std::string_view upcoming;
  std::string_view overdue;
  std::string_view recent_payments;
};
const DashboardStatements& dashboard_statements();

// The (client_id, client) rows of the clients' report, in its order, with its parameters ?1 to ?5.
std::string_view client_names_sql();

}  // namespace quillance::reports
