// The first run of the program through quillance-cli: application info on a fresh folder, the
// first administrator, sign-in with throttling, permission refusals and sign-out.
#include <sys/stat.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "core/passwords.hpp"
#include "core/sqlite.hpp"
#include "state/sessions.hpp"
#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using quillance::json;
using quillance::scenario::CliProcess;

namespace sign_in_scenario_test {
namespace {

using quillance::testing::TempDir;

json error(const char* code) { return json{{"error", code}}; }

// A role without "dashboard.view" and one user of it, written straight into the database
// while no request runs (the record editing that normally does this is another subsystem's).
void add_clerk(const std::string& db_path, const std::string& password) {
  auto db = quillance::core::Connection::open(db_path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  auto hash = quillance::core::hash_password(password);
  ASSERT_TRUE(hash);
  auto role = db->prepare("INSERT INTO roles VALUES('clerk','Clerk','[\"clients.view\"]',1)");
  ASSERT_TRUE(role && role->run());
  auto user = db->prepare("INSERT INTO users VALUES('clerk-1','clerk','Clerk One',?1,'clerk',1)");
  ASSERT_TRUE(user && user->bind(1, std::string_view(*hash)) && user->run());
}

TEST(SignInScenario, FirstRunThroughTheCommandLine) {
  TempDir t;
  const std::string data = t.file("data");
  const std::string password = "correct horse battery";
  {
    CliProcess cli(data);
    auto info = cli.request(std::nullopt, "app.info");
    EXPECT_EQ(info, json::parse(R"({"result":{"initialized":false,"name":"Tavmir Quillance Vexa",)"
                                R"("productId":"TAVMIR_QUILLANCE_VEXA","version":"1.2.0"}})"));
    EXPECT_EQ(cli.request(std::nullopt, "auth.setup",
                          {{"username", "Admin"}, {"name", "Nadia Admin"}, {"password", password}}),
              json::parse(R"({"result":{"ok":true}})"));
    EXPECT_EQ(cli.request(std::nullopt, "app.info")["result"]["initialized"], true);

    auto login = cli.request(std::nullopt, "auth.login", {{"username", "admin"}, {"password", password}});
    ASSERT_TRUE(login.contains("result")) << login.dump();
    const std::string token = login["result"]["token"];
    EXPECT_EQ(token.size(), 36u);
    json expected_permissions = json::array();
    for (auto p : quillance::state::ALL_PERMISSIONS) expected_permissions.push_back(std::string(p));
    EXPECT_EQ(login["result"]["user"]["permissions"], expected_permissions);

    auto me = cli.request(token, "auth.me");
    EXPECT_EQ(me["result"], login["result"]["user"]);

    // A name that differs from a catalogued one only in letter case is unknown, token or not.
    EXPECT_EQ(cli.request(token, "App.info"), error("UNKNOWN_OPERATION"));
    EXPECT_EQ(cli.request(std::nullopt, "AUTH.ME"), error("UNKNOWN_OPERATION"));

    // Five wrong passwords, then the name is throttled in any letter case, right password or not.
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(cli.request(std::nullopt, "auth.login", {{"username", "Admin"}, {"password", "wrong password"}}),
                error("INVALID_CREDENTIALS"));
    }
    EXPECT_EQ(cli.request(std::nullopt, "auth.login", {{"username", "ADMIN"}, {"password", password}}),
              error("LOGIN_THROTTLED"));

    // The existing session is not affected by the throttle; sign-out ends it.
    EXPECT_EQ(cli.request(token, "auth.me")["result"]["username"], "Admin");
    EXPECT_EQ(cli.request(token, "auth.logout"), json::parse(R"({"result":{"ok":true}})"));
    EXPECT_EQ(cli.request(token, "auth.me"), error("UNAUTHORIZED"));
    EXPECT_EQ(cli.request(token, "auth.logout"), json::parse(R"({"result":{"ok":true}})"));

    // Malformed request lines.
    EXPECT_EQ(cli.send_line("not json"), R"({"error":"INVALID_INPUT"})");
    EXPECT_EQ(cli.send_line(R"({"operation":7})"), R"({"error":"INVALID_INPUT"})");
    EXPECT_EQ(cli.send_line(R"({"operation":"app.info","token":5})"), R"({"error":"INVALID_INPUT"})");
    std::string deep = std::string(65, '[') + std::string(65, ']');
    EXPECT_EQ(cli.send_line(R"({"operation":"app.info","args":)" + deep + "}"), R"({"error":"INVALID_INPUT"})");
    std::string ok_depth = std::string(64, '[') + std::string(64, ']');
    EXPECT_EQ(json::parse(*cli.send_line(R"({"operation":"app.info","args":)" + ok_depth + "}"))["result"]["initialized"],
              true);
    EXPECT_EQ(cli.finish(), 0);
  }

  // A role lacking a permission: the gateway refuses before any handler runs.
  add_clerk(data + "/quillance.db", password);
  {
    CliProcess cli(data);
    auto login = cli.request(std::nullopt, "auth.login", {{"username", "Clerk"}, {"password", password}});
    ASSERT_TRUE(login.contains("result")) << login.dump();
    const std::string clerk = login["result"]["token"];
    EXPECT_EQ(login["result"]["user"]["permissions"], json::array({"clients.view"}));
    EXPECT_EQ(cli.request(clerk, "dashboard"), error("FORBIDDEN"));
    EXPECT_EQ(cli.request(clerk, "commercial.settings.get"), error("FORBIDDEN"));
    EXPECT_EQ(cli.request(clerk, "records.csv", {{"entity", "clients"}}), error("FORBIDDEN"));
    EXPECT_EQ(cli.request(clerk, "orders.confirm"), error("FORBIDDEN"));
    EXPECT_EQ(cli.request(std::nullopt, "dashboard"), error("UNAUTHORIZED"));
    EXPECT_EQ(cli.finish(), 0);
  }
}

TEST(SignInScenario, StartUpFailuresPrintTheCodeAndExitNonZero) {
  TempDir t;
  fs::create_directories(t.file("real"));
  fs::create_directory_symlink(t.file("real"), t.file("data"));
  CliProcess cli(t.file("data"));
  std::string err;
  EXPECT_NE(cli.finish(&err), 0);
  EXPECT_EQ(err, "RECOVERY_UNSAFE_PATH\n");
  EXPECT_TRUE(fs::is_empty(t.file("real")));
}

}  // namespace
}  // namespace sign_in_scenario_test
