#pragma once
// Sales orders: drafts, orders from quotations, confirmation, listing, detail and the order form. The one header other modules include.
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "state/operation.hpp"

namespace quillance::orders {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Sales orders, their lines, sales request records and quotation routes (schema version 5 on).
core::Status verify_sales_data(core::Connection& db);
// The same answer over what a change touched, for a file that passed it before.
core::Status verify_sales_data_scoped(core::Connection& db, const database::ChangeScope& scope);

// The order's sales_orders row as query_json reads it ("SELECT *"); none when there is no such order.
core::Result<std::optional<json>> read_order_row(core::Connection& db, std::string_view order_id);

// Closes the order: status 'closed', the revision moved on. Inside the caller's transaction, once
// what remains of every line has been closed.
core::Status close_order(core::Connection& db, std::string_view order_id);

}  // namespace quillance::orders
