/*
 * Chooses, for each check of stored data, between the form over changed rows and the form over the
 * whole file, runs it and records a pass in the change log. Both entry points that run a check
 * take the log from log_of, ask scope_for which rows changed and finish in record_outcome. The
 * verification of the whole database also asks the verification memo first and leaves its answer
 * there.
 */
#include "state/scoped_verification.hpp"
#include "state/verification.hpp"

#include <string>

#include "database/database.hpp"
#include "state/change_log.hpp"

namespace quillance::state {

namespace {

// The state's log, attached to its current connection (a replaced connection gets a new log
// that has seen nothing yet).
core::Result<ChangeLog*> log_of(AppState& state) {
  if (!state.change_log) state.change_log = std::make_unique<ChangeLog>();
  if (state.change_log->connection() != state.db.get()) {
    if (auto s = state.change_log->attach(state.db); !s) return core::pass(s);
  }
  return state.change_log.get();
}

// The scope of the check when the log can give it; nullopt means the whole form must run.
core::Result<std::optional<database::ChangeScope>> scope_for(ChangeLog& log, core::Connection& db,
                                                            const std::string& name) {
  auto trusted = log.trusted(db);
  if (!trusted) return core::pass(trusted);
  // A log that has lost track is not an error: the result succeeds with an empty optional, and the
  // caller falls back to the whole form.
  if (!*trusted) return std::optional<database::ChangeScope>();
  return log.scope_since(name);
}

// After the check ran: a pass starts its next scope here. A whole pass on a log that had lost
// track starts the log afresh first.
core::Status record_outcome(ChangeLog& log, core::Connection& db, const std::string& name, bool whole,
                            const core::Status& result) {
  // A failed check leaves the log as it was, so its next run still covers the rows changed since
  // its last pass. The empty status means that nothing went wrong in recording, not that the check
  // passed.
  if (!result) return {};
  if (whole) {
    // A whole run does not by itself mean a lost log, since the check may simply have no scoped
    // form. Only a log that is still not trusted is restarted.
    auto trusted = log.trusted(db);
    if (!trusted) return core::pass(trusted);
    if (!*trusted) {
      if (auto s = log.restart(db); !s) return s;
    }
  }
  log.passed(name);
  return {};
}

}  // namespace

core::Status run_check(AppState& state, const CheckForms& forms) {
  auto log = log_of(state);
  if (!log) return core::pass(log);
  const std::string name(forms.name);
  std::optional<database::ChangeScope> scope;
  if (forms.scoped != nullptr) {
    auto s = scope_for(**log, state.db, name);
    if (!s) return core::pass(s);
    scope = std::move(*s);
  }
  const bool whole = !scope;
  // Other connections cannot see this connection's uncommitted rows, so the form that reads on its
  // own connections is chosen only while the open transaction has written nothing.
  const bool beside = whole && forms.whole_beside != nullptr && (*log)->open_transaction_unwritten();
  core::Status result = !whole ? forms.scoped(state.db, *scope) : beside ? forms.whole_beside(state.db) : forms.whole(state.db);
  auto& runs = (*log)->runs[name];
  ++(whole ? runs.whole : runs.scoped);
  // An error in recording replaces the check's own answer, even a pass.
  if (auto s = record_outcome(**log, state.db, name, whole, result); !s) return s;
  return result;
}

core::Status verify_state_database_scoped(AppState& state) {
  if (state.domain_checks == nullptr) return core::fail("STORAGE_ERROR");
  // Read before the check runs, so that the answer is looked up and kept under the content the
  // check started from.
  auto mark = database::read_content_mark(state.db);
  if (!mark) return core::pass(mark);
  if (auto known = remembered_verification(state, *mark)) return *known;

  auto log = log_of(state);
  if (!log) return core::pass(log);
  const std::string name = ChangeLog::kWholeVerification;
  std::optional<database::ChangeScope> scope;
  if (state.scoped_checks != nullptr) {
    auto s = scope_for(**log, state.db, name);
    if (!s) return core::pass(s);
    scope = std::move(*s);
  }
  const bool whole = !scope;
  core::Status result = whole ? database::verify_database(state.db, *state.domain_checks)
                              : database::verify_database_scoped(state.db, *state.domain_checks,
                                                                 *state.scoped_checks, *scope);
  auto& runs = (*log)->runs[name];
  ++(whole ? runs.whole : runs.scoped);
  if (auto s = record_outcome(**log, state.db, name, whole, result); !s) {
    // This return skips remember_verification, which otherwise counts the run, so the run is
    // counted here and its answer is not kept.
    ++state.verification_memo.runs;
    return s;
  }
  remember_verification(state, *mark, result);
  return result;
}

core::Status start_change_log(AppState& state) {
  auto log = log_of(state);
  if (!log) return core::pass(log);
  // Restart first, then the pass, so that the pass belongs to the fresh log. Nothing is verified
  // here: the caller must have done it.
  if (auto s = (*log)->restart(state.db); !s) return s;
  (*log)->passed(ChangeLog::kWholeVerification);
  return {};
}

}  // namespace quillance::state
