// A company's master data kept through quillance-cli on a fresh data folder: the seeded rates,
// methods and settings, clients with their identifier rules and Unicode search, users and roles
// with their guards, tax rates, numbering prefixes, paging and payment methods.
#include <gtest/gtest.h>

#include <string>

#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

using quillance::json;
using quillance::scenario::CliProcess;

namespace masterdata_scenario_test {
namespace {

using quillance::testing::TempDir;

// The checks compare whole replies with ==, so a refusal must hold this one field with this code
// and nothing more.
json error(const char* code) { return json{{"error", code}}; }
json ok() { return json{{"result", {{"ok", true}}}}; }

const char* const kPassword = "correct horse battery";

// Signing in sends no token. A failed sign-in is recorded by EXPECT and gives back an empty token,
// so the test runs on and later steps may fail as a result. The single password works because each
// account in the test is created with kPassword.
std::string login(CliProcess& cli, const std::string& username) {
  auto r = cli.request(std::nullopt, "auth.login", {{"username", username}, {"password", kPassword}});
  EXPECT_TRUE(r.contains("result")) << username << ": " << r.dump();
  return r.contains("result") ? r["result"]["token"].get<std::string>() : std::string();
}

json save(CliProcess& cli, const std::string& token, const char* entity, const json& record) {
  return cli.request(token, "records.save", {{"entity", entity}, {"record", record}});
}

// Serves also as a plain success check where the id is dropped. A refused save marks the test
// failed and returns an empty id instead of throwing on the absent "result".
std::string id_of(const json& reply) {
  EXPECT_TRUE(reply.contains("result")) << reply.dump();
  return reply.contains("result") ? reply["result"]["id"].get<std::string>() : std::string();
}

// The steps share one process and one data folder and build on each other: the client, user and
// tax rate counts further down include what earlier steps saved. Adding or removing a save means
// working those counts out again.
TEST(MasterdataScenario, ACompanysCustomersProductsAndStaff) {
  TempDir t;
  CliProcess cli(t.file("data"));
  ASSERT_EQ(cli.request(std::nullopt, "auth.setup", {{"username", "nadia"}, {"name", "Nadia"}, {"password", kPassword}}),
            ok());
  std::string admin = login(cli, "nadia");

  // The seeded data of a fresh folder.
  auto rates = cli.request(admin, "tax.list")["result"];
  ASSERT_EQ(rates.size(), 5u);
  // The values are collected in reply order, so the comparison checks the order as well. Rates are
  // in basis points: 2000 is 20%.
  json bp = json::array();
  for (const auto& r : rates) bp.push_back(r["rate_bp"]);
  EXPECT_EQ(bp, json::parse("[2000,1400,1000,700,0]"));
  // The full rows are kept, since the last step of the test compares a later list with them.
  auto methods = cli.request(admin, "payment_methods.list")["result"];
  json codes = json::array();
  for (const auto& m : methods) {
    codes.push_back(m["code"]);
    // The flag is the number 1; a JSON true would not compare equal to it.
    EXPECT_EQ(m["active"], 1);
  }
  EXPECT_EQ(codes, json::parse(R"(["cash","transfer","cheque","card","wallet","other"])"));
  EXPECT_EQ(cli.request(admin, "company.get")["result"]["country"], "Maroc");
  EXPECT_EQ(cli.request(admin, "settings.get")["result"]["timezone"], "Africa/Casablanca");
  EXPECT_EQ(cli.request(admin, "commercial.settings.get")["result"]["numbering"]["invoice"]["prefix"], "FAC");

  // Clients: the code is unique in any letter case; the identifier formats.
  const json client = {{"code", "C001"}, {"type", "company"}, {"name", "\xC3\x89lodie Couture"}};
  const std::string c001 = id_of(save(cli, admin, "clients", client));
  // The patch works on a copy and changes the code alone, so the refusal can only come from "c001"
  // against the stored "C001".
  EXPECT_EQ(save(cli, admin, "clients", json(client).patch(json::parse(R"([{"op":"replace","path":"/code","value":"c001"}])"))),
            error("DUPLICATE_REFERENCE"));
  struct Case {
    const char* ice;
    const char* email;
    const char* reply;
  };
  // Fifteen digits pass, also with spaces around them; fourteen digits, or fourteen and a letter,
  // do not. The same fifteen digits are accepted for two clients, so a repeat is no error. An
  // address needs no dot after the @, but a space inside it is refused.
  const Case formats[] = {
      {"001234567000089", "contact@couture.ma", "OK"},
      {" 001234567000089 ", "", "OK"},
      {"00123456700008", "", "INVALID_ICE"},
      {"00123456700008X", "", "INVALID_ICE"},
      {"", "contact.couture.ma", "INVALID_EMAIL"},
      {"", "contact @couture.ma", "INVALID_EMAIL"},
      {"", "a@b", "OK"},
  };
  // Incremented before use, so the codes run from F101 to F107. Each row needs its own code, or
  // DUPLICATE_REFERENCE could hide the format reply under test.
  int n = 100;
  for (const auto& c : formats) {
    json record = {{"code", "F" + std::to_string(++n)}, {"type", "individual"}, {"name", "Format " + std::to_string(n)},
                   {"ice", c.ice}, {"email", c.email}};
    auto r = save(cli, admin, "clients", record);
    EXPECT_EQ(r.contains("result") ? std::string("OK") : r["error"].get<std::string>(), c.reply) << record.dump();
  }
  // Nothing but the JSON false sets this record apart from clients that are accepted.
  EXPECT_EQ(save(cli, admin, "clients", {{"code", "C002"}, {"type", "company"}, {"name", "X"}, {"active", false}}),
            error("INVALID_INPUT"));

  // Search by Unicode rules: "élodie" finds "Élodie".
  auto found = cli.request(admin, "records.index", {{"entity", "clients"}, {"search", "\xC3\xA9lodie"}});
  // An ASSERT, because the next line reads the first row.
  ASSERT_EQ(found["result"]["total"], 1) << found.dump();
  EXPECT_EQ(found["result"]["rows"][0]["id"], c001);

  // Paging: 500 rows a page are 100; a page past the end is the last one.
  for (int i = 0; i < 120; ++i) {
    id_of(save(cli, admin, "clients", {{"code", "P" + std::to_string(1000 + i)}, {"type", "company"},
                                       {"name", "Page client " + std::to_string(1000 + i)}}));
  }
  auto big = cli.request(admin, "records.index", {{"entity", "clients"}, {"page_size", 500}})["result"];
  EXPECT_EQ(big["page_size"], 100);
  EXPECT_EQ(big["rows"].size(), 100u);
  // 124 is C001, the three accepted format rows (F101, F102 and F107) and the 120 clients of the
  // loop. Refused saves add nothing.
  EXPECT_EQ(big["total"], 124);
  auto past = cli.request(admin, "records.index", {{"entity", "clients"}, {"page", 99}})["result"];
  // No page size is sent. Five pages with 24 rows on the last mean 25 a page: 4 x 25 = 100, and 24
  // remain. Page 99 is answered as page 5, and the reply names the page really given.
  EXPECT_EQ(past["page"], 5);
  EXPECT_EQ(past["pages"], 5);
  EXPECT_EQ(past["rows"].size(), 24u);

  // Roles and users.
  EXPECT_EQ(save(cli, admin, "roles", {{"name", "Commandes"}, {"permissions", {"orders.manage"}}}),
            error("PERMISSION_DEPENDENCY"));
  const std::string staff_role =
      id_of(save(cli, admin, "roles", {{"name", "Personnel"}, {"permissions", {"users.manage", "clients.view"}}}));
  // The administrator signs in again after each accepted role or user save, so that no later step
  // leans on a token issued before the change.
  admin = login(cli, "nadia");
  const std::string clerk_role = id_of(save(cli, admin, "roles", {{"name", "Vente"}, {"permissions", {"clients.view"}}}));
  admin = login(cli, "nadia");
  id_of(save(cli, admin, "users", {{"username", "karim"}, {"name", "Karim"}, {"role_id", staff_role}, {"password", kPassword}}));
  admin = login(cli, "nadia");
  const std::string sara = id_of(
      save(cli, admin, "users", {{"username", "sara"}, {"name", "Sara"}, {"role_id", clerk_role}, {"password", kPassword}}));

  // The only administrator cannot step down.
  admin = login(cli, "nadia");
  const std::string nadia = cli.request(admin, "auth.me")["result"]["id"];
  // The record carries the id of an existing user, so this is an update that would move Nadia to
  // the clerk role.
  EXPECT_EQ(save(cli, admin, "users", {{"id", nadia}, {"username", "nadia"}, {"name", "Nadia"}, {"role_id", clerk_role}}),
            error("LAST_ADMIN"));

  // A user manager who is not an administrator makes nobody one.
  const std::string karim = login(cli, "karim");
  // Karim's role holds users.manage, so it is the target role "admin" that is refused, not his
  // right to edit Sara.
  EXPECT_EQ(save(cli, karim, "users", {{"id", sara}, {"username", "sara"}, {"name", "Sara"}, {"role_id", "admin"}}),
            error("FORBIDDEN"));
  EXPECT_EQ(cli.request(karim, "records.list", {{"entity", "users"}})["result"].size(), 3u);

  // Sara's role changes: her next request needs a new sign-in.
  std::string sara_token = login(cli, "sara");
  // Shows that the token works before the role changes; without this the refusal below would prove
  // little.
  EXPECT_TRUE(cli.request(sara_token, "records.list", {{"entity", "clients"}}).contains("result"));
  admin = login(cli, "nadia");
  id_of(save(cli, admin, "roles", {{"id", clerk_role}, {"name", "Vente"}, {"permissions", json::array()}}));
  EXPECT_EQ(cli.request(sara_token, "records.list", {{"entity", "clients"}}), error("UNAUTHORIZED"));
  sara_token = login(cli, "sara");
  // The two refusals differ: UNAUTHORIZED meant the old token was no longer accepted, while
  // FORBIDDEN answers a valid sign-in whose role now has no permissions.
  EXPECT_EQ(cli.request(sara_token, "records.list", {{"entity", "clients"}}), error("FORBIDDEN"));

  // Tax rates: the commercial default keeps its value; a rate an item carries too.
  admin = login(cli, "nadia");
  EXPECT_EQ(cli.request(admin, "tax.save", {{"id", "t20"}, {"label", "19%"}, {"rate_bp", 1900}}), error("DEFAULT_TAX_RATE"));
  // The item must be saved before the delete below: its tax_bp of 1400 is what puts the 14% rate
  // in use. The item names the rate by value, not by the id "t14".
  id_of(save(cli, admin, "catalog_items",
             {{"reference", "TIS-01"}, {"type", "product"}, {"name", "Tissu"}, {"unit", "m"}, {"price_cents", 4500},
              {"tax_bp", 1400}, {"discount_bp", 0}}));
  EXPECT_EQ(cli.request(admin, "tax.delete", {{"id", "t14"}}), error("USED_TAX_RATE"));
  EXPECT_EQ(cli.request(admin, "tax.list")["result"].size(), 5u);

  // Numbering prefixes.
  json commercial = cli.request(admin, "commercial.settings.get")["result"];
  for (const char* prefix : {"Fac", "BC"}) {
    // A new copy each time, so only the prefix differs from settings the program itself returned.
    json record = commercial;
    record["numbering"]["invoice"]["prefix"] = prefix;
    EXPECT_EQ(cli.request(admin, "commercial.settings.save", {{"record", record}}), error("INVALID_NUMBERING")) << prefix;
  }
  // Comparing the whole settings shows that a refused save leaves no part of the record behind.
  EXPECT_EQ(cli.request(admin, "commercial.settings.get")["result"], commercial);

  // A payment method deleted, then saved again, is back in its place.
  EXPECT_EQ(cli.request(admin, "payment_methods.delete", {{"code", "wallet"}}), ok());
  EXPECT_EQ(cli.request(admin, "payment_methods.list")["result"].size(), 5u);
  // Labels, flag and position must repeat the seeded row exactly, as the next check compares full
  // rows in order. Position 4 is the fifth place, counting from zero: cash, transfer, cheque,
  // card, wallet.
  EXPECT_EQ(cli.request(admin, "payment_methods.save",
                        {{"code", "wallet"}, {"label_fr", "Portefeuille électronique"}, {"label_ar", "محفظة إلكترونية"},
                         {"active", 1}, {"position", 4}}),
            ok());
  EXPECT_EQ(cli.request(admin, "payment_methods.list")["result"], methods);
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace masterdata_scenario_test
