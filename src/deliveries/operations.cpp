// The operations of this module, by name. None is served yet: their names answer
// "UNKNOWN_OPERATION" until their handlers are listed here.
#include "deliveries/deliveries.hpp"

namespace quillance::deliveries {

state::OperationTable operations() { return {}; }

}  // namespace quillance::deliveries
