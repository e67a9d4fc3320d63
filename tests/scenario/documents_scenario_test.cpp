// Quotations to a draft invoice through quillance-cli: numbering, the quotation's life, the
// conversion and its replay, the frozen sent quotation, the year a number carries, the live
// preview, the detail of a draft invoice and the document list.
#include <gtest/gtest.h>

#include <string>

#include "core/dates.hpp"
#include "core/sqlite.hpp"
#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

using quillance::json;
using quillance::scenario::CliProcess;

namespace documents_scenario_test {
namespace {

using quillance::testing::TempDir;

json error(const char* code) { return json{{"error", code}}; }

json line(const std::string& description, std::int64_t tax_bp) {
  return {{"description", description}, {"quantity_milli", 1000}, {"unit", "u"},
          {"price_cents", 10000},       {"discount_bp", 0},       {"tax_bp", tax_bp}};
}

json quotation(json lines = json::array({line("Conseil", 2000)})) {
  return {{"kind", "quotation"}, {"client_id", "client-1"}, {"date", "2025-03-14"}, {"lines", std::move(lines)}};
}

// The client the documents are drafted for, written while no request runs (client records are
// another subsystem's).
void add_client(const std::string& db_path) {
  auto db = quillance::core::Connection::open(db_path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  auto st = db->prepare("INSERT INTO clients(id,code,type,name) VALUES('client-1','C001','company','Atlas Négoce')");
  ASSERT_TRUE(st && st->run());
}

TEST(DocumentsScenario, FromQuotationsToADraftInvoice) {
  TempDir t;
  const std::string data = t.file("data");
  {
    CliProcess cli(data);
    ASSERT_EQ(cli.request(std::nullopt, "auth.setup", {{"username", "admin"}, {"name", "Nadia Admin"}, {"password", "correct horse battery"}}),
              json::parse(R"({"result":{"ok":true}})"));
    ASSERT_EQ(cli.finish(), 0);
  }
  add_client(data + "/quillance.db");

  CliProcess cli(data);
  auto login = cli.request(std::nullopt, "auth.login", {{"username", "admin"}, {"password", "correct horse battery"}});
  ASSERT_TRUE(login.contains("result")) << login.dump();
  const std::string token = login["result"]["token"];
  auto ok = [&](const std::string& op, const json& args) {
    json r = cli.request(token, op, args);
    EXPECT_TRUE(r.contains("result")) << op << ": " << r.dump().substr(0, 300);
    return r.contains("result") ? r["result"] : json();
  };

  // Two quotations of the same day take consecutive numbers.
  const json first = ok("documents.save", quotation());
  const json second = ok("documents.save", quotation());
  EXPECT_EQ(first["document"]["number"], "DEV-2025-0001");
  EXPECT_EQ(second["document"]["number"], "DEV-2025-0002");
  const std::string q1 = first["document"]["id"];

  // A draft cannot be accepted before it is sent; once sent it is frozen, then accepted.
  EXPECT_EQ(cli.request(token, "quotations.transition", {{"id", q1}, {"status", "accepted"}}), error("INVALID_TRANSITION"));
  EXPECT_EQ(ok("quotations.transition", {{"id", q1}, {"status", "sent"}})["document"]["status"], "sent");
  json resave = quotation();
  resave["id"] = q1;
  EXPECT_EQ(cli.request(token, "documents.save", resave), error("IMMUTABLE_RECORD"));
  EXPECT_EQ(ok("quotations.transition", {{"id", q1}, {"status", "accepted"}})["document"]["status"], "accepted");
  json actions = json::array();
  const json accepted = ok("documents.detail", {{"id", q1}});
  for (const auto& record : accepted["timeline"]) actions.push_back(record["action"]);
  EXPECT_EQ(actions, json::parse(R"(["DOCUMENT_SAVED","QUOTATION_sent","QUOTATION_accepted"])"));

  // The accepted quotation becomes a draft invoice of this year; asking again answers it again.
  const std::string year = quillance::core::today_text().substr(0, 4);
  const json converted = ok("quotations.convert", {{"id", q1}});
  EXPECT_EQ(converted["document"]["number"], "FAC-" + year + "-0001");
  EXPECT_EQ(converted["document"]["status"], "draft");
  EXPECT_FALSE(converted.contains("replayed"));
  const std::string invoice = converted["document"]["id"];
  const json replayed = ok("quotations.convert", {{"id", q1}});
  EXPECT_EQ(replayed["replayed"], true);
  EXPECT_EQ(replayed["document"]["id"], invoice);

  // The draft's date stays in the year its number carries.
  json moved = quotation();
  moved["kind"] = "invoice";
  moved["id"] = invoice;
  moved["date"] = std::to_string(std::stoi(year) + 1) + "-01-02";
  EXPECT_EQ(cli.request(token, "documents.save", moved), error("YEAR_MISMATCH"));

  // The live preview groups the rates, zero first.
  const json preview = ok("documents.preview", {{"kind", "invoice"},
                                                {"lines", json::array({line("a", 2000), line("b", 0), line("c", 2000)})}});
  EXPECT_EQ(preview["tax_groups"], json::parse(R"([{"net_cents":10000,"tax_bp":0,"tax_cents":0},)"
                                               R"({"net_cents":20000,"tax_bp":2000,"tax_cents":4000}])"));

  // 501 lines are refused and take no number: the next quotation is the third.
  json many = json::array();
  for (int i = 0; i < 501; ++i) many.push_back(line("x", 2000));
  EXPECT_EQ(cli.request(token, "documents.save", quotation(many)), error("INVALID_INPUT"));
  EXPECT_EQ(ok("documents.save", quotation())["document"]["number"], "DEV-2025-0003");

  // The draft invoice's detail carries the financial section of a draft.
  const json detail = ok("documents.detail", {{"id", invoice}});
  EXPECT_EQ(detail["source_quote"], (json{{"id", q1}, {"number", "DEV-2025-0001"}}));
  EXPECT_EQ(detail["financial"]["display_status"], "draft");
  EXPECT_EQ(detail["financial"]["payment_status"], "draft");
  EXPECT_EQ(detail["financial"]["due_status"], "not_applicable");
  EXPECT_EQ(detail["financial"]["balance_cents"], 12000);
  EXPECT_EQ(detail["payments"], json::array());
  EXPECT_EQ(detail["credits"], json::array());

  // The list shows the converted quotation, with both snapshots as the stored texts.
  const json listed = ok("documents.list", {{"kind", "quotation"}});
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& row : listed) {
    ASSERT_TRUE(row["client_snapshot"].is_string());
    ASSERT_TRUE(row["company_snapshot"].is_string());
    EXPECT_EQ(json::parse(row["client_snapshot"].get<std::string>())["name"], "Atlas Négoce");
    EXPECT_EQ(row["client"], "Atlas Négoce");
    EXPECT_EQ(row["display_status"], row["id"] == q1 ? "converted" : "draft");
  }
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace documents_scenario_test
