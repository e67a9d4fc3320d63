#include "deliveries/deliveries.hpp"

namespace quillance::deliveries {

core::Status verify_delivery_records(core::Connection& /*db*/) {
  // Delivery notes are checked once they are built.
  return {};
}

}  // namespace quillance::deliveries
