/*
 * Keeps the last whole verification's answer, failures included, with the epoch it belongs to, and
 * gives it again while a freshly read epoch is the same.
 */
#include "state/verification.hpp"

#include "database/database.hpp"

namespace quillance::state {

std::optional<core::Status> remembered_verification(AppState& state, const database::ContentMark& mark) {
  const VerificationMemo& memo = state.verification_memo;
  if (!memo.valid) return std::nullopt;
  auto now = read_epoch(state, &mark);
  // An epoch that cannot be read counts as no remembered answer, so the caller verifies again
  // instead of failing.
  if (!now || !same_epoch(memo.at, *now)) return std::nullopt;
  return memo.result;
}

void remember_verification(AppState& state, const database::ContentMark& mark, const core::Status& result) {
  VerificationMemo& memo = state.verification_memo;
  ++memo.runs;
  auto at = read_epoch(state, &mark);
  if (!at || at->inside_write) {
    // This also drops the answer kept earlier; the stale epoch and result stay in the memo but are
    // not read while valid is false.
    memo.valid = false;
  } else {
    memo.valid = true;
    memo.at = *at;
    memo.result = result;
  }
}

core::Status verify_state_database(AppState& state) {
  if (state.domain_checks == nullptr) return core::fail("STORAGE_ERROR");
  auto mark = database::read_content_mark(state.db);
  if (!mark) return core::pass(mark);
  if (auto known = remembered_verification(state, *mark)) return *known;
  auto result = database::verify_database(state.db, *state.domain_checks);
  remember_verification(state, *mark, result);
  return result;
}

}  // namespace quillance::state
