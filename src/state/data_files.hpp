#pragma once
// The data folder, `quillance.db` and `recovery/ledger.db` as the state opened them.
//
// Nothing on this system stops another process from removing or renaming them while the program
// runs. The state's connection then goes on reading and writing a file nobody will open again,
// while the names lead to another one (an older copy, another installation's file): a payment
// answered as recorded would live only in the removed file, and the ledger would hold a fact the
// next start can never find. So every request, before its gate, and every write, before its
// COMMIT and again before its reply, compares what the three paths name now with what they named
// when the state opened the files. Once a path names another object (or nothing), the state
// answers nothing more: what it remembered of the old files is dropped, the identities are not
// taken afresh, and only a new start on the folder goes on with whatever is there.
#include "core/error.hpp"
#include "state/app_state.hpp"

namespace quillance::state {

// The three identities at their paths now. "RECOVERY_UNSAFE_PATH" when a path names nothing,
// "RECOVERY_PATH_UNAVAILABLE" when it cannot be read for another reason.
core::Result<DataFiles> read_data_files(const std::string& data_dir);

// Where the state opens its database and ledger (the start-up, any reconnect): takes the
// identities the state holds from now on.
core::Status hold_data_files(AppState& state);

// Whether the three paths still name the files the state holds; one lstat each. A state that
// holds none (one not opened on a data folder) passes. A path naming another object or nothing
// answers "RECOVERY_UNSAFE_PATH" now and for every later call, after dropping what the state
// remembered of the files; a path that cannot be read answers "RECOVERY_PATH_UNAVAILABLE" for
// this call only.
core::Status check_data_files(AppState& state);

}  // namespace quillance::state
