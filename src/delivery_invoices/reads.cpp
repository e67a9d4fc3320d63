// The two reads of invoicing from delivery notes: the delivery notes that can be invoiced now,
// and the detail of one invoice made from them. Each runs in one deferred transaction, so every
// row it shows comes from one state of the file, with the user's role read again inside it.
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/reading.hpp"
#include "state/sessions.hpp"

namespace quillance::delivery_invoices {

namespace {

// Confirmed, of a confirmed or closed order, never reversed and claimed by no batch; newest first.
constexpr std::string_view kSources =
    "SELECT d.id,d.number,d.date,d.order_id,o.number order_number,json_extract(d.client_snapshot,'$.name') client "
    "FROM delivery_notes d JOIN sales_orders o ON o.id=d.order_id WHERE d.status='confirmed' AND "
    "o.status IN('confirmed','closed') AND NOT EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=d.id) AND "
    "NOT EXISTS(SELECT 1 FROM active_delivery_claims WHERE delivery_id=d.id) AND (?1 IS NULL OR d.order_id=?1) "
    "ORDER BY d.date DESC,d.number,d.id LIMIT 500";

const std::vector<std::string> kReadPermissions = {"deliveries.view", "invoices.view"};

}  // namespace

core::Result<json> run_read(state::AppState& state, const state::Actor& actor,
                            const std::vector<std::string>& permissions, const std::function<core::Result<json>()>& body) {
  auto tx = core::Transaction::begin(state.db, core::Transaction::Kind::Deferred);
  if (!tx) return core::pass_db(tx);
  if (auto s = state::require_permissions(state.db, actor.id, permissions); !s) return core::pass(s);
  auto reply = body();
  if (!reply) return reply;
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return reply;
}

core::Result<json> handle_sources(state::AppState& state, const state::Actor& actor, const json& args) {
  auto read = read_read_args(args);
  if (!read) return core::pass(read);
  return run_read(state, actor, kReadPermissions, [&]() -> core::Result<json> {
    if (read->invoice_id) return core::fail("INVALID_INPUT");
    core::SqlValue order = core::SqlNull{};
    if (read->order_id) {
      auto id = normalize_uuid(*read->order_id);
      if (!id) return core::pass(id);
      order = *id;
    }
    return core::query_json(state.db, kSources, {order});
  });
}

core::Result<json> handle_detail(state::AppState& state, const state::Actor& actor, const json& args) {
  auto read = read_read_args(args);
  if (!read) return core::pass(read);
  return run_read(state, actor, kReadPermissions, [&]() -> core::Result<json> {
    if (read->order_id || !read->invoice_id) return core::fail("INVALID_INPUT");
    auto id = normalize_uuid(*read->invoice_id);
    if (!id) return core::pass(id);
    return delivery_invoice_detail(state.db, *id);
  });
}

}  // namespace quillance::delivery_invoices
