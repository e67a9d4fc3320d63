// What other modules read and write of an order, through orders.hpp.
#include "core/query.hpp"
#include "orders/orders.hpp"

namespace quillance::orders {

namespace {

constexpr const char* kOrderRow = "SELECT * FROM sales_orders WHERE id=?1";
constexpr const char* kCloseOrder =
    "UPDATE sales_orders SET status='closed',revision=revision+1,updated_at=CURRENT_TIMESTAMP WHERE id=?1";

}  // namespace

core::Result<std::optional<json>> read_order_row(core::Connection& db, std::string_view order_id) {
  auto rows = core::query_json(db, kOrderRow, {std::string(order_id)});
  if (!rows) return core::pass(rows);
  // An unknown id is a success holding an empty optional, which lets the caller tell it from a
  // failed query.
  if (rows->empty()) return std::optional<json>();
  return std::optional<json>(std::move(rows->front()));
}

// The WHERE clause tests the id alone, so a second call on the same order moves the revision once
// more.
core::Status close_order(core::Connection& db, std::string_view order_id) {
  return core::execute(db, kCloseOrder, {std::string(order_id)});
}

}  // namespace quillance::orders
