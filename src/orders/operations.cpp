// The operations of this module, by name. None is served yet: their names answer
// "UNKNOWN_OPERATION" until their handlers are listed here.
#include "orders/orders.hpp"

namespace quillance::orders {

state::OperationTable operations() { return {}; }

}  // namespace quillance::orders
