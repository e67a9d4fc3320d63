#include "core/storage_error.hpp"
#include "database/database.hpp"

namespace quillance::database {

namespace {

core::Result<std::int64_t> pragma_integer(core::Connection& db, const char* sql) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_INTEGER) return std::unexpected(core::storage_error());
  return st->column_int64(0);
}

}  // namespace

core::Result<ContentMark> read_content_mark(core::Connection& db) {
  auto data_version = pragma_integer(db, "PRAGMA data_version");
  if (!data_version) return core::pass(data_version);
  auto schema_version = pragma_integer(db, "PRAGMA schema_version");
  if (!schema_version) return core::pass(schema_version);
  return ContentMark{*data_version, sqlite3_total_changes64(db.get()), *schema_version};
}

}  // namespace quillance::database
