#pragma once
// The restore's steps after the candidate has been staged, shared by restore.cpp and its tests.
#include <string>

#include "backup/backup.hpp"
#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/ledger.hpp"
#include "state/app_state.hpp"

namespace quillance::backup::detail {

// What the ledger received for this restore.
struct Prepared {
  recovery::ChainEntry entry;  // the "restore_prepared" event
};

// The gate on the live database, the compatibility again, the "restore_prepared" event and the
// staged database bound to it.
core::Result<Prepared> prepare_restore(state::AppState& state, core::Connection& staging, const std::string& actor_id,
                                       const std::string& checkpoint_path);

// The staged database into the live one, its verification and the gate that closes the event.
// `copied` tells the caller whether the live database was overwritten completely.
core::Status swap_in_restored_database(core::Connection& staging, state::AppState& state, bool& copied);

// True when the ledger's last event is still the "restore_prepared" of this operation.
core::Result<bool> ledger_ends_in_prepared(const std::string& data_dir, const std::string& operation);

}  // namespace quillance::backup::detail
