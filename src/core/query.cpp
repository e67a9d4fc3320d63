/*
 * Prepares, binds and steps SQL statements taken from the connection's cache and turns what they
 * give into JSON rows, single typed values or a bare success. query_json collects the rows that
 * for_each_json_row streams, and both convert columns through read_json_cell, so the two ways of
 * reading can't drift apart. The scalar functions instead read column 0 of the first row under an
 * exact type check. Every path keeps the order prepare, bind, then step or run, and returns at the
 * first failure.
 */
#include "core/query.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "core/storage_error.hpp"
#include "core/utf8.hpp"

namespace quillance::core {

// The stable sort keeps columns of one name in column order, so the last of each run is the one to
// keep. For columns b, a, b the sorted pairs are (a,1), (b,0), (b,2) and the result is (a,1),
// (b,2).
std::vector<JsonKey> json_row_keys(const Statement& st) {
  const int columns = st.column_count();
  std::vector<JsonKey> all;
  all.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) all.push_back({st.column_name(i), static_cast<std::size_t>(i)});
  std::stable_sort(all.begin(), all.end(), [](const JsonKey& a, const JsonKey& b) { return a.name < b.name; });
  std::vector<JsonKey> keys;
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Entry k is moved out only after the comparison, and the next turn looks at k + 1 and beyond,
    // never back at a moved-from name.
    if (k + 1 == all.size() || all[k].name != all[k + 1].name) keys.push_back(std::move(all[k]));
  }
  return keys;
}

// Rows already given to `each` are not taken back when a later step or cell fails, so a caller
// that gathers something must discard it on failure.
Status for_each_json_row(Connection& db, std::string_view sql, const std::vector<SqlValue>& params,
                         const std::function<Status(json& row)>& each) {
  auto st = db.prepare_cached(sql);
  if (!st) return pass_db(st);
  const auto columns = static_cast<std::size_t>(st->column_count());
  // In key order: every row object is built by appending at its end instead of searching it for
  // each key.
  const std::vector<JsonKey> keys = json_row_keys(*st);
  if (auto b = st->bind_all(params); !b) return pass_db(b);

  // One slot per column, reused for every row. A column hidden by a later one of the same name
  // still gets its slot filled, and no key picks it up.
  std::vector<json> values(columns);
  JsonCell cell;
  for (;;) {
    auto more = st->step();
    if (!more) return pass_db(more);
    if (!*more) break;
    for (std::size_t i = 0; i < columns; ++i) {
      // No amount of the system is ever a floating-point value; one showing up is a fault.
      if (!read_json_cell(*st, static_cast<int>(i), cell)) return fail("STORAGE_ERROR");
      values[i] = nullptr;  // null for NULL and BLOB
      if (cell.is_int()) values[i] = cell.integer;
      // The move leaves cell.text in an unspecified state; read_json_cell clears it before the
      // next use.
      if (cell.is_text()) values[i] = std::move(cell.text);
    }
    json row = json::object();
    auto& object = row.get_ref<json::object_t&>();
    // The end hint fits because keys is sorted and free of duplicates. With a repeated name the
    // insertion would be ignored and the earlier value kept.
    for (const JsonKey& key : keys) object.emplace_hint(object.end(), key.name, std::move(values[key.column]));
    // The row is rebuilt on each turn, so `each` may move from it, as query_json does.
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
  // On failure the rows collected so far are dropped with the local array.
  if (!read) return pass(read);
  return rows;
}

// The cell is reset before the column is looked at, so a REAL leaves it Absent with nothing left
// over from the previous read.
bool read_json_cell(const Statement& st, int i, JsonCell& cell) {
  cell.kind = JsonCell::Absent;
  cell.integer = 0;
  cell.text.clear();
  switch (st.column_type(i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = st.column_int64(i);
      // 9007199254740991 stays an integer and 9007199254740992 becomes text. Testing both bounds
      // avoids taking an absolute value, which would overflow for the smallest 64-bit integer.
      if (v >= -kMaxJsonSafeInteger && v <= kMaxJsonSafeInteger) {
        cell.kind = JsonCell::Integer;
        cell.integer = v;
      } else {
        cell.kind = JsonCell::Text;  // as query_json gives it: never an integer to the rules
        cell.text = std::to_string(v);
      }
      return true;
    }
    case SQLITE_TEXT: {
      cell.kind = JsonCell::Text;
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
      // The text is fetched before its size because that call may convert the value, and the size
      // must be that of the converted bytes. The explicit length also keeps embedded NUL bytes.
      cell.text.assign(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
      // Most stored texts are plain ASCII, which is always well formed.
      unsigned char high = 0;
      // OR-ing the bytes leaves the top bit set if at least one had it: é is C3 A9, so high ends
      // at 0x80 or more and the full check runs.
      for (char c : cell.text) high |= static_cast<unsigned char>(c);
      if (high >= 0x80 && !is_valid_utf8(cell.text)) cell.text = sanitize_utf8(cell.text);
      return true;
    }
    case SQLITE_FLOAT:
      return false;
    default:  // NULL, BLOB
      cell.kind = JsonCell::Null;
      return true;
  }
}

json JsonCell::to_json() const {
  if (kind == Integer) return integer;
  if (kind == Text) return text;
  return nullptr;
}

namespace {

// One row's first column, or none without a row; the type rule is the caller's.
template <class T, class Read>
Result<std::optional<T>> first_value(Connection& db, std::string_view sql, const std::vector<SqlValue>& params,
                                     int type, Read read) {
  auto st = db.prepare_cached(sql);
  if (!st) return pass_db(st);
  if (auto b = st->bind_all(params); !b) return pass_db(b);
  auto row = st->step();
  if (!row) return pass_db(row);
  // No row is a success holding no value here; scalar turns it into a failure, optional_scalar
  // hands it on.
  if (!*row) return std::optional<T>();
  // SQL NULL has its own type, so it is refused here even for optional_scalar; only a missing row
  // gives none.
  if (st->column_type(0) != type) return std::unexpected(storage_error());
  return std::optional<T>(read(*st));
}

template <class T>
Result<std::optional<T>> first_of(Connection& db, std::string_view sql, const std::vector<SqlValue>& params) {
  if constexpr (std::is_same_v<T, std::string>) {
    return first_value<T>(db, sql, params, SQLITE_TEXT, [](const Statement& st) { return st.column_text(0); });
  } else if constexpr (std::is_same_v<T, bool>) {
    return first_value<T>(db, sql, params, SQLITE_INTEGER, [](const Statement& st) { return st.column_int64(0) != 0; });
  } else {
    // Another T stops at compile time instead of being read under the wrong column type.
    static_assert(std::is_same_v<T, std::int64_t>);
    return first_value<T>(db, sql, params, SQLITE_INTEGER, [](const Statement& st) { return st.column_int64(0); });
  }
}

}  // namespace

template <class T>
Result<std::optional<T>> optional_scalar(Connection& db, std::string_view sql, const std::vector<SqlValue>& params) {
  return first_of<T>(db, sql, params);
}

template <class T>
Result<T> scalar(Connection& db, std::string_view sql, const std::vector<SqlValue>& params) {
  auto v = first_of<T>(db, sql, params);
  if (!v) return pass(v);
  if (!*v) return std::unexpected(storage_error());
  return std::move(**v);
}

// The template bodies live in this source file, so other sources link against these
// instantiations. A new type needs a line here as well as a branch in first_of.
template Result<std::int64_t> scalar<std::int64_t>(Connection&, std::string_view, const std::vector<SqlValue>&);
template Result<bool> scalar<bool>(Connection&, std::string_view, const std::vector<SqlValue>&);
template Result<std::string> scalar<std::string>(Connection&, std::string_view, const std::vector<SqlValue>&);
template Result<std::optional<std::int64_t>> optional_scalar<std::int64_t>(Connection&, std::string_view,
                                                                            const std::vector<SqlValue>&);
template Result<std::optional<std::string>> optional_scalar<std::string>(Connection&, std::string_view,
                                                                         const std::vector<SqlValue>&);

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
  // SQLite numbers parameters from 1, not 0.
  int i = 1;
  for (std::string_view t : texts) {
    if (auto b = st->bind(i++, t); !b) return pass_db(b);
  }
  if (auto r = st->run(); !r) return pass_db(r);
  return {};
}

}  // namespace quillance::core
