#include "state/epoch.hpp"

#include <algorithm>
#include <atomic>

#include "core/query.hpp"
#include "state/app_state.hpp"
#include "state/change_log.hpp"

namespace quillance::state {

void Epoch::enlist(Remembered& memo) {
  if (std::find(memos_.begin(), memos_.end(), &memo) == memos_.end()) memos_.push_back(&memo);
}

void Epoch::leave(Remembered& memo) { std::erase(memos_, &memo); }

void Epoch::forget_all() {
  ++generation_;
  for (Remembered* memo : memos_) memo->forget();
}

bool same_epoch(const EpochMark& then, const EpochMark& now) {
  if (then.connection == nullptr || then.connection != now.connection) return false;
  if (then.generation != now.generation || then.content != now.content) return false;
  // Outside a transaction a rollback changes nothing the mark describes: it takes back writes
  // that moved the change count, or none at all.
  if (!then.inside_write) return true;
  return then.rollbacks_known && now.rollbacks_known && then.rollbacks == now.rollbacks;
}

core::Result<EpochMark> read_epoch(core::Connection& db, const ChangeLog* log, const Epoch* epoch,
                                   const database::ContentMark* content) {
  EpochMark mark;
  if (content != nullptr) {
    mark.content = *content;
  } else {
    auto read = database::read_content_mark(db);
    if (!read) return core::pass(read);
    mark.content = *read;
  }
  mark.connection = db.get();
  mark.generation = epoch == nullptr ? 0 : epoch->generation();
  mark.inside_write = sqlite3_txn_state(db.get(), "main") == SQLITE_TXN_WRITE;
  mark.rollbacks_known = log != nullptr && log->connection() == db.get();
  mark.rollbacks = mark.rollbacks_known ? log->rollbacks() : 0;
  return mark;
}

bool epoch_current(const EpochMark& then, core::Connection& db, const ChangeLog* log, const Epoch* epoch) {
  if (then.connection != db.get()) return false;
  auto now = read_epoch(db, log, epoch);
  return now && same_epoch(then, *now);
}

namespace {

std::atomic<std::uint64_t> process_forgets{0};

void remember_seen(AppState& state) {
  Epoch& epoch = state.epoch;
  epoch.seen_connection = nullptr;
  epoch.seen_data_version = 0;
  if (!state.db) return;
  auto version = core::scalar<std::int64_t>(state.db, "PRAGMA data_version", {});
  if (!version) return;
  epoch.seen_connection = state.db.get();
  epoch.seen_data_version = *version;
}

}  // namespace

core::Result<EpochMark> read_epoch(AppState& state, const database::ContentMark* content) {
  return read_epoch(state.db, state.change_log.get(), &state.epoch, content);
}

bool epoch_current(AppState& state, const EpochMark& then) {
  return epoch_current(then, state.db, state.change_log.get(), &state.epoch);
}

std::uint64_t forgets_in_process() { return process_forgets.load(std::memory_order_acquire); }

void forget(AppState& state) {
  process_forgets.fetch_add(1, std::memory_order_acq_rel);
  if (state.ledger) state.ledger->forget();
  state.verification_memo.valid = false;
  if (state.reports_memo) state.reports_memo->forget();
  state.epoch.forget_all();
  // Whatever other connections committed until now is forgotten with the rest (a restore's copy
  // into the connection counts as one): the next look starts from here.
  remember_seen(state);
}

std::vector<std::string> remembered_before(const AppState& state, std::uint64_t generation) {
  std::vector<std::string> held;
  const VerificationMemo& verification = state.verification_memo;
  if (verification.valid && verification.at.generation < generation) held.emplace_back("verification");
  if (state.ledger && state.ledger->holds_before(generation)) held.emplace_back("ledger");
  if (state.reports_memo && state.reports_memo->holds_before(generation)) held.emplace_back("reports");
  for (const Remembered* memo : state.epoch.registered()) {
    if (memo->holds_before(generation)) held.emplace_back("registered");
  }
  return held;
}

core::Status reconnect(AppState& state, core::Connection db) {
  state.db = std::move(db);
  forget(state);
  if (state.change_log == nullptr) state.change_log = std::make_unique<ChangeLog>();
  return state.change_log->attach(state.db);
}

void observe_epoch(AppState& state) {
  Epoch& epoch = state.epoch;
  auto version = core::scalar<std::int64_t>(state.db, "PRAGMA data_version", {});
  if (!version) {
    forget(state);
    return;
  }
  if (epoch.seen_connection == nullptr) {
    // The first look at this state: nothing was remembered before it that it could vouch for
    // less than the memos' own marks do.
    epoch.seen_connection = state.db.get();
    epoch.seen_data_version = *version;
    return;
  }
  if (epoch.seen_connection != state.db.get() || epoch.seen_data_version != *version) forget(state);
}

}  // namespace quillance::state
