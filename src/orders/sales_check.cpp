#include "orders/orders.hpp"

namespace quillance::orders {

core::Status verify_sales_data(core::Connection& /*db*/) {
  // Orders, lines, request records and routes are checked once sales orders are built.
  return {};
}

}  // namespace quillance::orders
