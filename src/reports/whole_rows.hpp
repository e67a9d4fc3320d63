#pragma once
// Inside the whole passes only: reading rows (the core row stream) and summing as SQLite does.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/int128.hpp"
#include "core/query.hpp"
#include "core/row_reader.hpp"
#include "core/sqlite.hpp"
#include "core/storage_error.hpp"
#include "reports/whole.hpp"

namespace quillance::reports {

// Rows are stepped with core::each_row and read by index; texts without a copy.
using core::each_row;
inline std::string_view text_of(const core::Statement& st, int i) { return core::column_view(st, i); }

inline bool fits(core::i128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

inline core::Result<std::int64_t> narrowed(core::i128 v) {
  if (!fits(v)) return std::unexpected(core::storage_error());
  return static_cast<std::int64_t>(v);
}

// Adds v to a running sum as sum() does; false once it left 64 bits.
inline bool add_to(std::int64_t& sum, std::int64_t v) { return !__builtin_add_overflow(sum, v, &sum); }

inline bool any_status(const WholeScope& scope) { return scope.status.empty() || scope.status == "all"; }

// vat read afresh from the lines' covering index alone, without their products.
core::Result<json> fresh_vat_rows(core::Connection& db, const WholeScope& scope);

}  // namespace quillance::reports
