#include "database/delegated_checks.hpp"

namespace quillance::database {

core::Status check_delivery_invoice_ledger(core::Connection& /*db*/) {
  // Invoicing from delivery notes builds the real replay of its batches later.
  return {};
}

}  // namespace quillance::database
