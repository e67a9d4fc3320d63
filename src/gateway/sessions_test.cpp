/*
 * These tests fix when a session token is accepted, what each outcome does to the session map, and
 * how a user's role becomes permissions. Each test builds its own Fixture, seeds the roles and
 * users it needs, puts a session in the map and compares the code_of text of the result. Where
 * time matters the clock starts at T0 and is moved before the check, because check_session both
 * judges last_seen and rewrites it. Refusals for time remove the session, while refusals over the
 * user or a permission leave it in place.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "gateway/test_fixture.hpp"
#include "state/sessions.hpp"

namespace quillance::gateway::testing::sessions_test {
namespace {

using state::check_session;
using state::check_session_times;
using state::require_permissions;

constexpr std::int64_t T0 = 1'800'000'000;

TEST(Sessions, TimeLimitsAtTheirBoundaries) {
  // The absolute rows keep idle time at 60 seconds (43200 - 43140 and 43201 - 43141), so only the
  // age since sign-in can decide them. The last row has a negative idle time, 100 - 600 = -500,
  // which counts as valid.
  struct Case {
    const char* what;
    std::int64_t created_offset;  // relative to the sign-in instant T0
    std::int64_t last_seen_offset;
    std::int64_t now_offset;
    bool valid;
  } cases[] = {
      {"idle 1800 s", 0, 0, 1800, true},
      {"idle 1801 s", 0, 0, 1801, false},
      {"absolute 43200 s, used a minute ago", 0, 43140, 43200, true},
      {"absolute 43201 s, used a minute ago", 0, 43141, 43201, false},
      {"sign-in 300 s in the future", 300, 300, 0, true},
      {"sign-in 301 s in the future", 301, 301, 0, false},
      {"last use later than now", 0, 600, 100, true},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps a refreshed or removed session from affecting the next one.
    Fixture f{T0};
    core::ScopedClock& clock = f.clock;
    f.add_user("u1", "admin");
    const std::string token = core::new_id();
    // Written straight into the map, so that the creation and last-use times can be set
    // independently of each other.
    f.state->sessions[token] = Session{"u1", T0 + c.created_offset, T0 + c.last_seen_offset};
    clock.set_unix(T0 + c.now_offset);

    // The time rule is tried on a copy first, because check_session below either refreshes the
    // entry or erases it.
    const Session copy = f.state->sessions[token];
    EXPECT_EQ(code_of(check_session_times(&copy)), c.valid ? "OK" : "UNAUTHORIZED") << c.what;
    auto r = check_session(*f.state, token, std::nullopt);
    EXPECT_EQ(code_of(r), c.valid ? "OK" : "UNAUTHORIZED") << c.what;
    if (c.valid) {
      // Refreshing sets the current time even when that moves it back: in the last row last_seen
      // goes from T0 + 600 to T0 + 100.
      EXPECT_EQ(f.state->sessions.at(token).last_seen, T0 + c.now_offset) << c.what;
    } else {
      // Removed, so the next request with the token is refused as well.
      EXPECT_EQ(f.state->sessions.count(token), 0u) << c.what;
      EXPECT_EQ(code_of(check_session(*f.state, token, std::nullopt)), "UNAUTHORIZED") << c.what;
    }
  }
}

TEST(Sessions, CheckSessionTimesNeitherRefreshesNorRemoves) {
  Fixture f{T0};
  core::ScopedClock& clock = f.clock;
  f.add_user("u1", "admin");
  const auto token = f.sign_in("u1");
  // One second past the idle limit, so the times are refused while the entry is still in the map.
  clock.set_unix(T0 + 1801);
  EXPECT_EQ(code_of(check_session_times(state::find_session(*f.state, token))), "UNAUTHORIZED");
  // The entry survives the refusal with its old time; removal is left to check_session.
  EXPECT_EQ(f.state->sessions.at(token).last_seen, T0);
  // An unknown token and an empty optional are refused with the same code as an expired session.
  EXPECT_EQ(code_of(check_session_times(state::find_session(*f.state, std::string("other")))), "UNAUTHORIZED");
  EXPECT_EQ(code_of(check_session_times(std::optional<Session>())), "UNAUTHORIZED");
}

TEST(Sessions, MissingTokenEmptyMapOrUnknownToken) {
  Fixture f;
  f.add_user("u1", "admin");
  EXPECT_EQ(code_of(check_session(*f.state, std::nullopt, std::nullopt)), "UNAUTHORIZED");
  EXPECT_EQ(code_of(check_session(*f.state, std::string("x"), std::nullopt)), "UNAUTHORIZED");
  const auto token = f.sign_in("u1");
  std::string upper = token;
  // The cast matters because std::toupper is undefined for negative char values. The token needs
  // at least one letter, or the upper-case copy would equal it and be accepted.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(code_of(check_session(*f.state, upper, std::nullopt)), "UNAUTHORIZED");
  EXPECT_EQ(code_of(check_session(*f.state, token, std::nullopt)), "OK");
}

TEST(Sessions, ForbiddenStillRefreshesAndPermissionsAreCaseSensitive) {
  Fixture f{T0};
  core::ScopedClock& clock = f.clock;
  f.add_role("clerk", R"(["Invoices.view","clients.view"])");
  f.add_user("u1", "clerk");
  const auto token = f.sign_in("u1");
  clock.set_unix(T0 + 100);
  // The role holds "Invoices.view" with a capital, which doesn't satisfy "invoices.view".
  EXPECT_EQ(code_of(check_session(*f.state, token, "invoices.view")), "FORBIDDEN");
  // The session itself was valid, so the refused request still counts as use and moves last_seen.
  EXPECT_EQ(f.state->sessions.at(token).last_seen, T0 + 100);
  EXPECT_EQ(code_of(check_session(*f.state, token, "clients.view")), "OK");
}

TEST(Sessions, AdminHoldsEveryPermissionWhateverItsColumnSays) {
  Fixture f;
  f.add_role("Admin", R"(["clients.view"])");  // differs from the administrator only in case
  f.add_user("boss", "admin");
  f.add_user("imposter", "Admin");
  auto boss = state::load_actor(f.state->db, "boss");
  ASSERT_TRUE(boss);
  // A fatal assertion, because the loop below indexes 32 entries. It also fixes the order of the
  // administrator's permissions to that of ALL_PERMISSIONS.
  ASSERT_EQ(boss->permissions.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(boss->permissions[i], state::ALL_PERMISSIONS[i]);
  EXPECT_EQ(boss->name, "boss full name");
  EXPECT_EQ(boss->username, "boss");
  auto imposter = state::load_actor(f.state->db, "imposter");
  ASSERT_TRUE(imposter);
  // "Admin" gets just its stored list, so the administrator's role id is matched case-sensitively.
  EXPECT_EQ(imposter->permissions, std::vector<std::string>{"clients.view"});
  EXPECT_EQ(code_of(require_permissions(f.state->db, "imposter", {"invoices.view"})), "FORBIDDEN");
  EXPECT_EQ(code_of(require_permissions(f.state->db, "boss", {"audit.view", "backup.manage"})), "OK");
}

TEST(Sessions, InactiveUsersRolesAndUnreadablePermissions) {
  Fixture f;
  f.add_role("clerk", R"(["clients.view"])");
  f.add_role("retired", R"(["clients.view"])", 0);
  // Valid JSON but not an array. check_session turns such a user away as UNAUTHORIZED, while
  // require_permissions answers FORBIDDEN.
  f.add_role("broken", R"({})");
  f.add_user("active", "clerk");
  f.add_user("sleeper", "clerk", 0);
  f.add_user("orphaned", "retired");
  f.add_user("odd", "broken");

  struct Case {
    const char* user;
    const char* check;    // check_session
    const char* require;  // require_permissions with one held permission
  } cases[] = {
      {"active", "OK", "OK"},
      {"sleeper", "UNAUTHORIZED", "UNAUTHORIZED"},
      {"orphaned", "UNAUTHORIZED", "UNAUTHORIZED"},
      {"odd", "UNAUTHORIZED", "FORBIDDEN"},
      {"nobody", "UNAUTHORIZED", "UNAUTHORIZED"},
  };
  for (const auto& c : cases) {
    // Signing in works even for "nobody", who has no user row, so the refusals below come from
    // checking the user and not from a missing session.
    const auto token = f.sign_in(c.user);
    EXPECT_EQ(code_of(check_session(*f.state, token, std::nullopt)), c.check) << c.user;
    EXPECT_EQ(f.state->sessions.count(token), 1u) << c.user;  // the session stays either way
    EXPECT_EQ(code_of(require_permissions(f.state->db, c.user, {"clients.view"})), c.require) << c.user;
  }
  // A user deactivated while signed in is refused from the next request on.
  const auto token = f.sign_in("active");
  // Shows the token works before the update, so the later refusal can only come from the changed
  // row.
  ASSERT_EQ(code_of(check_session(*f.state, token, std::nullopt)), "OK");
  f.run("UPDATE users SET active=0 WHERE id='active'");
  EXPECT_EQ(code_of(check_session(*f.state, token, std::nullopt)), "UNAUTHORIZED");
}

TEST(Sessions, RequirePermissionsStopsAtTheFirstMissingOne) {
  Fixture f;
  f.add_role("clerk", R"(["orders.view","orders.view","unknown.name"])");
  f.add_user("u1", "clerk");
  // One missing permission is enough to refuse, although "orders.view" is held.
  EXPECT_EQ(code_of(require_permissions(f.state->db, "u1", {"orders.manage", "orders.view"})), "FORBIDDEN");
  EXPECT_EQ(code_of(require_permissions(f.state->db, "u1", {"orders.view", "unknown.name"})), "OK");
  // An empty list asks for nothing, so an active user passes.
  EXPECT_EQ(code_of(require_permissions(f.state->db, "u1", {})), "OK");
  auto actor = state::load_actor(f.state->db, "u1");
  ASSERT_TRUE(actor);
  // Stored order, duplicates and unknown names included.
  EXPECT_EQ(actor->permissions, (std::vector<std::string>{"orders.view", "orders.view", "unknown.name"}));
  // A permission is held only as written, byte for byte.
  EXPECT_EQ(code_of(state::require_permission(*actor, "orders.view")), "OK");
  EXPECT_EQ(code_of(state::require_permission(*actor, "Orders.view")), "FORBIDDEN");
  EXPECT_FALSE(state::holds_permission(*actor, "orders.manage"));
  // The keys come out in alphabetical order, so the text can be compared whole.
  EXPECT_EQ(state::actor_json(*actor).dump(),
            R"({"id":"u1","name":"u1 full name","permissions":["orders.view","orders.view","unknown.name"],)"
            R"("role_id":"clerk","username":"u1"})");
}

}  // namespace
}  // namespace quillance::gateway::testing::sessions_test
