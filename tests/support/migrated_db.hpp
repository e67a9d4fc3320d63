#pragma once
// A database for the tests of the shared helpers: a private in-memory connection, prepared as the
// program prepares its file and brought to the newest schema by the real migration runner, so a
// test can only ever meet the tables, keys and triggers the program has. Rows are seeded with
// bound parameters only.
//
// Link the test binary with quillance_mod_database (TEST_DEPS) to use it.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"
#include "database/database.hpp"
#include "database/migrations.hpp"

namespace quillance::testing {

// A fresh in-memory database at the newest schema version. Throws (failing the test) when it
// cannot be built, so no test runs against a half-made schema.
inline core::Connection migrated_db() {
  auto opened = core::Connection::open(":memory:", database::kOpenFlags);
  if (!opened) throw std::runtime_error("migrated_db: open: " + opened.error().message);
  core::Connection db = std::move(*opened);
  if (!database::harden_connection(db)) throw std::runtime_error("migrated_db: connection settings");
  if (auto r = db.exec("PRAGMA foreign_keys=ON;"); !r) throw std::runtime_error("migrated_db: " + r.error().message);
  if (auto m = database::migrate_database(db, 0); !m) throw std::runtime_error("migrated_db: migrate: " + m.error().code);
  return db;
}

// One statement with its parameters bound to ?1, ?2, …; fails the test on any error.
inline void seed(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params = {}) {
  auto st = db.prepare(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().message;
  ASSERT_TRUE(st->bind_all(params)) << sql;
  auto done = st->run();
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// The first column of the first row, as an integer; -1 (and a failed expectation) when there is none.
inline std::int64_t count(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params = {}) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().message);
  if (!st) return -1;
  EXPECT_TRUE(st->bind_all(params)) << sql;
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? st->column_int64(0) : -1;
}

}  // namespace quillance::testing
