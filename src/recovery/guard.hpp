#pragma once
// The recovery ledger as the application state holds it: the gate before every request and
// after every financial COMMIT, and the recording of every financial write.
#include <memory>

#include "state/app_state.hpp"

namespace quillance::recovery {

// The digest of the whole database is taken by `database_digest` unless another function is
// given: the reference-data generator stands a cheap one in for the years of history it writes.
using DigestFunction = core::Result<std::string> (*)(core::Connection& db);
std::unique_ptr<state::FinancialLedger> make_recovery_guard(DigestFunction take_digest = nullptr);

}  // namespace quillance::recovery
