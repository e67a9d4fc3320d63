#pragma once
// The whole database verification (identity, integrity, schema and every domain check) of the
// state's own connection, for the handlers that must decide on it while the program runs.
//
// The answer is remembered against the state's epoch (state/epoch.hpp), whose content mark is the
// connection's database::ContentMark: PRAGMA data_version
// moves when another connection commits, sqlite3_total_changes when this one writes (rolled-back
// writes included, so the counters never come back to an earlier value), schema_version when the
// schema changes. An unchanged database gets the remembered answer; the answer of a transaction
// that has written is never kept, since a rollback could take the database back to a state it
// does not describe.
#include <optional>

#include "core/error.hpp"
#include "state/app_state.hpp"

namespace quillance::state {

// database::verify_database with the state's domain checks; "STORAGE_ERROR" when the state was
// opened without them.
core::Status verify_state_database(AppState& state);

// The remembered answer for the content `mark` describes on the state's connection, if any.
std::optional<core::Status> remembered_verification(AppState& state, const database::ContentMark& mark);
// Counts a verification that really ran and keeps its answer for `mark`, unless the answer came
// from inside a transaction that has written.
void remember_verification(AppState& state, const database::ContentMark& mark, const core::Status& result);

}  // namespace quillance::state
