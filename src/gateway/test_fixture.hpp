#pragma once
// A small application state for the gateway's unit tests: users, roles, audit rows and payment
// methods in memory, sessions inserted directly at the injected clock's time.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/test_schema.hpp"
#include "gateway/gateway.hpp"

namespace quillance::gateway::testing {

inline constexpr const char* kPaymentMethods =
    "CREATE TABLE payment_methods(code TEXT PRIMARY KEY,label_fr TEXT NOT NULL,position INTEGER NOT NULL);"
    "INSERT INTO payment_methods VALUES('cash','Espèces',2),('check','Chèque',1),('card','Carte',1);";

struct Fixture {
  AppState state;

  Fixture() {
    state.data_dir = "/nonexistent";
    state.db = core::testing::memory_db({core::testing::kUsersAndRoles, core::testing::kAuditLogs, kPaymentMethods});
  }

  void run(const std::string& sql) {
    auto r = core::testing::run_sql(state.db, sql);
    ASSERT_TRUE(r) << r.error().message;
  }

  // A role holding exactly the given permissions (a JSON array text).
  void add_role(const std::string& id, const std::string& permissions_json, int active = 1) {
    run("INSERT INTO roles VALUES('" + id + "','" + id + " name','" + permissions_json + "'," +
        std::to_string(active) + ")");
  }
  void add_user(const std::string& id, const std::string& role_id, int active = 1,
                const std::string& password_hash = "not-a-phc-string") {
    run("INSERT INTO users VALUES('" + id + "','" + id + "','" + id + " full name','" + password_hash + "','" +
        role_id + "'," + std::to_string(active) + ")");
  }
  // A session opened now for the user; returns its token.
  std::string sign_in(const std::string& user_id) {
    const std::string token = core::new_id();
    const auto now = core::unix_now();
    state.sessions[token] = Session{user_id, now, now};
    return token;
  }
  std::int64_t count(const std::string& sql) {
    auto st = state.db.prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->column_int64(0);
  }
};

template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? std::string("OK") : r.error().code;
}
inline std::string code_of(const core::Status& r) { return r ? std::string("OK") : r.error().code; }

}  // namespace quillance::gateway::testing
