#pragma once
// The one fixture of the back-end tests that need the application: a fresh data folder opened
// the way the program opens it (real migrations and verification), a clock that stands still
// at a chosen instant, signed-in users with exactly the permissions a test chooses, requests
// sent through the gateway, and rows seeded with bound parameters only.
//
// Link the test binary with quillance_mod_gateway (TEST_DEPS) to use it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/query.hpp"
#include "core/sqlite.hpp"
#include "core/storage_error.hpp"
#include "gateway/gateway.hpp"
#include "gateway/routing.hpp"
#include "support/ledger_history.hpp"
#include "support/temp_dir.hpp"

namespace quillance::testing {

// 2027-01-15 10:00:00 UTC: a weekday in the middle of a month, far from any year's end.
inline constexpr std::int64_t kFixtureInstant = 1'800'007'200;

// The n-th user the fixture signs in, in the identifier form the program gives its users.
inline std::string fixture_user_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}
// The actor of history a test seeded with SQL and the fixture entered in the ledger.
inline const std::string kHistoryActor = "00000000-0000-4000-8000-999999999999";

template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? std::string("OK") : r.error().code;
}

struct DomainFixture {
  TempDir dir{"quillance-domain"};
  core::ScopedClock clock;
  std::unique_ptr<gateway::AppState> state;

  explicit DomainFixture(std::int64_t at = kFixtureInstant) : clock(at) {
    auto opened = gateway::open_app_state(dir.file("data"));
    if (!opened) throw std::runtime_error("open_app_state: " + opened.error().code);
    state = std::move(*opened);
  }

  core::Connection& db() { return state->db; }

  // One statement with its parameters bound to ?1, ?2, …; fails the test on any error.
  void seed(std::string_view sql, const std::vector<core::SqlValue>& params = {}) {
    auto st = state->db.prepare(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().message;
    ASSERT_TRUE(st->bind_all(params)) << sql;
    auto done = st->step();
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }
  // The rows of a query as JSON objects.
  json rows(std::string_view sql, const std::vector<core::SqlValue>& params = {}) {
    auto r = core::query_json(state->db, sql, params);
    EXPECT_TRUE(r) << sql << ": " << code_of(r);
    return r ? *r : json::array();
  }
  // The first column of the first row, as an integer.
  std::int64_t count(std::string_view sql, const std::vector<core::SqlValue>& params = {}) {
    auto st = state->db.prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return -1;
    EXPECT_TRUE(st->bind_all(params)) << sql;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? st->column_int64(0) : -1;
  }
  std::int64_t audit_count() { return count("SELECT count(*) FROM audit_logs"); }

  // A role holding exactly these permissions.
  void add_role(const std::string& id, const std::vector<std::string>& permissions, bool active = true) {
    seed("INSERT INTO roles(id,name,permissions,active) VALUES(?1,?2,?3,?4)",
         {id, id + " role", json(permissions).dump(), std::int64_t{active ? 1 : 0}});
  }
  // A user of the role; the password hash is not a PHC string unless one is given, so the user
  // can only be signed in through sign_in().
  void add_user(const std::string& id, const std::string& role_id, bool active = true,
                const std::string& password_hash = "not-a-phc-string") {
    seed("INSERT INTO users(id,username,name,password_hash,role_id,active) VALUES(?1,?2,?3,?4,?5,?6)",
         {id, id, id + " full name", password_hash, role_id, std::int64_t{active ? 1 : 0}});
  }
  // A session opened now for the user; returns its token.
  std::string sign_in(const std::string& user_id) {
    const std::string token = core::new_id();
    const auto now = core::unix_now();
    state->sessions[token] = gateway::Session{user_id, now, now};
    return token;
  }
  // A new user whose new role holds exactly these permissions, signed in. Users get identifiers
  // of the program's own form (the recovery ledger records the actor of every financial write),
  // numbered so that a test can name them: fixture_user_id(1) is the first one signed in.
  std::string sign_in_with(const std::vector<std::string>& permissions) {
    const std::string id = fixture_user_id(++users_);
    add_role("role-u" + std::to_string(users_), permissions);
    add_user(id, "role-u" + std::to_string(users_));
    return sign_in(id);
  }
  // A new user of the administrator role (every permission), signed in.
  std::string sign_in_admin() {
    const std::string id = fixture_user_id(++users_);
    add_user(id, "admin");
    return sign_in(id);
  }

  // Validated history that a test seeded with SQL is entered in the ledger before each request,
  // as if it had been recorded when made; a test of the ledger's refusals turns this off.
  bool adopt_seeded_history = true;

  // One request as the program sends it: data-folder lock, recovery gate, routing.
  core::Result<json> call(const std::string& operation, json args = json::object(),
                          std::optional<std::string> token = std::nullopt) {
    if (adopt_seeded_history) adopt_history(*state, kHistoryActor);
    return gateway::handle_request(*state, std::move(token), operation, std::move(args));
  }
  // Routing alone with chosen handlers, for tests of the gateway's own rules.
  core::Result<json> dispatch(const gateway::Operations& operations, const std::string& operation,
                              const json& args = json::object(), std::optional<std::string> token = std::nullopt) {
    return gateway::dispatch_operation(operations, *state, token, operation, args);
  }

 private:
  int users_ = 0;
};

}  // namespace quillance::testing
