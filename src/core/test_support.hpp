#pragma once
// Small helpers for the core tests. The databases they run against come from
// tests/support/migrated_db.hpp (the real migrations), never from copied schema texts.
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"

namespace quillance::core::testing {

// The error code of a result, or "OK": safe to compare whatever the result holds.
template <class R>
std::string code(const R& r) {
  return r ? std::string("OK") : r.error().code;
}

// Runs one statement with its parameters bound to ?1, ?2, … and answers its failure (if any) as
// a DbFailure, for tests of how a failure is mapped.
inline DbStatus run_sql(Connection& db, std::string_view sql, const std::vector<SqlValue>& params = {}) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return b;
  return st->run();
}

}  // namespace quillance::core::testing
