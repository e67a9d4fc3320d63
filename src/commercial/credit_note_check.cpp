#include "commercial/commercial.hpp"

namespace quillance::commercial {

core::Status verify_credit_notes(core::Connection& /*db*/) {
  // Credit notes are checked against their invoices once credit notes are built.
  return {};
}

}  // namespace quillance::commercial
