#pragma once
// What every benchmark's setup shares: the administrator's password of its fresh folder, a setup
// step that must succeed, and a statement run on the setup's own connection.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"

namespace quillance::bench {

inline const char* const kPassword = "correct horse battery";

// A failed setup step ends the run: a benchmark over half-built data would measure nothing.
inline void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "bench setup: %.*s failed\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

// One statement of a setup, on the setup's own connection.
inline void step(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params = {}) {
  auto st = db.prepare_cached(sql);
  must(st.has_value(), sql);
  must(st->bind_all(params).has_value(), sql);
  auto r = st->run();
  if (!r) must(false, std::string(sql) + ": " + r.error().message);
}

}  // namespace quillance::bench
