#pragma once
// Sales orders: drafts, orders from quotations, confirmation, listing, detail and the order form. The one header other modules include.
#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::orders {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Sales orders, their lines, sales request records and quotation routes (schema version 5 on).
core::Status verify_sales_data(core::Connection& db);

}  // namespace quillance::orders
