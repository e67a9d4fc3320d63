// A small clients file brought in through quillance-cli on a fresh data folder: the template,
// the preview with its counts and rows, the commit, the list that shows the new clients, and the
// same commit sent again.
#include <gtest/gtest.h>

#include <string>

#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

using quillance::json;
using quillance::scenario::CliProcess;

namespace import_scenario_test {
namespace {

using quillance::testing::TempDir;

const char* const kPassword = "correct horse battery";
const std::string kHeader = "code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active";

TEST(ImportScenario, PreviewAndCommitOfASmallClientsFile) {
  TempDir t;
  CliProcess cli(t.file("data"));
  ASSERT_TRUE(cli.request(std::nullopt, "auth.setup", {{"username", "nadia"}, {"name", "Nadia"}, {"password", kPassword}})
                  .contains("result"));
  auto login = cli.request(std::nullopt, "auth.login", {{"username", "nadia"}, {"password", kPassword}});
  ASSERT_TRUE(login.contains("result")) << login.dump();
  const std::string token = login["result"]["token"];

  // One client typed in first; the file brings its ICE again under another code.
  auto saved = cli.request(token, "records.save",
                           {{"entity", "clients"},
                            {"record", {{"code", "C001"}, {"type", "company"}, {"name", "Atlas SARL"},
                                        {"ice", "001234567000089"}}}});
  ASSERT_TRUE(saved.contains("result")) << saved.dump();

  auto tmpl = cli.request(token, "imports.template", {{"entity", "clients"}});
  ASSERT_EQ(tmpl["result"]["csv"], "\xEF\xBB\xBF" + kHeader + "\r\n");

  const std::string csv = "\xEF\xBB\xBF" + kHeader +
                          "\r\n"
                          "C002;individual;Youssef Amrani;;;;;;Oujda;Maroc;;;'+212536000002;;;1\r\n"
                          "ATL;company;Atlas;001234567000089;;;;;;Maroc;;;;;;1\r\n"
                          "C003;company;\"Caf\xC3\xA9 \"\"Le Phare\"\"\";;;;;;Essaouira;Maroc;;;;;\"ligne 1\nligne 2\";1\r\n";
  const json args = {{"entity", "clients"}, {"csv", csv}, {"policy", "ignore"}, {"page", 1}};
  auto preview = cli.request(token, "imports.preview", args);
  ASSERT_TRUE(preview.contains("result")) << preview.dump();
  const json& shown = preview["result"];
  EXPECT_EQ(shown["summary"], json::parse(R"({"created":2,"duplicates":1,"errors":0,"ignored":1,"total":3,"updated":0,"valid":3})"));
  EXPECT_EQ(shown["pages"], 1);
  ASSERT_EQ(shown["rows"].size(), 3u);
  EXPECT_EQ(shown["rows"][0]["record"]["phone"], "+212536000002");
  EXPECT_EQ(shown["rows"][1]["action"], "ignore");
  EXPECT_EQ(shown["rows"][2]["line"], 4);
  EXPECT_EQ(shown["rows"][2]["record"]["name"], "Caf\xC3\xA9 \"Le Phare\"");

  json commit = {{"entity", "clients"},
                 {"csv", csv},
                 {"policy", "ignore"},
                 {"fingerprint", shown["fingerprint"]},
                 {"request_id", "5f0c1e9a-8d1b-4c52-9a43-2f1e7c3b9d10"}};
  auto done = cli.request(token, "imports.commit", commit);
  ASSERT_TRUE(done.contains("result")) << done.dump();
  EXPECT_EQ(done["result"], shown["summary"]);

  auto list = cli.request(token, "records.list", {{"entity", "clients"}});
  ASSERT_TRUE(list.contains("result")) << list.dump();
  json codes = json::array();
  for (const auto& c : list["result"]) codes.push_back(c["code"]);
  // In name order.
  EXPECT_EQ(codes, json::parse(R"(["C001","C003","C002"])"));

  // Sent again, as after a lost reply: the same answer, and no client twice.
  auto again = cli.request(token, "imports.commit", commit);
  EXPECT_EQ(again, done);
  EXPECT_EQ(cli.request(token, "records.list", {{"entity", "clients"}})["result"].size(), 3u);
  commit["policy"] = "update";
  EXPECT_EQ(cli.request(token, "imports.commit", commit), json({{"error", "REQUEST_CONFLICT"}}));
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace import_scenario_test
