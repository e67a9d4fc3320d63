// "invoices.index": the invoices page's list. Every invoice, drafts included, with its derived
// statuses, filtered, counted and paged in SQL beside the receivables (invoice_rows.cpp); the page
// shows no delay, so the rows do not carry the number of days late.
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
  return page_all_invoices(state.db, with_empty_filters_as_any(args), core::today_text());
}

}  // namespace quillance::commercial
