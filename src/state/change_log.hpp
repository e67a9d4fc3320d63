#pragma once
// The rows the application's own connection changed, kept so that a check that passed once can
// afterwards look only at what changed since.
//
// SQLite's pre-update hook reports every row change of the connection with the row's values
// before and after it; the log keeps the rowid and the short key values (ids, years, counters)
// of each change, in order. Commit and rollback hooks keep it true to the file: a rolled-back
// transaction takes its changes out of the log again, and a check that passed inside it no
// longer counts as passed. Savepoints rolled back inside a transaction leave their changes in
// the log: a larger scope gives the same answer.
//
// The log is trusted only while nothing it cannot see has happened:
// - another connection committed (PRAGMA data_version moved);
// - the schema changed (PRAGMA schema_version moved), which covers a migration and DROP TABLE;
// - the file under the connection is another one (device and inode), or the connection itself
//   was replaced;
// - a transaction committed with foreign-key enforcement off, so the foreign-key check cannot
//   be skipped for it;
// - more than kMaxEvents changes piled up.
// A check then runs whole, and its pass starts the log afresh.
//
// With a pre-update hook registered SQLite never empties a table by its truncate shortcut (which
// would report no row), and the hook also sees tables WITHOUT ROWID (the schema has none).
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"

namespace quillance::state {

class ChangeLog {
 public:
  static constexpr std::size_t kMaxEvents = 200'000;
  // The bound in force; tests lower it.
  std::size_t max_events = kMaxEvents;

  ChangeLog() = default;
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;
  // The hooks point at this object: it must outlive the connection it is attached to (AppState
  // declares it before its connection, so the connection closes first).
  ~ChangeLog() = default;

  // Registers the hooks on the connection and starts an empty log, trusted from now on as far as
  // data_version, schema and file are concerned; no check counts as passed yet. Called outside
  // any transaction. "STORAGE_ERROR" when the connection cannot be read.
  core::Status attach(core::Connection& db);
  sqlite3* connection() const { return db_; }
  // Starts the log afresh on the attached connection, as attach does: after a whole check
  // passed where the log had lost track.
  core::Status restart(core::Connection& db);

  // Whether the log can still tell everything that changed: attached to this connection, the
  // same file, no foreign commit, no schema change, no overflow, no commit without foreign keys.
  core::Result<bool> trusted(core::Connection& db);

  // The check `name` passed on the file as it is now. Inside a write transaction the pass is
  // provisional: a rollback takes it back, a commit makes it firm.
  void passed(const std::string& name);
  // Forgets every pass (the log stays attached), e.g. after a failing check.
  void forget(const std::string& name);
  // The changes since `name` last passed, or since the whole verification (kWholeVerification)
  // last passed, whichever came later: the whole verification runs every check. nullopt when
  // neither has passed since the log started.
  // `own_only` counts the check's own pass alone, for a check the whole verification does not run.
  std::optional<database::ChangeScope> scope_since(const std::string& name, bool own_only = false) const;
  static constexpr const char* kWholeVerification = "database";

  // The rowids, by table, that the open transaction of the connection touched (inserted, updated
  // or deleted), counting those of savepoints it rolled back: outside them, the file reads the
  // same on a connection that sees only what is committed. nullopt when the log lost track.
  std::optional<std::map<std::string, std::set<std::int64_t>, std::less<>>> open_transaction_rows() const;

  // Whether the connection's open transaction, if any, has changed no row yet (a rolled-back
  // savepoint's changes still count). Kept even where the log lost track: it tells that
  // connections beside this one, holding no lock, see what this one sees, once its write lock is
  // held or no transaction is open.
  bool open_transaction_unwritten() const { return db_ != nullptr && open_writes_ == 0; }

  // How often each check ran whole and scoped, for tests and benchmarks.
  struct Runs {
    std::uint64_t whole = 0;
    std::uint64_t scoped = 0;
  };
  std::map<std::string, Runs, std::less<>> runs;

  // How many transactions of the connection rolled back since it was attached: a value remembered
  // for a content mark taken inside a transaction holds only if this has not moved since.
  std::uint64_t rollbacks() const { return rollbacks_; }

  // For tests: the number of changes held.
  std::size_t size() const { return events_.size(); }

 private:
  struct Value {
    int column = 0;
    bool is_text = false;
    std::int64_t integer = 0;
    std::string text;
  };
  struct Event {
    int table = 0;  // index into table_names_
    std::int64_t rowid = 0;
    std::vector<Value> values;
  };
  struct Pass {
    std::uint64_t at = 0;  // absolute index of the first event after the pass
    bool provisional = false;
  };

  static void on_preupdate(void* self, sqlite3* db, int op, const char* schema, const char* table,
                           sqlite3_int64 old_rowid, sqlite3_int64 new_rowid);
  static int on_commit(void* self);
  static void on_rollback(void* self);
  void record(sqlite3* db, int op, const char* table, sqlite3_int64 old_rowid, sqlite3_int64 new_rowid);
  void lose_track() noexcept;

  sqlite3* db_ = nullptr;
  bool lost_ = true;
  std::int64_t data_version_ = 0;
  std::int64_t schema_version_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Column names of every table, by table name, read when the log starts.
  std::map<std::string, std::vector<std::string>, std::less<>> columns_;
  std::vector<std::string> table_names_;
  std::map<std::string, int, std::less<>> table_index_;
  // Events with absolute indices [base_, base_ + events_.size()); the ones from committed_ on
  // belong to the open transaction.
  std::vector<Event> events_;
  std::uint64_t base_ = 0;
  std::uint64_t committed_ = 0;
  std::map<std::string, Pass, std::less<>> passes_;
  std::uint64_t rollbacks_ = 0;
  std::uint64_t open_writes_ = 0;
};

}  // namespace quillance::state
