#pragma once
// Inside this module only: the reports and dashboard figures that read the whole business, each
// computed from one pass over every table it needs instead of a seek per document.
//
// With neither a client nor a period, nearly every invoice, credit note and line counts: one
// ordered pass over each index costs a fraction of a seek per document into it, and a sum kept
// per group in memory costs a fraction of sorting every line by its group. Each function gives
// what its kind's statement gives on the same filters (totals_test.cpp compares them).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::reports {

// The filters a whole pass takes; a client or a period is left to the statements, which find
// their few documents through the indexes.
struct WholeScope {
  std::string status;  // stored status; '' and 'all' for any
  std::int64_t tax_bp = -1;
};

// The kinds with a whole pass: vat, products and clients (their rows) and the invoice lists
// invoices, outstanding and unpaid (their count "n" and summary).
bool has_whole_rows(std::string_view kind);
bool has_whole_totals(std::string_view kind);

// The rows of vat, products or clients, in the statement's order.
core::Result<json> whole_rows(core::Connection& db, std::string_view kind, const WholeScope& scope);

// The count "n" and the sums of every "_cents" column of invoices, outstanding or unpaid.
core::Result<json> whole_invoice_totals(core::Connection& db, std::string_view kind, const WholeScope& scope);

// The dashboard's five figures over the validated invoices: the four sums and overdue_count.
core::Result<json> whole_dashboard_figures(core::Connection& db, std::string_view today);

}  // namespace quillance::reports
