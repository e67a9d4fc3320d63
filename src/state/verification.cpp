#include "state/verification.hpp"

#include "core/storage_error.hpp"
#include "database/database.hpp"

namespace quillance::state {

namespace {

core::Result<std::int64_t> data_version(core::Connection& db) {
  auto st = db.prepare_cached("PRAGMA data_version");
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0);
}

}  // namespace

core::Status verify_state_database(AppState& state) {
  if (state.domain_checks == nullptr) return core::fail("STORAGE_ERROR");
  auto version = data_version(state.db);
  if (!version) return core::pass(version);
  const std::int64_t changes = sqlite3_total_changes64(state.db.get());
  VerificationMemo& memo = state.verification_memo;
  if (memo.valid && memo.connection == state.db.get() && memo.data_version == *version &&
      memo.total_changes == changes) {
    return memo.result;
  }
  auto result = database::verify_database(state.db, *state.domain_checks);
  ++memo.runs;
  if (sqlite3_txn_state(state.db.get(), "main") == SQLITE_TXN_WRITE) {
    memo.valid = false;
  } else {
    memo.valid = true;
    memo.connection = state.db.get();
    memo.data_version = *version;
    memo.total_changes = changes;
    memo.result = result;
  }
  return result;
}

}  // namespace quillance::state
