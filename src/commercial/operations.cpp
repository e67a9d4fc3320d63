// The operations of this module, by name. None is served yet: their names answer
// "UNKNOWN_OPERATION" until their handlers are listed here.
#include "commercial/commercial.hpp"

namespace quillance::commercial {

state::OperationTable operations() { return {}; }

}  // namespace quillance::commercial
