#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/passwords.hpp"
#include "gateway/routing.hpp"
#include "gateway/test_fixture.hpp"

namespace quillance::gateway::testing {
namespace {

constexpr std::int64_t T0 = 1'800'000'000;
const char* const kPassword = "correct horse battery";

struct AuthFixture : Fixture {
  using Fixture::Fixture;
  core::Result<json> call(const std::string& op, json args = json::object(), Token token = std::nullopt) {
    return dispatch_operation(Operations{}, *state, token, op, args);
  }
  core::Result<json> login(const std::string& username, const std::string& password) {
    return call("auth.login", {{"username", username}, {"password", password}});
  }
  std::int64_t audits(const std::string& action) {
    return count("SELECT count(*) FROM audit_logs WHERE action='" + action + "'");
  }
  void setup_admin() {
    auto r = call("auth.setup", {{"username", "Admin"}, {"name", "The Boss"}, {"password", kPassword},
                                 {"confirm", "ignored"}});
    ASSERT_TRUE(r) << r.error().code;
  }
};

TEST(Auth, SetupOnceThenLoginWithEveryPermission) {
  AuthFixture f;
  auto info = f.call("app.info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(),
            R"({"initialized":false,"name":"Tavmir Quillance Vexa","productId":"TAVMIR_QUILLANCE_VEXA","version":"1.2.0"})");
  f.setup_admin();
  EXPECT_EQ(f.audits("ADMIN_CREATED"), 1);
  EXPECT_EQ((*f.call("app.info"))["initialized"], true);
  EXPECT_TRUE(f.state->sessions.empty());  // set-up opens no session
  // The emptiness test comes before the arguments.
  EXPECT_EQ(code_of(f.call("auth.setup")), "ALREADY_INITIALIZED");

  // The user name matches in another ASCII case; the typed password is trimmed.
  auto login = f.login("ADMIN", std::string("  ") + kPassword + " ");
  ASSERT_TRUE(login) << login.error().code;
  const std::string token = (*login)["token"];
  EXPECT_TRUE(f.state->sessions.count(token));
  const json& user = (*login)["user"];
  EXPECT_EQ(user["username"], "Admin");
  EXPECT_EQ(user["role_id"], "admin");
  ASSERT_EQ(user["permissions"].size(), 32u);
  EXPECT_EQ(user["permissions"][0], "deliveries.invoice");
  EXPECT_EQ(user["permissions"][31], "audit.view");
  EXPECT_EQ(f.audits("LOGIN_SUCCEEDED"), 1);

  auto me = f.call("auth.me", json::object(), token);
  ASSERT_TRUE(me);
  EXPECT_EQ(*me, user);
  EXPECT_EQ(code_of(f.call("auth.me")), "UNAUTHORIZED");
}

TEST(Auth, SetupRefusalsLeaveNothingBehind) {
  struct Case {
    json args;
    std::string code;
  } cases[] = {
      {{{"username", "a"}, {"name", "b"}, {"password", "123456789"}}, core::kPasswordTooShort},
      {{{"username", "a"}, {"name", "b"}, {"password", std::string(1025, 'p')}}, core::kPasswordTooShort},
      {{{"username", " "}, {"name", "b"}, {"password", kPassword}}, "INVALID_INPUT"},
      {{{"username", "a"}, {"password", kPassword}}, "INVALID_INPUT"},
      {{{"username", "a"}, {"name", 3}, {"password", kPassword}}, "INVALID_INPUT"},
      {json::array(), "INVALID_INPUT"},
  };
  for (const auto& c : cases) {
    AuthFixture f;
    EXPECT_EQ(code_of(f.call("auth.setup", c.args)), c.code) << c.args.dump().substr(0, 80);
    EXPECT_EQ(f.count("SELECT count(*) FROM users"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs"), 0);
    EXPECT_FALSE(f.state->db.in_transaction());
  }
  // Inactive users count: the database is initialised.
  AuthFixture f;
  f.add_user("sleeper", "admin", 0);
  EXPECT_EQ((*f.call("app.info"))["initialized"], true);
  EXPECT_EQ(code_of(f.call("auth.setup", {{"username", "x"}, {"name", "y"}, {"password", kPassword}})),
            "ALREADY_INITIALIZED");
}

TEST(Auth, ThrottleAfterFiveFailuresForAnyCaseOfTheName) {
  AuthFixture f{T0};
  core::ScopedClock& clock = f.clock;
  f.setup_admin();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(code_of(f.login("Admin", "wrong password")), "INVALID_CREDENTIALS");
    clock.set_unix(T0 + 10 * (i + 1));
  }
  const std::int64_t fifth = T0 + 40;
  EXPECT_EQ(f.audits("LOGIN_FAILED"), 5);
  clock.set_unix(fifth + 59);
  EXPECT_EQ(code_of(f.login("admin", kPassword)), "LOGIN_THROTTLED");
  EXPECT_EQ(code_of(f.login("ADMIN", kPassword)), "LOGIN_THROTTLED");
  EXPECT_EQ(f.audits("LOGIN_FAILED"), 5);  // throttled attempts are neither counted nor audited
  clock.set_unix(fifth + 60);
  auto ok = f.login("aDmIn", kPassword);
  ASSERT_TRUE(ok) << ok.error().code;
  EXPECT_TRUE(f.state->login_attempts.empty());
}

TEST(Auth, FailuresCountOnlyWithinSixtySeconds) {
  AuthFixture f{T0};
  core::ScopedClock& clock = f.clock;
  f.setup_admin();
  // 59 s apart: the count keeps growing.
  for (int i = 0; i < 4; ++i) {
    clock.set_unix(T0 + 59 * i);
    EXPECT_EQ(code_of(f.login("nobody", "whatever pw")), "INVALID_CREDENTIALS");
  }
  EXPECT_EQ(f.state->login_attempts.at("nobody").failures, 4);
  // 60 s after the previous one: starts again at 1.
  clock.set_unix(T0 + 59 * 3 + 60);
  EXPECT_EQ(code_of(f.login("NoBody", "whatever pw")), "INVALID_CREDENTIALS");
  EXPECT_EQ(f.state->login_attempts.at("nobody").failures, 1);
  // Unicode case mapping for the key, beyond ASCII.
  EXPECT_EQ(login_attempt_key("ÉLODIE"), "élodie");
}

TEST(Auth, InactiveUserOrRoleAnswersInvalidCredentials) {
  AuthFixture f;
  f.setup_admin();
  auto hash = core::hash_password(kPassword);
  ASSERT_TRUE(hash);
  f.add_role("broken", "{}");
  f.add_user("sleeper", "admin", 0, *hash);
  f.add_user("odd", "broken", 1, *hash);
  EXPECT_EQ(code_of(f.login("sleeper", kPassword)), "INVALID_CREDENTIALS");
  EXPECT_EQ(f.audits("LOGIN_FAILED"), 1);
  // Right password but the actor cannot be loaded: no count, no audit.
  EXPECT_EQ(code_of(f.login("odd", kPassword)), "INVALID_CREDENTIALS");
  EXPECT_EQ(f.audits("LOGIN_FAILED"), 1);
  EXPECT_EQ(f.state->login_attempts.count("odd"), 0u);
  EXPECT_EQ(code_of(f.login("", kPassword)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("auth.login", {{"username", "Admin"}})), "INVALID_INPUT");
}

// Sign-in, sign-out and set-up each depend on their audit row; a failing audit write answers its
// storage code and leaves exactly what each operation had already done before the write.
TEST(Auth, AuditWriteFailuresDuringSignInSignOutAndSetup) {
  const char* const kRefuseAudit =
      "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT,'no audit'); END";
  {
    AuthFixture f;
    f.run(kRefuseAudit);
    EXPECT_EQ(code_of(f.call("auth.setup", {{"username", "Admin"}, {"name", "Boss"}, {"password", kPassword}})),
              "STORAGE_ERROR");
    EXPECT_EQ(f.count("SELECT count(*) FROM users"), 0);  // rolled back with the audit row
    EXPECT_FALSE(f.state->db.in_transaction());
  }
  AuthFixture f;
  f.setup_admin();
  auto signed_in = f.login("admin", kPassword);
  ASSERT_TRUE(signed_in);
  const std::string token = (*signed_in)["token"];
  EXPECT_EQ(code_of(f.login("admin", "wrong password")), "INVALID_CREDENTIALS");
  f.run(kRefuseAudit);

  // A wrong password stays counted although its audit row could not be written.
  EXPECT_EQ(code_of(f.login("admin", "wrong password")), "STORAGE_ERROR");
  EXPECT_EQ(f.state->login_attempts.at("admin").failures, 2);
  // The right password clears the count, but no session is opened without its audit row.
  EXPECT_EQ(code_of(f.login("admin", kPassword)), "STORAGE_ERROR");
  EXPECT_TRUE(f.state->login_attempts.empty());
  EXPECT_EQ(f.state->sessions.size(), 1u);
  // Sign-out removes the session before its audit row is written.
  EXPECT_EQ(code_of(f.call("auth.logout", json::object(), token)), "STORAGE_ERROR");
  EXPECT_TRUE(f.state->sessions.empty());
}

TEST(Auth, LogoutRemovesTheSessionWhateverItsAge) {
  AuthFixture f{T0};
  core::ScopedClock& clock = f.clock;
  f.setup_admin();
  auto login = f.login("admin", kPassword);
  ASSERT_TRUE(login);
  const std::string token = (*login)["token"];

  EXPECT_EQ(f.call("auth.logout")->dump(), R"({"ok":true})");
  EXPECT_EQ(f.call("auth.logout", json::object(), std::string("unknown"))->dump(), R"({"ok":true})");
  EXPECT_EQ(f.audits("LOGOUT"), 0);

  clock.set_unix(T0 + 50000);  // expired, but still in the map
  EXPECT_EQ(f.call("auth.logout", json::object(), token)->dump(), R"({"ok":true})");
  EXPECT_EQ(f.audits("LOGOUT"), 1);
  EXPECT_TRUE(f.state->sessions.empty());
  EXPECT_EQ(code_of(f.call("auth.me", json::object(), token)), "UNAUTHORIZED");
}

}  // namespace
}  // namespace quillance::gateway::testing
