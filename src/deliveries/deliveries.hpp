#pragma once
// Delivery notes against confirmed orders: drafts, confirmation, cancellation, reversal, closing and the printed note. The one header other modules include.
#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::deliveries {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Delivery notes, quantities, numbering, reversals and closures (schema version 7 on).
core::Status verify_delivery_records(core::Connection& db);

}  // namespace quillance::deliveries
