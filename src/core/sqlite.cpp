/*
 * Owns SQLite connections, prepared statements and transactions as objects that clean up after
 * themselves, with failures returned as values. A connection lends statements from its cache; a
 * lent statement remembers its owner, and its release resets it and hands it back for the next
 * caller of the same SQL. Transactions and savepoints hold a plain pointer to their connection and
 * undo their work when destroyed without a successful commit or release. The connection object
 * must therefore outlive everything begun or borrowed from it.
 */
#include "core/sqlite.hpp"

#include <variant>

#include "core/error.hpp"

namespace quillance::core {

// ---- Statement ---------------------------------------------------------------------------

Statement::Statement(Statement&& o) noexcept : owner_(o.owner_), sql_(std::move(o.sql_)), stmt_(std::move(o.stmt_)) { o.owner_ = nullptr; }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far goes back to its own owner first, while owner_ and sql_ still
    // describe it.
    release();
    owner_ = o.owner_;
    sql_ = std::move(o.sql_);
    stmt_ = std::move(o.stmt_);
    o.owner_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

// Does nothing once stmt_ is empty, so a moved-from statement can be destroyed freely.
void Statement::release() noexcept {
  if (!stmt_) return;
  // A statement left in the middle of its rows would keep its read open while it sits in the
  // cache.
  sqlite3_reset(stmt_.get());
  // A reset keeps the bound values; without this the next borrower would start with them.
  sqlite3_clear_bindings(stmt_.get());
  if (owner_ != nullptr) owner_->give_back(std::move(sql_), std::move(stmt_));
  stmt_.reset();
  owner_ = nullptr;
}

int Statement::parameter_count() const noexcept { return sqlite3_bind_parameter_count(stmt_.get()); }

// The message is the connection's latest, so it must be read before another call on that
// connection replaces it.
static DbFailure stmt_failure(sqlite3_stmt* s, int rc) {
  sqlite3* db = sqlite3_db_handle(s);
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return DbFailure::sqlite(rc, msg ? msg : sqlite3_errstr(rc));
}

DbStatus Statement::bind(int index, std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_.get(), index, v);
  if (rc != SQLITE_OK) return std::unexpected(stmt_failure(stmt_.get(), rc));
  return {};
}

DbStatus Statement::bind(int index, std::string_view v) {
  // SQLite binds NULL for a null pointer; an empty view may have one, and must still be ''.
  const char* data = v.data() != nullptr ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may die afterwards.
  // The length is passed, so a text with a NUL inside is bound whole.
  int rc = sqlite3_bind_text64(stmt_.get(), index, data, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(stmt_failure(stmt_.get(), rc));
  return {};
}

DbStatus Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK) return std::unexpected(stmt_failure(stmt_.get(), rc));
  return {};
}

DbStatus Statement::bind(int index, const SqlValue& v) {
  if (std::holds_alternative<SqlNull>(v)) return bind_null(index);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return bind(index, *i);
  return bind(index, std::string_view(std::get<std::string>(v)));
}

DbStatus Statement::bind_all(const std::vector<SqlValue>& values) {
  // SQLite reports the highest parameter number, not the count of placeholders: VALUES(?1,?2,?2)
  // takes two values. A mismatch fails before anything is bound, where SQLite would silently read
  // an unbound parameter as NULL.
  if (static_cast<std::size_t>(parameter_count()) != values.size()) return std::unexpected(DbFailure::other());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Parameters count from 1, so values[0] goes to ?1.
    if (auto r = bind(static_cast<int>(i + 1), values[i]); !r) return r;
  }
  return {};
}

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(stmt_failure(stmt_.get(), rc));
}

// Steps to the end and discards any rows, for statements run for their effect.
DbStatus Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return pass(r);
    if (!*r) return {};
  }
}

int Statement::column_count() const noexcept { return sqlite3_column_count(stmt_.get()); }
int Statement::column_type(int i) const noexcept { return sqlite3_column_type(stmt_.get(), i); }
std::int64_t Statement::column_int64(int i) const noexcept { return sqlite3_column_int64(stmt_.get(), i); }
bool Statement::column_is_null(int i) const noexcept { return sqlite3_column_type(stmt_.get(), i) == SQLITE_NULL; }

std::string Statement::column_text(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), i);
  // Asked after the text: reading the text may convert the stored value, and the byte count must
  // be that of the converted form.
  int n = sqlite3_column_bytes(stmt_.get(), i);
  // NULL gives an empty string, just like ''; column_is_null tells the two apart.
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_.get(), i);
  return n ? std::string(n) : std::string();
}

// ---- Connection --------------------------------------------------------------------------

Connection::Connection(Connection&& o) noexcept
    : db_(o.db_),
      cache_(std::move(o.cache_)),
      cache_index_(std::move(o.cache_index_)),
      kept_readers_(std::move(o.kept_readers_)) {
  o.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    cache_index_ = std::move(o.cache_index_);
    kept_readers_ = std::move(o.kept_readers_);
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::clear_cache() noexcept {
  cache_index_.clear();
  cache_.clear();
}

void Connection::close() noexcept {
  kept_readers_.clear();
  // Cached statements must go before the handle, or the close would be deferred on their account.
  clear_cache();
  if (db_ != nullptr) {
    // Any statement still borrowed elsewhere is a programming fault; close_v2 defers the close
    // until it is finalized rather than leaking the handle.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

namespace {

// SQLite counts every allocation in process-wide statistics behind one mutex unless told not to,
// before its first use. Nothing here reads those statistics, and the verification, the digest
// and the facts read with up to one connection per core at once: they would all queue on that
// mutex for each row they allocate.
void configure_sqlite_once() {
  // The static initializer runs once even when several threads open at the same time. It must come
  // before the first open, which initializes SQLite and after which this setting is refused.
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

DbResult<Connection> Connection::open(const std::string& path, int flags) {
  // c_str() ends at the first NUL, so "a\0b" would open the file "a".
  if (path.find('\0') != std::string::npos) return std::unexpected(DbFailure::other());
  configure_sqlite_once();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually gives a handle even when the open fails; wrapped before the check, it is closed
  // on that path too.
  Connection c(raw);
  if (rc != SQLITE_OK) {
    DbFailure f = raw ? DbFailure::sqlite(rc, sqlite3_errmsg(raw)) : DbFailure::sqlite(rc, sqlite3_errstr(rc));
    return std::unexpected(std::move(f));
  }
  // Extended codes tell constraint failures apart: a UNIQUE violation gives 2067 and a foreign key
  // 787, instead of 19 for both.
  sqlite3_extended_result_codes(raw, 1);
  return c;
}

DbFailure Connection::last_failure(int rc) const {
  const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
  return DbFailure::sqlite(rc, msg ? msg : sqlite3_errstr(rc));
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return std::unexpected(last_failure(rc));
  }
  if (s == nullptr) return std::unexpected(DbFailure::other());  // empty text
  return Statement(nullptr, std::string(sql), StmtPtr(s));
}

// A hit is taken out of the cache, not shared, so two borrowers of one text never step the same
// statement; the second gets a newly compiled one.
DbResult<Statement> Connection::prepare_cached(std::string_view sql) {
  if (auto found = cache_index_.find(sql); found != cache_index_.end()) {
    // Copied out first, because erasing the index entry invalidates found.
    const auto it = found->second;
    cache_index_.erase(found);
    Statement st(this, std::move(it->first), std::move(it->second));
    cache_.erase(it);
    return st;
  }
  auto r = prepare(sql);
  if (!r) return r;
  // Only this makes the release return the statement to the cache; one from prepare() has no owner
  // and is dropped.
  r->owner_ = this;
  return r;
}

void Connection::give_back(std::string sql, StmtPtr stmt) noexcept {
  // A closed or moved-from connection keeps nothing; the statement is dropped on return.
  if (db_ == nullptr) return;
  // The same text borrowed twice at once comes back twice: one copy is enough.
  if (cache_index_.contains(sql)) return;
  cache_.emplace_front(std::move(sql), std::move(stmt));
  cache_index_.emplace(cache_.front().first, cache_.begin());
  // New returns enter at the front, so the back holds the one returned longest ago. Its index
  // entry goes first, while its text still exists to look it up.
  while (cache_.size() > kStatementCacheCapacity) {
    cache_index_.erase(cache_.back().first);
    cache_.pop_back();
  }
}

DbStatus Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    // The message was allocated by SQLite and is freed only after being copied into msg.
    sqlite3_free(err);
    return std::unexpected(DbFailure::sqlite(rc, std::move(msg)));
  }
  return {};
}

// ---- Transaction / Savepoint ---------------------------------------------------------------

DbResult<Transaction> Transaction::begin(Connection& c, Kind kind) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here instead of at the
  // first write.
  auto r = c.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return pass(r);
  return Transaction(&c);
}

Transaction::Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }

Transaction::~Transaction() { rollback(); }

DbStatus Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(DbFailure::other());
  auto r = conn_->exec("COMMIT");
  if (!r) {
    // A failed COMMIT, for instance on a busy database, can leave the transaction open; the
    // connection must not stay inside it.
    rollback();
    return r;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() noexcept {
  if (conn_ == nullptr) return;
  // Some errors make SQLite roll back by itself, and a ROLLBACK without a transaction is an error.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

DbResult<Savepoint> Savepoint::begin(Connection& c, std::string_view name) {
  // Savepoint names are constants of ours, never input; keep them plain identifiers anyway.
  for (char ch : name) {
    // The name is joined into the SQL text, since it cannot be bound as a parameter: "line_2"
    // passes, "Line" is refused.
    if (!((ch >= 'a' && ch <= 'z') || ch == '_' || (ch >= '0' && ch <= '9'))) return std::unexpected(DbFailure::other());
  }
  std::string n(name);
  auto r = c.exec("SAVEPOINT " + n);
  if (!r) return pass(r);
  return Savepoint(&c, std::move(n));
}

Savepoint::Savepoint(Savepoint&& o) noexcept : conn_(o.conn_), name_(std::move(o.name_)) { o.conn_ = nullptr; }

Savepoint::~Savepoint() { rollback(); }

DbStatus Savepoint::release() {
  if (conn_ == nullptr) return std::unexpected(DbFailure::other());
  auto r = conn_->exec("RELEASE " + name_);
  if (!r) {
    rollback();
    return r;
  }
  conn_ = nullptr;
  return {};
}

// ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so RELEASE must follow to
// remove it. In the reverse order the changes would already have been kept.
void Savepoint::rollback() noexcept {
  if (conn_ == nullptr) return;
  (void)conn_->exec("ROLLBACK TO " + name_);
  (void)conn_->exec("RELEASE " + name_);
  conn_ = nullptr;
}

}  // namespace quillance::core
