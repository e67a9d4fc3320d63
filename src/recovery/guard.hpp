#pragma once
// The recovery ledger as the application state holds it: the gate before every request and
// after every financial COMMIT, and the recording of every financial write.
#include <memory>

#include "state/app_state.hpp"

namespace quillance::recovery {

std::unique_ptr<state::FinancialLedger> make_recovery_guard();

}  // namespace quillance::recovery
