#pragma once
// Sales orders: drafts, orders from quotations, confirmation, listing, detail and the order form. The one header other modules include.
#include "core/error.hpp"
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

}  // namespace quillance::orders
