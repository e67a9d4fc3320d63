// Order detail: the reply of every order operation but the listing, the preview and the page.
#include "orders/detail.hpp"

#include "commercial/commercial.hpp"
#include "core/args.hpp"
#include "core/query.hpp"
#include "masterdata/masterdata.hpp"
#include "orders/arguments.hpp"
#include "orders/handlers.hpp"
#include "orders/order_store.hpp"
#include "state/sessions.hpp"

namespace quillance::orders {

namespace {

// Builds the JSON description of one order from three queries keyed by the same id: the order row,
// its lines by position and the sums of the line amounts. load_order_detail is the common base:
// order_write_reply adds the replay flag to it, while load_order_with_source fills in or blanks
// the quotation link according to the actor's permission. An error from a query is passed on in
// place of a partial reply.
constexpr const char* kOrderById = "SELECT * FROM sales_orders WHERE id=?1";
constexpr const char* kLinesOfOrder = "SELECT * FROM sales_order_lines WHERE order_id=?1 ORDER BY position";
// A sum over no rows is NULL in SQL, so coalesce turns the totals of an order without lines into
// zeros. An aggregate without GROUP BY yields one row even then, which is why an empty result is
// later treated as a storage error.
constexpr const char* kSelectTotals =
    "SELECT coalesce(sum(gross_cents),0) gross_cents,coalesce(sum(discount_cents),0) discount_cents,"
    "coalesce(sum(net_cents),0) net_cents,coalesce(sum(tax_cents),0) tax_cents,"
    "coalesce(sum(total_cents),0) total_cents FROM sales_order_lines WHERE order_id=?1";

}  // namespace

core::Result<json> load_order_detail(core::Connection& db, std::string_view id) {
  const std::vector<core::SqlValue> key = {std::string(id)};
  auto order = core::query_json(db, kOrderById, key);
  if (!order) return core::pass(order);
  if (order->empty()) return core::fail("NOT_FOUND");
  // The call is handed the order row itself, so it has to come before that row is moved into the
  // reply.
  if (auto s = masterdata::resolve_company_snapshot_in(db, order->front()); !s) return core::pass(s);
  auto lines = core::query_json(db, kLinesOfOrder, key);
  if (!lines) return core::pass(lines);
  auto totals = core::query_json(db, kSelectTotals, key);
  if (!totals) return core::pass(totals);
  if (totals->empty()) return core::fail("STORAGE_ERROR");
  json detail = json::object();
  const bool from_quotation = !order->front().value("source_quote_id", json(nullptr)).is_null();
  detail["catalogue_metadata_provenance"] = from_quotation ? "conversion_time_not_historical" : "manual_draft";
  detail["order"] = std::move(order->front());
  detail["lines"] = std::move(*lines);
  detail["totals"] = std::move(totals->front());
  return detail;
}

core::Result<json> load_order_with_source(core::Connection& db, const state::Actor& actor, std::string_view id) {
  auto detail = load_order_detail(db, id);
  if (!detail) return detail;
  json& order = (*detail)["order"];
  const json source_id = order.value("source_quote_id", json(nullptr));
  if (state::holds_permission(actor, "quotations.view")) {
    // An order without a source quotation gets no "source_quote" key here, whereas an actor
    // without the permission gets the key with null in both cases.
    if (source_id.is_null()) return detail;
    json source_quote = nullptr;
    if (source_id.is_string()) {
      auto q = commercial::read_quotation_source(db, source_id.get_ref<const std::string&>());
      if (!q) return core::pass(q);
      if (*q) {
        source_quote = json{{"id", (*q)->document[kQuoteId].to_json()}, {"number", (*q)->document[kQuoteNumber].to_json()}};
      }
    }
    (*detail)["source_quote"] = std::move(source_quote);
    return detail;
  }
  // Whoever may not see quotations still learns that the order came from one, not from which.
  order["source_quote_id"] = nullptr;
  // The lines carry quotation line ids as well, so blanking the order's own field alone would
  // still identify the source.
  for (json& line : (*detail)["lines"]) line["source_quote_line_id"] = nullptr;
  (*detail)["source_quote"] = nullptr;
  return detail;
}

core::Result<json> order_detail(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = read_key(args, "id");
  if (!id) return core::pass(id);
  if (auto s = core::parse_uuid_arg(*id); !s) return core::pass(s);
  return load_order_with_source(state.db, actor, *id);
}

core::Result<json> order_write_reply(core::Connection& db, std::string_view id, bool replayed) {
  auto detail = load_order_detail(db, id);
  if (detail && replayed) (*detail)["replayed"] = true;
  return detail;
}

}  // namespace quillance::orders
