#pragma once
// Delivery notes against confirmed orders: drafts, confirmation, cancellation, reversal, closing and the printed note. The one header other modules include.
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "state/operation.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::deliveries {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Delivery notes, quantities, numbering, reversals and closures (schema version 7 on).
core::Status verify_delivery_records(core::Connection& db);
// Its answer for a file that passed it and changed since by exactly `scope` (database::ChangeScope).
core::Status verify_delivery_records_scoped(core::Connection& db, const database::ChangeScope& scope);
// Both forms, for state::run_check.
state::CheckForms delivery_records_check();

// Whether an invoice holds the note (reserved by, or validated into it): always false below
// schema version 8, which has no claims; otherwise whether active_delivery_claims has its row.
core::Result<bool> is_delivery_claimed(core::Connection& db, std::string_view delivery_id);

// The invoices that hold the note, as rows {id, number, state}: the claiming invoice's id and
// number and the state of its delivery batch. An empty array below schema version 8.
core::Result<json> active_delivery_claims(core::Connection& db, std::string_view delivery_id);

}  // namespace quillance::deliveries
