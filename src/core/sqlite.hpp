#pragma once
// RAII over SQLite: a connection that owns its handle and a small prepared-statement cache,
// and statements borrowed from that cache that go back to it (reset, bindings cleared) when
// the borrower is done. Failures are reported as DbFailure, which keeps SQLite's message so
// that map_storage_error can turn it into one of the system's codes; the message itself never
// leaves the back end.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quillance::core {

// A failure of the database layer. `has_message` is true only for failures that SQLite itself
// reported with a message text; everything else (no row where one was required, a value of an
// unexpected type, a wrong parameter count) carries none.
struct DbFailure {
  bool has_message = false;
  std::string message;
  int result_code = 0;

  static DbFailure sqlite(int rc, std::string msg) { return DbFailure{true, std::move(msg), rc}; }
  static DbFailure other() { return DbFailure{}; }
};

template <class T>
using DbResult = std::expected<T, DbFailure>;
using DbStatus = std::expected<void, DbFailure>;

// One value bound to a positional parameter or read back from a column.
struct SqlNull {};
using SqlValue = std::variant<SqlNull, std::int64_t, std::string>;

class Connection;

class StmtDeleter {
 public:
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// A statement borrowed from a connection's cache (or prepared uncached). On destruction it is
// reset, its bindings are cleared, and a cached one goes back to the cache.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const noexcept { return stmt_.get(); }
  int parameter_count() const noexcept;

  DbStatus bind(int index, const SqlValue& v);
  DbStatus bind(int index, std::int64_t v);
  DbStatus bind(int index, std::string_view v);
  DbStatus bind_null(int index);
  // Binds ?1..?n in order; a count different from the statement's is a failure without message.
  DbStatus bind_all(const std::vector<SqlValue>& values);

  // SQLITE_ROW → true, SQLITE_DONE → false, anything else → the failure with its message.
  DbResult<bool> step();
  // Steps to completion, ignoring rows.
  DbStatus run();

  int column_count() const noexcept;
  int column_type(int i) const noexcept;
  std::int64_t column_int64(int i) const noexcept;
  std::string column_text(int i) const;
  bool column_is_null(int i) const noexcept;
  std::string column_name(int i) const;

 private:
  friend class Connection;
  Statement(Connection* owner, std::string sql, StmtPtr stmt) : owner_(owner), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  void release() noexcept;

  Connection* owner_ = nullptr;  // null for uncached statements
  std::string sql_;
  StmtPtr stmt_;
};

class Connection {
 public:
  // One request of the larger operations runs well over a hundred distinct statements (the
  // financial checks, the recovery facts, the audit); a cache smaller than that set misses on
  // almost every call and parses the same texts again, request after request.
  static constexpr std::size_t kStatementCacheCapacity = 512;

  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens with the given flags; the handle is closed again on any failure.
  static DbResult<Connection> open(const std::string& path, int flags);

  sqlite3* get() const noexcept { return db_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }
  void close() noexcept;

  // A statement from the cache (up to kStatementCacheCapacity kept, least recently used dropped
  // first).
  DbResult<Statement> prepare_cached(std::string_view sql);
  // A statement that is finalized after use (for one-off or untrusted texts).
  DbResult<Statement> prepare(std::string_view sql);

  // Runs a batch of statements without parameters (sqlite3_exec).
  DbStatus exec(const std::string& sql);

  // The failure of the last call on this connection, with SQLite's message.
  DbFailure last_failure(int rc) const;

  std::int64_t changes() const noexcept { return sqlite3_changes64(db_); }
  bool in_transaction() const noexcept { return db_ && sqlite3_get_autocommit(db_) == 0; }

  // Read-only connections on this connection's file, left open by one reading side by side for
  // the next (database::readers_beside lends them and takes them back). They are closed before
  // this connection, which so stays the last on its file, and move with it.
  std::vector<Connection>& kept_readers() noexcept { return kept_readers_; }

 private:
  friend class Statement;
  void give_back(std::string sql, StmtPtr stmt) noexcept;
  void clear_cache() noexcept;

  sqlite3* db_ = nullptr;
  using CacheList = std::list<std::pair<std::string, StmtPtr>>;
  CacheList cache_;  // front = most recently returned
  // The cache by text; the keys view the texts held by the list's nodes, which never move.
  std::unordered_map<std::string_view, CacheList::iterator> cache_index_;
  std::vector<Connection> kept_readers_;
};

// A transaction that rolls back unless committed. BEGIN IMMEDIATE for writes.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static DbResult<Transaction> begin(Connection& c, Kind kind = Kind::Immediate);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  DbStatus commit();
  void rollback() noexcept;

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_ = nullptr;
};

// A named savepoint that rolls back to itself and is released unless kept.
class Savepoint {
 public:
  static DbResult<Savepoint> begin(Connection& c, std::string_view name);
  Savepoint(Savepoint&&) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();
  DbStatus release();
  void rollback() noexcept;

 private:
  Savepoint(Connection* c, std::string name) : conn_(c), name_(std::move(name)) {}
  Connection* conn_ = nullptr;
  std::string name_;
};

}  // namespace quillance::core
