// The pre-update hook is declared only when the library is built with it, which the system's
// SQLite is; the declaration must be seen before anything includes sqlite3.h.
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "state/change_log.hpp"

namespace quillance::state {

namespace {

// Stats the path again on each call instead of asking the open handle, so another file put under
// the same name shows up as a different device or inode. A false return makes restart fail and
// makes trusted give up the log.
bool file_identity(sqlite3* db, dev_t& device, ino_t& inode) {
  const char* path = sqlite3_db_filename(db, "main");
  if (path == nullptr || *path == '\0') return false;  // a memory database has no file to follow
  struct stat st{};
  if (::stat(path, &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

}  // namespace

// The order matters: restart refuses any connection other than db_, so db_ is set first. SQLite
// keeps one hook of each kind per connection, so these replace any registered earlier.
core::Status ChangeLog::attach(core::Connection& db) {
  lose_track();
  db_ = db.get();
  open_writes_ = 0;
  sqlite3_preupdate_hook(db_, &ChangeLog::on_preupdate, this);
  sqlite3_commit_hook(db_, &ChangeLog::on_commit, this);
  sqlite3_rollback_hook(db_, &ChangeLog::on_rollback, this);
  return restart(db);
}

// Marks the log lost first and clears the mark only after everything has been read, so an early
// return on an error leaves it lost and no scope can be drawn from it.
core::Status ChangeLog::restart(core::Connection& db) {
  lose_track();
  if (db.get() != db_) return core::fail("STORAGE_ERROR");
  // Both versions are read before the table list. A change that lands in between then differs from
  // the stored numbers, and trusted rejects the log instead of relying on stale column names.
  auto data_version = core::scalar<std::int64_t>(db, "PRAGMA data_version", {});
  if (!data_version) return core::pass(data_version);
  auto schema_version = core::scalar<std::int64_t>(db, "PRAGMA schema_version", {});
  if (!schema_version) return core::pass(schema_version);
  if (!file_identity(db_, device_, inode_)) return core::fail("STORAGE_ERROR");

  columns_.clear();
  table_names_.clear();
  table_index_.clear();
  auto tables = db.prepare("SELECT name FROM sqlite_schema WHERE type='table'");
  if (!tables) return core::pass_db(tables);
  std::vector<std::string> names;
  for (;;) {
    auto row = tables->step();
    if (!row) return core::pass_db(row);
    if (!*row) break;
    names.push_back(tables->column_text(0));
  }
  // The order by cid makes a name's position equal to the column index the pre-update hook
  // reports, which is how scope_since turns an index back into a name.
  auto info = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  if (!info) return core::pass_db(info);
  for (const auto& name : names) {
    std::vector<std::string> columns;
    if (auto b = info->bind(1, std::string_view(name)); !b) return core::pass_db(b);
    for (;;) {
      auto row = info->step();
      if (!row) return core::pass_db(row);
      if (!*row) break;
      columns.push_back(info->column_text(0));
    }
    // A statement that has been stepped must be reset before SQLite accepts a new binding for the
    // next table.
    if (auto r = sqlite3_reset(info->get()); r != SQLITE_OK) return core::fail("STORAGE_ERROR");
    columns_.emplace(name, std::move(columns));
  }
  data_version_ = *data_version;
  schema_version_ = *schema_version;
  lost_ = false;
  return {};
}

core::Result<bool> ChangeLog::trusted(core::Connection& db) {
  if (lost_ || db_ == nullptr || db.get() != db_) return false;
  auto data_version = core::scalar<std::int64_t>(db, "PRAGMA data_version", {});
  if (!data_version) return core::pass(data_version);
  auto schema_version = core::scalar<std::int64_t>(db, "PRAGMA schema_version", {});
  if (!schema_version) return core::pass(schema_version);
  dev_t device = 0;
  ino_t inode = 0;
  if (*data_version != data_version_ || *schema_version != schema_version_ ||
      !file_identity(db_, device, inode) || device != device_ || inode != inode_) {
    lose_track();
    return false;
  }
  return true;
}

void ChangeLog::passed(const std::string& name) {
  if (lost_) return;
  const bool in_write = sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE;
  // A pass is stored as an absolute index, not a position in events_, so trimming the front does
  // not shift it.
  passes_[name] = Pass{base_ + events_.size(), in_write};
  // Changes every pass has seen are needed by no scope any more; those of the open transaction
  // stay for its rollback.
  std::uint64_t oldest = committed_;
  // With base_ 0, committed_ 8 and passes at 5 and 9, the oldest is 5: the first five events go
  // and base_ becomes 5.
  for (const auto& [_, p] : passes_) oldest = std::min(oldest, p.at);
  if (oldest > base_) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(oldest - base_));
    base_ = oldest;
  }
}

// Drops this one pass. scope_since can still start from the whole verification's pass, so forcing
// a whole run takes forgetting both.
void ChangeLog::forget(const std::string& name) { passes_.erase(name); }

std::optional<database::ChangeScope> ChangeLog::scope_since(const std::string& name, bool own_only) const {
  if (lost_) return std::nullopt;
  std::optional<std::uint64_t> since;
  for (const std::string& key : {name, std::string(kWholeVerification)}) {
    if (own_only && key != name) continue;
    auto p = passes_.find(key);
    // The later pass wins: with the check at 4 and the whole verification at 7, the scope starts
    // at 7, or at 4 with own_only. Requiring at least base_ keeps the unsigned subtraction below
    // from wrapping.
    if (p != passes_.end() && p->second.at >= base_ && (!since || p->second.at > *since)) since = p->second.at;
  }
  if (!since) return std::nullopt;
  database::ChangeScope scope;
  for (std::size_t i = static_cast<std::size_t>(*since - base_); i < events_.size(); ++i) {
    const Event& e = events_[i];
    const std::string& table = table_names_[static_cast<std::size_t>(e.table)];
    auto& t = scope.tables[table];
    t.rowids.insert(e.rowid);
    // The lookup succeeds because record admits only tables found in columns_, and restart empties
    // the events along with that map.
    const auto& columns = columns_.find(table)->second;
    for (const Value& v : e.values) {
      const std::string& column = columns[static_cast<std::size_t>(v.column)];
      if (v.is_text) {
        t.texts[column].insert(v.text);
      } else {
        t.integers[column].insert(v.integer);
      }
    }
  }
  return scope;
}

std::optional<std::map<std::string, std::set<std::int64_t>, std::less<>>> ChangeLog::open_transaction_rows() const {
  if (lost_ || committed_ < base_) return std::nullopt;
  std::map<std::string, std::set<std::int64_t>, std::less<>> rows;
  for (std::size_t i = static_cast<std::size_t>(committed_ - base_); i < events_.size(); ++i) {
    const Event& e = events_[i];
    rows[table_names_[static_cast<std::size_t>(e.table)]].insert(e.rowid);
  }
  return rows;
}

// Passes go together with the events because their indices mean nothing once counting restarts at
// zero. The hooks stay registered, and open_writes_ and rollbacks_ keep their values.
void ChangeLog::lose_track() noexcept {
  lost_ = true;
  events_.clear();
  passes_.clear();
  base_ = 0;
  committed_ = 0;
}

void ChangeLog::on_preupdate(void* self, sqlite3* db, int op, const char* schema, const char* table,
                             sqlite3_int64 old_rowid, sqlite3_int64 new_rowid) {
  // Temporary tables hold nothing a check reads.
  if (schema == nullptr || std::string_view(schema) != "main") return;
  auto* log = static_cast<ChangeLog*>(self);
  // Counted before record can return early, so open_transaction_unwritten stays right in a lost
  // log.
  ++log->open_writes_;
  log->record(db, op, table, old_rowid, new_rowid);
}

void ChangeLog::record(sqlite3* db, int op, const char* table, sqlite3_int64 old_rowid, sqlite3_int64 new_rowid) {
  if (lost_) return;
  // Tested once per row change, while an update adds two events. With a bound of 10 and an empty
  // log, five one-row updates fill it and the sixth loses track.
  if (events_.size() >= max_events) {
    lose_track();
    return;
  }
  auto columns = columns_.find(std::string_view(table == nullptr ? "" : table));
  if (columns == columns_.end() || static_cast<std::size_t>(sqlite3_preupdate_count(db)) != columns->second.size()) {
    lose_track();  // a table the log does not know: the schema changed under it
    return;
  }
  // Each table gets a number at its first change, so an event carries an int instead of a name.
  auto index = table_index_.find(columns->first);
  if (index == table_index_.end()) {
    index = table_index_.emplace(columns->first, static_cast<int>(table_names_.size())).first;
    table_names_.push_back(columns->first);
  }
  auto add = [&](std::int64_t rowid, bool old_values) {
    Event e;
    e.table = index->second;
    e.rowid = rowid;
    const int count = sqlite3_preupdate_count(db);
    for (int i = 0; i < count; ++i) {
      sqlite3_value* v = nullptr;
      if ((old_values ? sqlite3_preupdate_old(db, i, &v) : sqlite3_preupdate_new(db, i, &v)) != SQLITE_OK ||
          v == nullptr) {
        continue;
      }
      // Nulls, reals, blobs and texts longer than kMaxKeyBytes add no value; the event still
      // carries the rowid.
      const int type = sqlite3_value_type(v);
      if (type == SQLITE_INTEGER) {
        e.values.push_back(Value{i, false, sqlite3_value_int64(v), {}});
      } else if (type == SQLITE_TEXT && static_cast<std::size_t>(sqlite3_value_bytes(v)) <= database::ChangeScope::kMaxKeyBytes) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
        e.values.push_back(Value{i, true, 0, std::string(text == nullptr ? "" : text,
                                                          static_cast<std::size_t>(sqlite3_value_bytes(v)))});
      }
    }
    events_.push_back(std::move(e));
  };
  // A row's values before the change tell which entity it left, after it which one it joined.
  if (op == SQLITE_DELETE || op == SQLITE_UPDATE) add(old_rowid, true);
  if (op == SQLITE_INSERT || op == SQLITE_UPDATE) add(new_rowid, false);
}

int ChangeLog::on_commit(void* self) {
  auto* log = static_cast<ChangeLog*>(self);
  log->open_writes_ = 0;
  if (log->lost_) return 0;
  // Rows this connection wrote without foreign-key enforcement may break a reference the
  // scoped checks take for granted. The setting cannot change inside a transaction, so the one
  // in force now is the one its statements ran under.
  int enforced = 0;
  // Passing -1 only queries the setting. The second condition spares transactions that logged no
  // change: their end index equals committed_.
  if (sqlite3_db_config(log->db_, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced) != SQLITE_OK ||
      (enforced == 0 && log->base_ + log->events_.size() > log->committed_)) {
    log->lose_track();
    return 0;
  }
  log->committed_ = log->base_ + log->events_.size();
  for (auto& [_, p] : log->passes_) p.provisional = false;
  // A non-zero return would make SQLite turn the commit into a rollback.
  return 0;
}

void ChangeLog::on_rollback(void* self) {
  auto* log = static_cast<ChangeLog*>(self);
  ++log->rollbacks_;
  log->open_writes_ = 0;
  if (log->lost_) return;
  if (log->committed_ < log->base_) {
    log->lose_track();
    return;
  }
  // With base_ 5, committed_ 8 and five events held, the first three stay and the two of the open
  // transaction go. Firm passes lie at or before committed_, so they remain valid.
  log->events_.resize(static_cast<std::size_t>(log->committed_ - log->base_));
  for (auto it = log->passes_.begin(); it != log->passes_.end();) {
    it = it->second.provisional ? log->passes_.erase(it) : std::next(it);
  }
}

}  // namespace quillance::state
