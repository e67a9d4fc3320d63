#pragma once
// Commercial documents and payments: quotations, invoices, credit notes, numbering, payments, receivables and their printable pages. The one header other modules include.
#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::commercial {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Credit notes agree with their source invoices (schema version 3 on). "INVALID_BACKUP" for an inconsistency, other codes for rows it cannot read.
core::Status verify_credit_notes(core::Connection& db);

}  // namespace quillance::commercial
