// One working day with sales orders, request by request through the gateway as the program
// sends them: drafting, numbering, quotations turned into orders, the list, and a start of the
// data folder at the end.
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "orders/test_support.hpp"

namespace quillance::orders::testing {
namespace {

TEST(OrdersScenario, FromDraftsToNumberedOrdersAndBack) {
  DomainFixture f;
  add_basics(f);
  const std::string clerk = f.sign_in_with({"orders.manage", "orders.view", "orders.confirm", "quotations.view",
                                            "quotations.validate", "invoices.manage"});

  // Draft, update (revision +1, line ids kept), preview.
  const std::string create_request = core::new_id();
  json create_args = draft(create_request, json::array({draft_line("Carrelage", 12000, 4500), product_line()}));
  auto created = f.call("orders.create", create_args, clerk);
  ASSERT_TRUE(created) << code_of(created);
  const std::string first = (*created)["order"]["id"];
  json lines = (*created)["lines"];
  json update_args = draft(core::new_id(), json::array({draft_line("Carrelage", 15000, 4500), product_line()}));
  update_args["id"] = first;
  update_args["expected_revision"] = 1;
  update_args["lines"][0]["id"] = lines[0]["id"];
  update_args["lines"][1]["id"] = lines[1]["id"];
  auto updated = f.call("orders.update", update_args, clerk);
  ASSERT_TRUE(updated) << code_of(updated);
  EXPECT_EQ((*updated)["order"]["revision"], 2);
  EXPECT_EQ((*updated)["lines"][0]["id"], lines[0]["id"]);
  EXPECT_EQ((*updated)["lines"][1]["id"], lines[1]["id"]);
  auto preview = f.call("orders.preview", update_args, clerk);
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["totals"], (*updated)["totals"]);

  // Two confirmations in 2027, then a draft dated in 2026 takes that year's first number.
  auto second = f.call("orders.create", draft(core::new_id(), json::array({draft_line()}), "2027-01-14"), clerk);
  auto last_year = f.call("orders.create", draft(core::new_id(), json::array({draft_line()}), "2026-12-30"), clerk);
  ASSERT_TRUE(second && last_year);
  auto confirm = [&](const json& order, std::int64_t revision, const std::string& request = core::new_id()) {
    return f.call("orders.confirm", {{"request_id", request}, {"id", order["order"]["id"]}, {"expected_revision", revision}},
                  clerk);
  };
  const std::string confirm_request = core::new_id();
  EXPECT_EQ((*confirm(*updated, 2, confirm_request))["order"]["number"], "BC-2027-0001");
  EXPECT_EQ((*confirm(*second, 1))["order"]["number"], "BC-2027-0002");
  EXPECT_EQ((*confirm(*last_year, 1))["order"]["number"], "BC-2026-0001");

  // Replays answer the same order; a changed replay is a conflict.
  auto replayed = f.call("orders.create", create_args, clerk);
  ASSERT_TRUE(replayed);
  EXPECT_EQ((*replayed)["order"]["id"], first);
  EXPECT_EQ((*replayed)["replayed"], true);
  EXPECT_EQ((*confirm(*updated, 2, confirm_request))["replayed"], true);
  create_args["lines"][0]["price_cents"] = 4600;
  EXPECT_EQ(code_of(f.call("orders.create", create_args, clerk)), "REQUEST_CONFLICT");

  // Quotations: one becomes an order (twice asked, one order), one already became an invoice,
  // one carries a tab in its notes.
  const std::string to_order = core::new_id(), invoiced = core::new_id(), tabbed = core::new_id();
  add_quotation(f, Quote{.id = to_order, .lines = {{.id = core::new_id()}}});
  add_quotation(f, Quote{.id = invoiced, .lines = {{.id = core::new_id()}}});
  add_invoice_from(f, core::new_id(), invoiced);
  add_quotation(f, Quote{.id = tabbed, .notes = "Palette\tfilmée", .lines = {{.id = core::new_id()}}});
  auto state_of = [&](const std::string& q) {
    return *f.call("quotations.conversion_state", {{"quotation_id", q}}, clerk);
  };
  EXPECT_EQ(state_of(to_order)["eligible_order"], true);
  EXPECT_EQ(state_of(to_order)["eligible_invoice"], true);
  auto converted =
      f.call("orders.from_quotation", {{"request_id", core::new_id()}, {"quotation_id", to_order}}, clerk);
  ASSERT_TRUE(converted) << code_of(converted);
  auto again = f.call("orders.from_quotation", {{"request_id", core::new_id()}, {"quotation_id", to_order}}, clerk);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["existing_route"], true);
  EXPECT_EQ((*again)["order"]["id"], (*converted)["order"]["id"]);
  EXPECT_EQ(state_of(to_order)["route"], "order");
  EXPECT_EQ(state_of(to_order)["eligible_order"], false);
  EXPECT_EQ(code_of(f.call("orders.from_quotation", {{"request_id", core::new_id()}, {"quotation_id", invoiced}}, clerk)),
            "QUOTATION_ROUTE_CONFLICT");
  EXPECT_EQ(code_of(f.call("orders.from_quotation", {{"request_id", core::new_id()}, {"quotation_id", tabbed}}, clerk)),
            "INVALID_SOURCE");

  // The list: four orders, filtered, sorted by number and paged.
  auto all = f.call("orders.index", {{"sort", "number"}, {"page_size", 2}, {"page", 2}}, clerk);
  ASSERT_TRUE(all) << code_of(all);
  EXPECT_EQ((*all)["total"], 4);
  ASSERT_EQ((*all)["rows"].size(), 2u);
  EXPECT_EQ((*all)["rows"][0]["number"], "BC-2027-0001");
  EXPECT_EQ((*all)["rows"][1]["number"], "BC-2027-0002");
  auto drafts = f.call("orders.index", {{"status", "draft"}}, clerk);
  ASSERT_TRUE(drafts);
  EXPECT_EQ((*drafts)["total"], 1);
  auto found = f.call("orders.index", {{"search", "bc-2026"}}, clerk);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["rows"][0]["number"], "BC-2026-0001");

  // Everything written today passes the check the next start runs.
  const std::string dir = f.state->data_dir;
  f.state.reset();
  auto reopened = gateway::open_app_state(dir);
  EXPECT_TRUE(reopened) << code_of(reopened);
}

}  // namespace
}  // namespace quillance::orders::testing
