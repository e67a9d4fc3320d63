#include "database/delegated_checks.hpp"

namespace quillance::database {

core::Status verify_sales_data(core::Connection& /*db*/) {
  // Sales orders build the real check of orders, lines, request records and routes later.
  return {};
}

}  // namespace quillance::database
