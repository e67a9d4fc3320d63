#pragma once
// The one way a request runs a check of stored data: over the rows changed since the check last
// passed when the state's change log (state/change_log.hpp) can say which they are, over the
// whole file otherwise. Both forms give the same answer; the whole one also runs at start-up,
// after another connection committed, after the file or the schema changed, and whenever the
// log has lost track. A check that passes starts its next scope there.
//
// A module adds a check by giving its two forms under a name of its own (CheckForms); the whole
// verification of the file is the check named ChangeLog::kWholeVerification, and its pass
// counts for every other check.
#include <string_view>

#include "core/error.hpp"
#include "database/change_scope.hpp"
#include "state/app_state.hpp"

namespace quillance::state {

struct CheckForms {
  std::string_view name;
  core::Status (*whole)(core::Connection&);
  database::ScopedCheck scoped;  // nullptr: only the whole form exists
  // The whole form for a connection whose open transaction, if any, has written nothing: it may
  // read on connections of its own beside the state's. nullptr: `whole` serves then too.
  core::Status (*whole_beside)(core::Connection&) = nullptr;
};

// Runs the check on the state's connection, inside or outside the caller's transaction.
core::Status run_check(AppState& state, const CheckForms& forms);

// The answer of state::verify_state_database (database::verify_database with the state's domain
// checks), computed from the change log where it can be: without SQLite's integrity check and
// foreign-key check, which no write of this connection can make fail (the log loses track of a
// commit made without foreign-key enforcement), and with the scoped form of each domain check
// the state was given. Remembered like verify_state_database while nothing changes.
core::Status verify_state_database_scoped(AppState& state);

// Attaches a change log to the state's connection and records that the whole verification
// passed on the file as it is now: for the opening of a state whose file has just been verified.
core::Status start_change_log(AppState& state);

}  // namespace quillance::state
