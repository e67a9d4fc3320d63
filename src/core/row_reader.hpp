#pragma once
// Rows read the way query_json reads them, without building a JSON object per row: the checks
// that walk every order, line and note at each start read their rows column by column into
// core::JsonCell values through a ColumnMap.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/query.hpp"
#include "core/sqlite.hpp"

namespace quillance::core {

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
