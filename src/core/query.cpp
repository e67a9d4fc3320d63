#include "core/query.hpp"

#include <string>

#include "core/storage_error.hpp"
#include "core/utf8.hpp"

namespace quillance::core {

Status for_each_json_row(Connection& db, std::string_view sql, const std::vector<SqlValue>& params,
                         const std::function<Status(json& row)>& each) {
  auto st = db.prepare_cached(sql);
  if (!st) return pass_db(st);
  const int columns = st->column_count();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names.push_back(st->column_name(i));
  if (auto b = st->bind_all(params); !b) return pass_db(b);

  for (;;) {
    auto more = st->step();
    if (!more) return pass_db(more);
    if (!*more) break;
    json row = json::object();
    for (int i = 0; i < columns; ++i) {
      json value;  // null for NULL and BLOB
      switch (st->column_type(i)) {
        case SQLITE_INTEGER: {
          std::int64_t v = st->column_int64(i);
          if (v >= -kMaxJsonSafeInteger && v <= kMaxJsonSafeInteger)
            value = v;
          else
            value = std::to_string(v);
          break;
        }
        case SQLITE_TEXT:
          value = sanitize_utf8(st->column_text(i));
          break;
        case SQLITE_FLOAT:
          // No amount of the system is ever a floating-point value; one showing up is a fault.
          return fail("STORAGE_ERROR");
        default:
          break;
      }
      row[names[static_cast<std::size_t>(i)]] = std::move(value);
    }
    if (auto taken = each(row); !taken) return taken;
  }
  return {};
}

Result<json> query_json(Connection& db, std::string_view sql, const std::vector<SqlValue>& params) {
  json rows = json::array();
  auto read = for_each_json_row(db, sql, params, [&](json& row) -> Status {
    rows.push_back(std::move(row));
    return {};
  });
  if (!read) return pass(read);
  return rows;
}

}  // namespace quillance::core
