#include "database/delegated_checks.hpp"

namespace quillance::database {

core::Status verify_credit_notes(core::Connection& /*db*/) {
  // Documents and payments build the real check of credit notes against their invoices later.
  return {};
}

}  // namespace quillance::database
