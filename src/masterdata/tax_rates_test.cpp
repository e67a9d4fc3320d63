/*
 * Drives the tax operations by name through the Fixture, with a session token, and then reads the
 * tables back to see what was stored. One test covers the listing, one the guards on used and
 * default rates, one the handling of ids. They lean on the rates a new fixture already holds, from
 * t0 to t20, and on its commercial default, so a change to those seeds changes the expected values
 * here.
 */
#include <gtest/gtest.h>

#include "masterdata/masterdata.hpp"
#include "masterdata/test_support.hpp"

namespace quillance::masterdata::testing {
namespace {

TEST(TaxRates, ListAllByRateDescending) {
  Fixture f;
  // One rate is switched off so that the listing proves it keeps inactive rows, and so that the
  // lookup below has an inactive value to reject.
  f.seed("UPDATE tax_rates SET active=0 WHERE id='t7'");
  auto list = f.call("tax.list", json::object(), f.sign_in_with({}));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, json::parse(R"([{"active":1,"id":"t20","label":"20%","rate_bp":2000},)"
                               R"({"active":1,"id":"t14","label":"14%","rate_bp":1400},)"
                               R"({"active":1,"id":"t10","label":"10%","rate_bp":1000},)"
                               R"({"active":0,"id":"t7","label":"7%","rate_bp":700},)"
                               R"({"active":1,"id":"t0","label":"0%","rate_bp":0}])"));
  EXPECT_TRUE(*is_active_tax_rate(f.db(), 2000));
  // 700 is stored but inactive and 1900 is not stored; the answer is false for both.
  EXPECT_FALSE(*is_active_tax_rate(f.db(), 700));
  EXPECT_FALSE(*is_active_tax_rate(f.db(), 1900));
}

// What the two guards let through, on a database where the catalogue carries 14 %, a quotation
// line 7 %, a sales-order line only 10 %, and the commercial default is 20 %.
TEST(TaxRates, UsedAndDefaultRatesKeepTheirValue) {
  Fixture f;
  const auto token = f.sign_in_with({"settings.manage"});
  // This user exists to be the author of the quotation and the sales order seeded below.
  f.add_user("writer", "admin");
  f.add_client("c1", "C1", "Client");
  f.add_item("i14", "R14", "Item at 14 %", 1400);
  // The empty item id makes this a free line, so 700 is held by a document line alone and by no
  // catalogue item.
  f.add_quotation("q1", "c1", "writer", "", 700);
  f.seed("INSERT INTO sales_orders(id,client_id,date,revision,client_snapshot,company_snapshot,created_by) "
         "VALUES('o1','c1','2027-01-10',1,'{}','{}','writer')");
  // The line carries 10 %: a net of 1000 gives a tax of 100 and a total of 1100. It is there to
  // show that a sales order does not hold its rate.
  f.seed("INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
         "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
         "VALUES('ol1','o1',0,'descriptive','','Ligne','u',1000,1000,0,1000,1000,0,1000,100,1100)");
  // One call and the code it must answer; the table is used for refusals and for accepted calls
  // alike.
  struct Case {
    const char* op;
    json args;
    const char* code;
  };
  // The cases run on one database, so each relies on the ones before it having changed nothing.
  // The last uses a new id with the stored value 2000 and so gets past the guards, failing only
  // when the row is written.
  const Case refused[] = {
      {"tax.save", {{"id", "t14"}, {"label", "14%"}, {"rate_bp", 1300}}, "USED_TAX_RATE"},
      {"tax.delete", {{"id", "t14"}}, "USED_TAX_RATE"},
      {"tax.delete", {{"id", "t7"}}, "USED_TAX_RATE"},
      {"tax.save", {{"id", "t20"}, {"label", "20%"}, {"rate_bp", 1900}}, "DEFAULT_TAX_RATE"},
      {"tax.save", {{"id", "t20"}, {"label", "20%"}, {"rate_bp", 2000}, {"active", 0}}, "DEFAULT_TAX_RATE"},
      {"tax.delete", {{"id", "t20"}}, "DEFAULT_TAX_RATE"},
      // The guards come before the values are read.
      {"tax.save", {{"id", "t20"}, {"label", "20%"}}, "DEFAULT_TAX_RATE"},
      {"tax.save", {{"id", "t14"}}, "USED_TAX_RATE"},
      // Then the values.
      {"tax.save", {{"id", "t20"}, {"label", "20%"}, {"rate_bp", 2000}, {"active", false}}, "INVALID_INPUT"},
      {"tax.save", {{"label", "5%"}, {"rate_bp", 10001}}, "INVALID_INPUT"},
      {"tax.save", {{"label", "5%"}, {"rate_bp", "500"}}, "INVALID_INPUT"},
      {"tax.save", {{"label", " "}, {"rate_bp", 500}}, "INVALID_INPUT"},
      {"tax.save", {{"label", "5%"}, {"rate_bp", 500}, {"active", 2}}, "INVALID_INPUT"},
      {"tax.save", {{"label", "bis"}, {"rate_bp", 2000}}, "DUPLICATE_REFERENCE"},
  };
  // Taken once before the loop and compared after each refusal, so a case that left a changed rate
  // or an audit record behind is caught at that case.
  const auto rates = f.rows("SELECT * FROM tax_rates ORDER BY id");
  const auto audits = f.audit_count();
  for (const auto& c : refused) {
    EXPECT_EQ(code_of(f.call(c.op, c.args, token)), c.code) << c.op << " " << c.args.dump();
    EXPECT_EQ(f.rows("SELECT * FROM tax_rates ORDER BY id"), rates);
    EXPECT_EQ(f.audit_count(), audits);
  }

  // A used or default rate may be renamed; a used one deactivated; a rate that only sales
  // orders carry may change and go.
  const Case allowed[] = {
      {"tax.save", {{"id", "t20"}, {"label", "TVA normale"}, {"rate_bp", 2000}}, "OK"},
      {"tax.save", {{"id", "t7"}, {"label", "7%"}, {"rate_bp", 700}, {"active", 0}}, "OK"},
      {"tax.save", {{"id", "t10"}, {"label", "9%"}, {"rate_bp", 900}}, "OK"},
      {"tax.delete", {{"id", "t10"}}, "OK"},
  };
  // The order matters: t10 goes from 1000 to 900 and is then deleted, so the delete is checked
  // against the new value.
  for (const auto& c : allowed) EXPECT_EQ(code_of(f.call(c.op, c.args, token)), c.code) << c.args.dump();
  // t10 is gone, t7 keeps its 700 but is inactive, and t14 stands as it was seeded.
  EXPECT_EQ(f.rows("SELECT id,label,rate_bp,active FROM tax_rates ORDER BY rate_bp DESC"),
            json::parse(R"([{"id":"t20","label":"TVA normale","rate_bp":2000,"active":1},)"
                        R"({"id":"t14","label":"14%","rate_bp":1400,"active":1},)"
                        R"({"id":"t7","label":"7%","rate_bp":700,"active":0},)"
                        R"({"id":"t0","label":"0%","rate_bp":0,"active":1}])"));
  // Four accepted calls leave four records; the refused ones added none.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='TAX_UPDATED' AND entity_type='tax_rate'"), 4);
  // t10 has two records, one for its save and one for its delete. The context is compared as exact
  // text, so it must stay compact JSON with this single key.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='TAX_UPDATED' AND entity_id='t10' AND "
                    "context='{\"operation\":\"tax.delete\"}'"),
            1);
}

TEST(TaxRates, NewIdsAndUnknownIds) {
  Fixture f;
  const auto token = f.sign_in_with({"settings.manage"});
  // Neither id nor active is sent: the id is generated, and the row read back below shows active
  // stored as 1.
  auto added = f.call("tax.save", {{"label", "5,5%"}, {"rate_bp", 550}}, token);
  ASSERT_TRUE(added);
  const std::string id = (*added)["id"];
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(f.rows("SELECT label,rate_bp,active FROM tax_rates WHERE id=?1", {id}),
            json::parse(R"([{"label":"5,5%","rate_bp":550,"active":1}])"));
  // An id sent as a text is taken as it is, even empty.
  EXPECT_EQ(f.call("tax.save", {{"id", ""}, {"label", "3%"}, {"rate_bp", 300}}, token), json({{"id", ""}}));
  // The helper returns the integer the query selects, which here is the rate itself and not a
  // number of rows.
  EXPECT_EQ(f.count("SELECT rate_bp FROM tax_rates WHERE id=''"), 300);
  // Deleting an unknown id succeeds with its audit record; without an id, a fresh one is answered.
  const auto audits = f.audit_count();
  EXPECT_EQ(f.call("tax.delete", {{"id", "nothing"}}, token), json({{"id", "nothing"}}));
  auto fresh = f.call("tax.delete", json::object(), token);
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["id"].get<std::string>().size(), 36u);
  // Both deletes removed nothing, yet each left its audit record.
  EXPECT_EQ(f.audit_count(), audits + 2);
  // The five rates of a new fixture plus the two saved above, 5,5% and 3%.
  EXPECT_EQ(f.count("SELECT count(*) FROM tax_rates"), 7);
  // This session signs in without settings.manage, so the delete is refused for lack of the
  // permission.
  EXPECT_EQ(code_of(f.call("tax.delete", {{"id", "t0"}}, f.sign_in_with({}))), "FORBIDDEN");
}

}  // namespace
}  // namespace quillance::masterdata::testing
