#pragma once
// The two checks that hold the data folder against its recovery ledger: the start-up preflight
// on a temporary copy, and the recovery gate run under the data-folder lock.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/digest.hpp"

namespace quillance::recovery {

// Checks the data folder's files on a temporary copy before the real database is opened.
// `lock_held` says whether the caller already holds the data-folder lock.
core::Status run_startup_preflight(const std::string& data_dir, bool lock_held);

// The recovery gate: the database against the ledger `recovery/ledger.db`; always called with
// the data-folder lock held.
core::Status verify_recovery_state(const std::string& data_dir, core::Connection& db);


// Run inside the financial operation's open transaction just before COMMIT: records the new fact
// (kind "invoice", "credit", "payment" or "payment_reversal" and its entity id) in the ledger.
core::Status record_financial_operation(const std::string& data_dir, core::Connection& db,
                                        std::string_view before_digest, std::string_view actor_id,
                                        std::string_view kind, std::string_view entity_id);

}  // namespace quillance::recovery
