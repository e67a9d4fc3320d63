// "invoices.index": the invoices page's list. Every invoice, drafts included, with its derived
// statuses, filtered and paged as the receivables are; the page shows no delay, so the rows do
// not carry the number of days late.
#include "commercial/handlers.hpp"
#include "core/dates.hpp"

namespace quillance::commercial {

core::Result<json> handle_invoices_index(state::AppState& state, const state::Actor&, const json& args) {
  auto rows = list_invoice_financials(state.db, core::today_text());
  if (!rows) return core::pass(rows);
  for (json& row : *rows) row.erase("days_overdue");
  return filter_invoice_rows(*rows, args.is_object() ? args : json::object());
}

}  // namespace quillance::commercial
