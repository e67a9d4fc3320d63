/*
 * Finds out whether a database file can be read through extra connections, opens them, and reads
 * the counter that shows a commit made in between. Each reader fixes its snapshot while it is
 * opened, so the counter has to be read before and after that step.
 */
#include "recovery/readers.hpp"

#include <sqlite3.h>

namespace quillance::recovery {

namespace {

// A NULL or text value fails here instead of being converted to a number such as 0.
std::optional<std::int64_t> single_integer(core::Connection& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return std::nullopt;
  return st->column_int64(0);
}

}  // namespace

std::optional<std::string> side_by_side_path(core::Connection& db, std::int64_t min_file_bytes, bool open_rows_known) {
  // A null schema name asks for the highest state over all attached databases, so an open read
  // transaction refuses too.
  if (!open_rows_known && sqlite3_txn_state(db.get(), nullptr) != SQLITE_TXN_NONE) return std::nullopt;
  const char* file = sqlite3_db_filename(db.get(), "main");
  // An in-memory or temporary database has no file name.
  if (!file || !*file) return std::nullopt;
  auto temp_tables = single_integer(db, "SELECT count(*) FROM temp.sqlite_master WHERE type='table'");
  if (!temp_tables || *temp_tables != 0) return std::nullopt;
  auto pages = single_integer(db, "PRAGMA page_count");
  auto page_size = single_integer(db, "PRAGMA page_size");
  // With 4096-byte pages, 1000 pages pass a minimum of 4096000 bytes and fail one of 4096001.
  if (!pages || !page_size || *pages * *page_size < min_file_bytes) return std::nullopt;
  return std::string(file);
}

std::optional<std::vector<core::Connection>> open_side_readers(const std::string& path, unsigned count) {
  std::vector<core::Connection> out;
  for (unsigned i = 0; i < count; ++i) {
    auto c = core::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
    if (!c) return std::nullopt;
    if (sqlite3_busy_timeout(c->get(), 2000) != SQLITE_OK) return std::nullopt;
    if (!c->exec("PRAGMA query_only=1; BEGIN")) return std::nullopt;
    // BEGIN is deferred and takes no snapshot; this first read does, and holds it for later
    // queries.
    if (!single_integer(*c, "SELECT count(*) FROM sqlite_master")) return std::nullopt;
    out.push_back(std::move(*c));
  }
  return out;
}

std::optional<std::int64_t> data_version_of(core::Connection& db) { return single_integer(db, "PRAGMA data_version"); }

}  // namespace quillance::recovery
