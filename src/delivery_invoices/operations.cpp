// The operations of this module, by name. None is served yet: their names answer
// "UNKNOWN_OPERATION" until their handlers are listed here.
#include "delivery_invoices/delivery_invoices.hpp"

namespace quillance::delivery_invoices {

state::OperationTable operations() { return {}; }

}  // namespace quillance::delivery_invoices
