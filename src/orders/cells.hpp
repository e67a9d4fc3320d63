#pragma once
// Stored values read the way query_json reads them, without building a JSON object per row:
// NULL and BLOB are null, integers within ±(2^53 − 1) are integers and beyond that decimal
// texts, text is sanitised UTF-8, and a REAL value fails the read. The integrity check walks
// every order and line at each start, so rows are read into these cells column by column.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::orders {

struct Cell {
  enum Kind : std::uint8_t { Null, Integer, Text } kind = Null;
  std::int64_t integer = 0;
  std::string text;

  bool is_null() const { return kind == Null; }
  bool is_int() const { return kind == Integer; }
  bool is_text() const { return kind == Text; }
  // Equal as JSON values: same kind, same value.
  bool operator==(const Cell& other) const;
  json to_json() const;
};

// Column i of the current row; false for a REAL.
bool read_cell(const core::Statement& st, int i, Cell& cell);

// Positions of named columns in a statement's result, found once per statement. A name the
// statement does not return stays at -1 and reads as null, like an absent key.
template <std::size_t N>
struct ColumnMap {
  std::array<int, N> where{};
  std::vector<int> others;  // the columns no name maps to, which must still not hold a REAL

  ColumnMap(const core::Statement& st, const std::array<std::string_view, N>& names) {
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
  bool read(const core::Statement& st, std::array<Cell, N>& out, const std::array<bool, N>& skip = {}) const {
    for (int i : others) {
      if (st.column_type(i) == SQLITE_FLOAT) return false;
    }
    for (std::size_t c = 0; c < N; ++c) {
      if (skip[c] && where[c] >= 0 && st.column_type(where[c]) == SQLITE_FLOAT) return false;
      // Reset in place: a row read over the previous one reuses its texts' storage.
      out[c].kind = Cell::Null;
      out[c].integer = 0;
      out[c].text.clear();
      if (where[c] >= 0 && !skip[c] && !read_cell(st, where[c], out[c])) return false;
    }
    return true;
  }
};

}  // namespace quillance::orders
