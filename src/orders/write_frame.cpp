// The request frame of order writes.
#include "orders/write_frame.hpp"

#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"
#include "orders/detail.hpp"

namespace quillance::orders {

core::Result<std::optional<json>> replay_of(core::Connection& db, std::string_view request_id,
                                            std::string_view operation, const state::Actor& actor,
                                            std::string_view fingerprint) {
  // The actor and fingerprint are part of the lookup, so a matching id alone does not make a
  // replay.
  auto found = core::find_sales_request(db, request_id, actor.id, operation, fingerprint);
  if (!found) return core::pass(found);
  // Success holding an empty optional means a new request; callers must tell it apart from an
  // error.
  if (!*found) return std::optional<json>();
  auto detail = load_order_detail(db, (*found)->entity_id);
  if (!detail) return core::pass(detail);
  (*detail)["replayed"] = true;
  return std::optional<json>(std::move(*detail));
}

core::Result<OrderWrite> begin_order_write(core::Connection& db, std::string_view request_id,
                                           std::string_view operation, const state::Actor& actor,
                                           std::string_view fingerprint) {
  // Immediate takes SQLite's write lock before the lookup, so no other connection can record the
  // same id between the lookup and this write.
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::Immediate);
  if (!tx) return core::pass_db(tx);
  auto replay = replay_of(db, request_id, operation, actor, fingerprint);
  if (!replay) return core::pass(replay);
  if (*replay) {
    // A replay ends its transaction here, so the caller receives no open one.
    if (auto c = tx->commit(); !c) return core::pass_db(c);
    return OrderWrite{std::nullopt, std::move(*replay)};
  }
  // The caller now owns the transaction: it writes the order, calls record_order_request, then
  // commits.
  return OrderWrite{std::move(*tx), std::nullopt};
}

core::Status record_order_request(core::Connection& db, std::string_view request_id, std::string_view operation,
                                  const state::Actor& actor, std::string_view fingerprint, std::string_view order_id) {
  // order_id becomes the entity_id from which replay_of later loads the order.
  return core::record_sales_request(db, request_id, operation, actor.id, fingerprint, "order", order_id);
}

}  // namespace quillance::orders
