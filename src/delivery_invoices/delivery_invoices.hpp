#pragma once
// Invoices assembled from confirmed delivery notes, with the cumulative rounding policy. The one header other modules include.
#include <string_view>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::delivery_invoices {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Replay of every batch of invoicing from delivery notes (schema version 8 on).
core::Status check_delivery_invoice_ledger(core::Connection& db);

// Whether the invoice's lines were priced by the cumulative rounding policy: false below schema
// version 10; otherwise whether a 'cumulative-v1' policy row names it. A failing query answers
// its storage-error code. The database verification asks it for every line from version 10 on.
core::Result<bool> rounding_policy_applies(core::Connection& db, std::string_view invoice_id);

}  // namespace quillance::delivery_invoices
