// The commercial settings record: numbering rules, defaults and the document language.
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::masterdata {

core::Result<json> load_commercial_settings(core::Connection& db) {
  auto st = db.prepare_cached("SELECT value FROM settings WHERE key='commercial'");
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_TEXT) return std::unexpected(core::storage_error());
  json value = json::parse(st->column_text(0), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(core::storage_error());
  return value;
}

}  // namespace quillance::masterdata
