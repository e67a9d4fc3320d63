// Money through quillance-cli: an invoice validated, paid in two parts, an overpayment refused, a
// payment reversed, a replayed request recording nothing, the refusals of an inactive method and
// of a numeric request id, three unit credits of a line adding up to its net, a stale credit
// draft, a credit above the balance, and the receivables page.
#include <gtest/gtest.h>

#include <string>

#include "core/sqlite.hpp"
#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

using quillance::json;
using quillance::scenario::CliProcess;

namespace money_scenario_test {
namespace {

using quillance::testing::TempDir;

json error(const char* code) { return json{{"error", code}}; }

// Rows of other subsystems, written while no request runs.
void seed(const std::string& db_path, const char* sql) {
  // The flags leave out SQLITE_OPEN_CREATE, so the database must already be there, made by an
  // earlier run of the program.
  auto db = quillance::core::Connection::open(db_path, SQLITE_OPEN_READWRITE);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(sql));
}

// Two processes use the same folder in turn. The first creates the account and ends, the rows are
// seeded, and the second does all the money work, so the account must survive on disk between
// them.
TEST(MoneyScenario, PaymentsReversalsAndCredits) {
  TempDir t;
  const std::string data = t.file("data");
  {
    CliProcess cli(data);
    ASSERT_EQ(cli.request(std::nullopt, "auth.setup",
                          {{"username", "admin"}, {"name", "Nadia Admin"}, {"password", "correct horse battery"}}),
              json::parse(R"({"result":{"ok":true}})"));
    ASSERT_EQ(cli.finish(), 0);
  }
  // The fixed id "client-1" is what the invoices below refer to, and switching off "cheque"
  // prepares the refusal of an inactive method.
  seed(data + "/quillance.db",
       "INSERT INTO clients(id,code,type,name) VALUES('client-1','C001','company','Atlas Négoce');"
       "UPDATE payment_methods SET active=0 WHERE code='cheque'");

  CliProcess cli(data);
  auto login = cli.request(std::nullopt, "auth.login", {{"username", "admin"}, {"password", "correct horse battery"}});
  ASSERT_TRUE(login.contains("result")) << login.dump();
  const std::string token = login["result"]["token"];
  // For calls that must succeed: it unwraps "result", and on a refusal records the failure and
  // returns null. Calls expected to fail use cli.request directly, to compare the whole reply.
  auto ok = [&](const std::string& op, const json& args) {
    json r = cli.request(token, op, args);
    EXPECT_TRUE(r.contains("result")) << op << ": " << r.dump().substr(0, 300);
    return r.contains("result") ? r["result"] : json();
  };
  // Saves a draft, validates it and checks that a second validation is refused. Quantities are in
  // thousandths and discounts in basis points, so 1000 at 100000 cents is one unit for 100000
  // cents. Tax is zero, which keeps the total equal to the net.
  auto invoice = [&](std::int64_t quantity, std::int64_t price, std::int64_t discount) {
    json saved = ok("documents.save", {{"kind", "invoice"},
                                       {"client_id", "client-1"},
                                       {"date", "2025-03-14"},
                                       {"lines", json::array({{{"description", "Conseil"},
                                                               {"quantity_milli", quantity},
                                                               {"unit", "h"},
                                                               {"price_cents", price},
                                                               {"discount_bp", discount},
                                                               {"tax_bp", 0}}})}});
    const std::string id = saved["document"]["id"];
    EXPECT_EQ(ok("invoices.validate", {{"id", id}})["document"]["status"], "validated");
    EXPECT_EQ(cli.request(token, "invoices.validate", {{"id", id}}), error("INVALID_TRANSITION"));
    return id;
  };
  auto pay = [&](const std::string& id, std::int64_t cents, json extra = json::object()) {
    json args = {{"invoice_id", id}, {"date", "2025-03-20"}, {"amount_cents", cents}, {"method", "transfer"}};
    // Fields in extra replace those of the same name, so a test can change the method or add a
    // request id.
    args.update(extra);
    return cli.request(token, "payments.record", args);
  };
  auto balance = [&](const std::string& id) {
    return ok("documents.detail", {{"id", id}})["financial"]["balance_cents"];
  };

  const std::string inv = invoice(1000, 100000, 0);
  EXPECT_EQ(balance(inv), 100000);
  json first = pay(inv, 60000, {{"request_id", "pay-1"}});
  ASSERT_TRUE(first.contains("result")) << first.dump();
  json second = pay(inv, 40000);
  ASSERT_TRUE(second.contains("result")) << second.dump();
  // 60000 and 40000 have settled the 100000 in full, so even one cent is too much.
  EXPECT_EQ(pay(inv, 1), error("OVERPAYMENT"));
  EXPECT_EQ(ok("payments.reverse", {{"payment_id", second["result"]["id"]}, {"reason", "Virement rejeté"}}),
            json({{"ok", true}}));
  EXPECT_EQ(balance(inv), 40000);
  // The balance is now 40000, so a new payment of 60000 would be too large. The known request id
  // brings back the first payment's id instead of a refusal.
  EXPECT_EQ(pay(inv, 60000, {{"request_id", "pay-1"}}),
            json({{"result", {{"id", first["result"]["id"]}, {"replayed", true}}}}));
  EXPECT_EQ(balance(inv), 40000);
  // The reversed payment stays in the list; the refused cent and the replay add no row.
  EXPECT_EQ(ok("payments.list", json::object()).size(), 2u);
  EXPECT_EQ(pay(inv, 100, {{"method", "cheque"}}), error("INVALID_REFERENCE"));
  EXPECT_EQ(pay(inv, 100, {{"request_id", 12}}), error("INVALID_INPUT"));

  // Three unit credits of a 3-unit line whose net is 1,000 cents: 333, 334, 333.
  const std::string credited = invoice(3000, 334, 20);
  const std::string line =
      ok("documents.detail", {{"id", credited}})["lines"][0]["id"].get<std::string>();
  auto credit = [&](std::int64_t quantity, json extra = json::object()) {
    json args = {{"invoice_id", credited},
                 {"reason", "Remise commerciale"},
                 {"date", "2025-03-20"},
                 {"lines", json::array({{{"source_line_id", line}, {"quantity_milli", quantity}}})}};
    args.update(extra);
    return cli.request(token, "credits.save", args);
  };
  // Drafted before any other credit is validated, so it is priced as the first unit, at 333.
  json stale = credit(1000);
  ASSERT_TRUE(stale.contains("result")) << stale.dump();
  const std::string stale_id = stale["result"]["document"]["id"];
  EXPECT_EQ(stale["result"]["lines"][0]["net_cents"], 333);
  json b = credit(1000);
  ok("credits.validate", {{"id", b["result"]["document"]["id"]}});
  // Once b is validated, the stale draft stands for the second unit. Two units round to 667, less
  // the 333 already credited is 334, so its saved 333 no longer fits.
  EXPECT_EQ(cli.request(token, "credits.validate", {{"id", stale_id}}), error("CREDIT_CHANGED"));
  // Saving under the same credit_id reprices the draft, after which its validation goes through.
  json resaved = credit(1000, {{"credit_id", stale_id}});
  EXPECT_EQ(resaved["result"]["lines"][0]["net_cents"], 334);
  ok("credits.validate", {{"id", stale_id}});
  // The last unit: one cent above the balance is refused, the balance itself is not.
  EXPECT_EQ(balance(credited), 333);
  // No lines are sent, and the preview covers what is left to credit: 1000 - 333 - 334 = 333.
  json over = ok("credits.preview", {{"invoice_id", credited}});
  EXPECT_EQ(over["totals"]["total_cents"], 333);
  ASSERT_TRUE(pay(credited, 1).contains("result"));
  // The payment of one cent brings the balance to 332, below the 333 this last unit would credit.
  EXPECT_EQ(credit(1000), error("INVALID_CREDIT"));
  json receivables = ok("receivables", {{"page", 1}});
  // Both invoices are still open: the first owes 40000 cents, the credited one 332.
  EXPECT_EQ(receivables["total"], 2);
  EXPECT_EQ(receivables["pages"], 1);
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace money_scenario_test
