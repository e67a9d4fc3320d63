#pragma once
// The replay of invoicing from delivery notes (schema version 8 on) and the rounding-policy
// question the verification asks for every line at version 10. Both live with the database
// layer (database/delivery_invoice_ledger_check.cpp, database/rounding_policy.cpp) so that the
// verification can call them; this subsystem writes their rules there.
#include "database/delegated_checks.hpp"

namespace quillance::delivery_invoices {
using database::check_delivery_invoice_ledger;
using database::rounding_policy_applies;
}  // namespace quillance::delivery_invoices
