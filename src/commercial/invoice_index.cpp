// "invoices.index": the invoices page's list. Every invoice, drafts included, with its derived
// statuses, filtered and paged as the receivables are; the page shows no delay, so the rows do
// not carry the number of days late.
#include "commercial/handlers.hpp"
#include "core/dates.hpp"

namespace quillance::commercial {

namespace {

// On the invoices page an empty filter value means "any"; the receivables keep their own rule,
// where only "all" does and any other text, the empty one included, matches nothing.
json with_empty_filters_as_any(const json& args) {
  json out = args.is_object() ? args : json::object();
  for (const char* key : {"status", "due_status", "payment_status", "category"}) {
    if (const auto it = out.find(key); it != out.end() && it->is_string() && it->get_ref<const std::string&>().empty()) {
      *it = "all";
    }
  }
  return out;
}

}  // namespace

core::Result<json> handle_invoices_index(state::AppState& state, const state::Actor&, const json& args) {
  auto rows = list_invoice_financials(state.db, core::today_text());
  if (!rows) return core::pass(rows);
  for (json& row : *rows) row.erase("days_overdue");
  return filter_invoice_rows(*rows, with_empty_filters_as_any(args));
}

}  // namespace quillance::commercial
