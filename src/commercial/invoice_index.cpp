// "invoices.index": the invoices page's list. Every invoice, drafts included, with its derived
// statuses, filtered, counted and paged in SQL beside the receivables (invoice_rows.cpp); the page
// shows no delay, so the rows do not carry the number of days late.
#include "commercial/handlers.hpp"
#include "core/dates.hpp"

namespace quillance::commercial {

core::Result<json> handle_invoices_index(state::AppState& state, const state::Actor&, const json& args) {
  return page_all_invoices(state.db, args.is_object() ? args : json::object(), core::today_text());
}

}  // namespace quillance::commercial
