#pragma once
// Runs one statement and returns its rows as JSON objects keyed by column name.
// NULL and BLOB → null; integers within ±(2^53 − 1) → numbers, beyond → decimal texts;
// text → string (ill-formed UTF-8 replaced by U+FFFD); a REAL value fails with "STORAGE_ERROR".
#include <cstdint>
#include <string>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::core {

inline constexpr std::int64_t kMaxJsonSafeInteger = 9007199254740991;  // 2^53 - 1

// The statement comes from the connection's cache. Parameters bind to ?1, ?2, … in order; a
// count that differs from the statement's answers "STORAGE_ERROR" without running anything.
// Failures are mapped with map_storage_error; never a partial result.
Result<json> query_json(Connection& db, std::string_view sql, const std::vector<SqlValue>& params);

// One value of a row as query_json converts it, for readers that stream rows instead of
// collecting them: null (NULL, BLOB), an integer within ±(2^53 − 1), or a text (sanitised
// UTF-8; larger integers as their decimal text). Absent is for callers whose row lacks a column.
struct JsonCell {
  enum Kind { Absent, Null, Integer, Text } kind = Absent;
  std::int64_t integer = 0;
  std::string text;

  bool is_null() const { return kind == Null; }
  bool is_int() const { return kind == Integer; }
  bool is_text() const { return kind == Text; }
  bool operator==(const JsonCell&) const = default;
  // The value query_json would hold: an absent cell reads as null, like an absent key.
  json to_json() const;
};

// The keys of the object query_json makes of a row, in key order, each with the column its value
// comes from: every name once, from its last column, as assigning the columns in turn leaves it.
struct JsonKey {
  std::string name;
  std::size_t column = 0;
};
std::vector<JsonKey> json_row_keys(const Statement& st);

// Column i of the statement's current row; false for a REAL, which fails a whole query_json.
// The cell is overwritten in place, so a row read over the previous one reuses its text's storage.
bool read_json_cell(const Statement& st, int i, JsonCell& cell);

// The first column of the one row a query gives: an integer (std::int64_t), a boolean (an
// integer, non-zero is true) or a text (std::string). No row, or a column of another type, is a
// storage failure: every such query names a row that must exist or asks EXISTS/count.
template <class T>
Result<T> scalar(Connection& db, std::string_view sql, const std::vector<SqlValue>& params);
// The same, none when the query gives no row.
template <class T>
Result<std::optional<T>> optional_scalar(Connection& db, std::string_view sql, const std::vector<SqlValue>& params);
// scalar<bool> of a "SELECT EXISTS(…)".
inline Result<bool> exists(Connection& db, std::string_view sql, const std::vector<SqlValue>& params) {
  return scalar<bool>(db, sql, params);
}

// The same rows, by the same rules, handed to `each` one at a time instead of collected, for a
// whole table that is needed only in passing (a fingerprint, an index of a few columns). A
// failure of `each` stops the query and is passed on as it is.
Status for_each_json_row(Connection& db, std::string_view sql, const std::vector<SqlValue>& params,
                         const std::function<Status(json& row)>& each);

// Runs one statement that answers no rows (an insert, an update, a delete) from the connection's
// cache, its parameters bound to ?1, ?2, … in order; failures are mapped as for query_json.
Status execute(Connection& db, std::string_view sql, const std::vector<SqlValue>& params);
// The same for a statement whose parameters are all texts.
Status execute_texts(Connection& db, std::string_view sql, std::initializer_list<std::string_view> texts);

}  // namespace quillance::core
