#pragma once
// Inside the whole passes only: stepping a statement row by row and summing as SQLite does.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/int128.hpp"
#include "core/query.hpp"
#include "core/sqlite.hpp"
#include "core/storage_error.hpp"
#include "reports/whole.hpp"

namespace quillance::reports {

inline std::string_view text_of(const core::Statement& st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
  return p == nullptr ? std::string_view()
                      : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
}

// Steps SQL to its end, handing each row to `row`; a failure of either stops it.
template <class Row>
core::Status each_row(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params, Row&& row) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto bound = st->bind_all(params); !bound) return std::unexpected(core::map_storage_error(bound.error()));
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return {};
    if (auto r = row(*st); !r) return r;
  }
}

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
