#pragma once
// The state's epoch: the one thing every answer the program remembers between requests hangs
// from, and the one way to drop them all.
//
// A remembered answer (the verification's, the recovery gate's facts and digests, the reports'
// figures) describes the content of the state's database as one connection saw it. It is taken
// with an EpochMark and holds exactly while epoch_current says so:
// - the same connection (a reconnect puts another one in);
// - the same content mark (database::ContentMark: this connection's writes, rolled-back ones
//   included, another connection's commits, a schema change);
// - for a mark taken inside a write transaction, no rollback since (that transaction could have
//   been rolled back to content the answer does not describe);
// - no forget since.
// A memo that follows the change log row by row (the gate's database side, the reports) keeps
// that finer bookkeeping, but asks this same question before it trusts any of it.
//
// `forget` drops every remembered answer at once and moves the epoch on. It is called where the
// content under the state changed in a way no mark can show, or where it is cheaper to say so
// once than to let every memo find out: a restore (another file's pages under the connection), a
// reconnect (another connection), another process's commit (seen by observe_epoch before a
// request) and a replaced file (state/data_files.hpp). What remembers registers a Remembered
// with the state's Epoch; modules above this one do so without this module knowing them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "database/database.hpp"

namespace quillance::state {

class ChangeLog;
struct AppState;

// Where a remembered answer was taken.
struct EpochMark {
  const sqlite3* connection = nullptr;
  database::ContentMark content;
  std::uint64_t generation = 0;  // the epoch's count of forgets
  bool inside_write = false;     // taken inside a write transaction
  bool rollbacks_known = false;  // a change log follows the connection
  std::uint64_t rollbacks = 0;   // the change log's count of rollbacks then
};

// Anything that remembers answers about the state's content. `forget` drops the answers; counters
// kept for tests and measurements may stay.
class Remembered {
 public:
  virtual ~Remembered() = default;
  virtual void forget() = 0;
  // Whether it still holds an answer taken in an epoch before `generation` (never true after a
  // forget that moved the epoch to `generation`): for tests.
  virtual bool holds_before(std::uint64_t generation) const {
    (void)generation;
    return false;
  }
};

class Epoch {
 public:
  Epoch() = default;
  Epoch(const Epoch&) = delete;
  Epoch& operator=(const Epoch&) = delete;

  std::uint64_t generation() const { return generation_; }
  // Registers a memo the state does not own itself; it must leave before it is destroyed.
  void enlist(Remembered& memo);
  void leave(Remembered& memo);
  // Drops every registered memo's answers and moves the generation on.
  void forget_all();
  const std::vector<Remembered*>& registered() const { return memos_; }

  // What observe_epoch last saw of the connection: which one, and its data_version.
  const sqlite3* seen_connection = nullptr;
  std::int64_t seen_data_version = 0;

 private:
  std::uint64_t generation_ = 0;
  std::vector<Remembered*> memos_;
};

// The one question: does an answer taken at `then` still describe the content at `now`? Without a
// change log a rollback cannot be seen, so an answer from inside a write transaction then holds
// for nothing after it.
bool same_epoch(const EpochMark& then, const EpochMark& now);

// The epoch of `db` as it stands; `log` and `epoch` may be null. With `content`, that content mark
// just read by the caller stands in for reading it again.
core::Result<EpochMark> read_epoch(core::Connection& db, const ChangeLog* log, const Epoch* epoch,
                                   const database::ContentMark* content = nullptr);
bool epoch_current(const EpochMark& then, core::Connection& db, const ChangeLog* log, const Epoch* epoch);

// The same, on the state's connection, log and epoch.
core::Result<EpochMark> read_epoch(AppState& state, const database::ContentMark* content = nullptr);
bool epoch_current(AppState& state, const EpochMark& then);

// Drops every answer remembered about the state's content: the verification's, the ledger's,
// every module's memo and every registered one.
void forget(AppState& state);

// How many forgets this process has made, over all its states. An answer kept by a function that
// is handed a connection and no state (the company snapshot every document takes) is stored with
// this count and its connection, and holds only while both stand: any forget drops it with the
// rest. Dropping it for another state's forget costs one computation, never an answer.
std::uint64_t forgets_in_process();

// For tests: which of the state's memos still hold an answer taken before `generation`, by name
// ("verification", "ledger", "reports", "registered"); empty when none does.
std::vector<std::string> remembered_before(const AppState& state, std::uint64_t generation);

// Puts `db` under the state in place of its connection: the change log follows the new
// connection (no check counts as passed on it) and everything remembered is forgotten.
core::Status reconnect(AppState& state, core::Connection db);

// Before a request: when another connection committed since the last look (data_version moved),
// another connection was put under the state without reconnect, or the connection cannot be read,
// everything remembered is forgotten. Outside any transaction; it answers nothing itself.
void observe_epoch(AppState& state);

}  // namespace quillance::state
