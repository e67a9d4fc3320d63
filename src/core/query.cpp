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
      JsonCell cell;
      // No amount of the system is ever a floating-point value; one showing up is a fault.
      if (!read_json_cell(*st, i, cell)) return fail("STORAGE_ERROR");
      json value;  // null for NULL and BLOB
      if (cell.is_int()) value = cell.integer;
      if (cell.is_text()) value = std::move(cell.text);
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

bool read_json_cell(const Statement& st, int i, JsonCell& cell) {
  cell = JsonCell{};
  switch (st.column_type(i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = st.column_int64(i);
      if (v >= -kMaxJsonSafeInteger && v <= kMaxJsonSafeInteger) {
        cell.kind = JsonCell::Integer;
        cell.integer = v;
      } else {
        cell.kind = JsonCell::Text;
        cell.text = std::to_string(v);
      }
      return true;
    }
    case SQLITE_TEXT:
      cell.kind = JsonCell::Text;
      cell.text = st.column_text(i);
      if (!is_valid_utf8(cell.text)) cell.text = sanitize_utf8(cell.text);
      return true;
    case SQLITE_FLOAT:
      return false;
    default:
      cell.kind = JsonCell::Null;
      return true;
  }
}

Status execute(Connection& db, std::string_view sql, const std::vector<SqlValue>& params) {
  auto st = db.prepare_cached(sql);
  if (!st) return pass_db(st);
  if (auto b = st->bind_all(params); !b) return pass_db(b);
  if (auto r = st->run(); !r) return pass_db(r);
  return {};
}

Status execute_texts(Connection& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto st = db.prepare_cached(sql);
  if (!st) return pass_db(st);
  int i = 1;
  for (std::string_view t : texts) {
    if (auto b = st->bind(i++, t); !b) return pass_db(b);
  }
  if (auto r = st->run(); !r) return pass_db(r);
  return {};
}

}  // namespace quillance::core
