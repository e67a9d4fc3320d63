#include "database/delegated_checks.hpp"

namespace quillance::database {

core::Status verify_delivery_records(core::Connection& /*db*/) {
  // Delivery notes build the real check of notes, quantities, reversals and closures later.
  return {};
}

}  // namespace quillance::database
