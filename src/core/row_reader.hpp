#pragma once
// The one way the back end reads rows without building a JSON object per row. The checks and
// passes that walk every order, line, note, batch, document or payment at each start spent most
// of their time on that bookkeeping, not in SQLite; they read here instead, column by column by
// index, into reused cells:
// - RowStream: a statement stepped row by row; for statements whose first column names the
//   record a row belongs to, the rows of one record in turn (the facts, the read-ahead check).
// - each_row: every row of a statement handed to a function (the reports' whole passes).
// - read_json_cell (query.hpp): a value as query_json holds it; read_exact_cell: only a value
//   query_json holds exactly as stored, for a quick road that must leave anything else to the
//   reference road.
// - ColumnMap: the columns of given names, read together, for a caller that steps itself.
// - same_json_rows: one query's rows on two connections compared as query_json holds them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/query.hpp"
#include "core/sqlite.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"

namespace quillance::core {

// Column i of the current row as text without a copy, valid until the statement steps again.
inline std::string_view column_view(const Statement& st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
  return p == nullptr ? std::string_view()
                      : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
}

// Column i as read_json_cell reads it, but only when that is the stored value itself: false for a
// REAL (query_json fails), an integer beyond ±(2^53 − 1) (query_json gives its decimal text) and
// a text that is not well-formed UTF-8 (query_json repairs it). The cell is then left holding
// what was read so far, for a caller that still wants the raw text (as a group's key). Inline:
// the read-ahead check calls it for every cell of every row.
inline bool read_exact_cell(const Statement& st, int i, JsonCell& cell) {
  cell.integer = 0;
  cell.text.clear();
  switch (sqlite3_column_type(st.get(), i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(st.get(), i);
      if (v < -kMaxJsonSafeInteger || v > kMaxJsonSafeInteger) return false;
      cell.kind = JsonCell::Integer;
      cell.integer = v;
      return true;
    }
    case SQLITE_TEXT: {
      const std::string_view text = column_view(st, i);
      cell.kind = JsonCell::Text;
      cell.text.assign(text);
      // Most stored texts are plain ASCII, which is always well formed.
      unsigned char high = 0;
      for (char c : text) high |= static_cast<unsigned char>(c);
      return high < 0x80 || is_valid_utf8_fast(text);
    }
    case SQLITE_FLOAT:
      cell.kind = JsonCell::Null;
      return false;
    default:  // NULL, BLOB
      cell.kind = JsonCell::Null;
      return true;
  }
}


// A statement read row by row. Failures are mapped as query_json maps them.
class RowStream {
 public:
  // Prepares `sql` (from the connection's cache unless `cached` is false), binds `params` to ?1,
  // ?2, … (none bound when the list is empty), and stands on the first row.
  Status open(Connection& db, std::string_view sql, const std::vector<SqlValue>& params, bool cached = true);
  // The next row; has_row() is false at the end and after a failure.
  Status next();

  bool has_row() const { return has_row_; }
  const Statement& statement() const { return st_; }
  int columns() const { return st_.column_count(); }
  int type(int i) const { return st_.column_type(i); }
  std::string_view text(int i) const { return column_view(st_, i); }

  // The place of column `name` among columns `from` onwards, the later of two of one name (as a
  // row object keeps it); -1 when the statement gives no such column.
  int column(std::string_view name, int from = 0) const;

  // For a statement whose first column names the record a row belongs to: the current row
  // belongs to the record whose key text is `key`.
  bool at(std::string_view key) const { return has_row_ && type(0) == SQLITE_TEXT && text(0) == key; }
  // Passes over the rows of record `key` unread.
  Status skip_group(std::string_view key);

 private:
  Statement st_;
  bool has_row_ = false;
};

// Whether `sql` gives the same rows on both connections, exactly as comparing the two query_json
// results would answer, without building either: the two statements are stepped side by side and
// compared cell by cell. A failure answers as the two query_json calls in turn would: the first
// connection's failure wherever it stands, then the second's.
Result<bool> same_json_rows(Connection& a, Connection& b, std::string_view sql);

// Steps `sql` to its end, handing the statement on each row to `row`; a failure of either stops
// it. The statement comes from the connection's cache.
template <class Row>
Status each_row(Connection& db, std::string_view sql, const std::vector<SqlValue>& params, Row&& row) {
  RowStream rows;
  if (auto s = rows.open(db, sql, params); !s) return s;
  while (rows.has_row()) {
    if (auto r = row(rows.statement()); !r) return r;
    if (auto s = rows.next(); !s) return s;
  }
  return {};
}

// Positions of named columns in a statement's result, found once per statement. A name the
// statement does not return stays at -1 and reads as null, like an absent key.
template <std::size_t N>
struct ColumnMap {
  std::array<int, N> where{};
  std::vector<int> others;  // the columns no name maps to, which must still not hold a REAL

  ColumnMap(const Statement& st, const std::array<std::string_view, N>& names) {
    where.fill(-1);
    for (int i = 0; i < st.column_count(); ++i) {
      const char* raw = sqlite3_column_name(st.get(), i);
      const std::string_view name = raw == nullptr ? std::string_view() : std::string_view(raw);
      // A later column of the same name wins, as in query_json.
      for (std::size_t c = 0; c < N; ++c) {
        if (name == names[c]) where[c] = i;
      }
    }
    for (int i = 0; i < st.column_count(); ++i) {
      if (std::find(where.begin(), where.end(), i) == where.end()) others.push_back(i);
    }
  }

  // The named columns of the current row; false when any column of the row is a REAL. Columns
  // marked in `skip` are left null, for a caller that reads them its own way.
  bool read(const Statement& st, std::array<JsonCell, N>& out, const std::array<bool, N>& skip = {}) const {
    for (int i : others) {
      if (st.column_type(i) == SQLITE_FLOAT) return false;
    }
    for (std::size_t c = 0; c < N; ++c) {
      if (skip[c] && where[c] >= 0 && st.column_type(where[c]) == SQLITE_FLOAT) return false;
      if (where[c] >= 0 && !skip[c]) {
        if (!read_json_cell(st, where[c], out[c])) return false;
        continue;
      }
      out[c].kind = JsonCell::Null;
      out[c].integer = 0;
      out[c].text.clear();
    }
    return true;
  }
};

}  // namespace quillance::core
