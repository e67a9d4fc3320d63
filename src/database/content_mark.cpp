#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"

namespace quillance::database {

namespace {

}  // namespace

core::Result<ContentMark> read_content_mark(core::Connection& db) {
  auto data_version = core::scalar<std::int64_t>(db, "PRAGMA data_version", {});
  if (!data_version) return core::pass(data_version);
  auto schema_version = core::scalar<std::int64_t>(db, "PRAGMA schema_version", {});
  if (!schema_version) return core::pass(schema_version);
  // The counter comes straight from the connection handle, so it has no error to pass on.
  return ContentMark{*data_version, sqlite3_total_changes64(db.get()), *schema_version};
}

}  // namespace quillance::database
