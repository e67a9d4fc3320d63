#pragma once
// The recovery gate as the opening of a data folder runs it: the state's guard, new, on a
// connection of its own, so that nothing a running state remembers takes part in the answer. Tests
// hold what a running state's guard answers against it.
#include <sqlite3.h>

#include <string>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/guard.hpp"
#include "state/app_state.hpp"

namespace quillance::testing {

inline core::Status whole_gate(const std::string& data_dir) {
  state::AppState fresh;
  fresh.data_dir = data_dir;
  auto db = core::Connection::open(data_dir + "/quillance.db", SQLITE_OPEN_READWRITE);
  if (!db || !db->exec("PRAGMA foreign_keys=ON")) return core::fail("STORAGE_ERROR");
  fresh.db = std::move(*db);
  fresh.ledger = recovery::make_recovery_guard();
  return fresh.ledger->gate(fresh);
}

}  // namespace quillance::testing
