// Orders drafted by hand: create, update, preview and the request frame they run in.
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "orders/test_support.hpp"

namespace quillance::orders::testing {
namespace {

// Runs the order operations by name through the fixture's call, with a session token, and checks
// both the reply and the rows left in the database. GoogleTest builds a new Drafts object for each
// test, so each one starts with the basic records and a manager who may manage, view and confirm
// orders. The tests cover a successful create and update, refusals, repeated requests and the
// preview. The row counts show that refused calls and previews leave no order behind.
struct Drafts : ::testing::Test {
  DomainFixture f;
  std::string manager;
  Drafts() {
    add_basics(f);
    manager = f.sign_in_with({"orders.manage", "orders.view", "orders.confirm"});
  }
  // An empty token stands for the manager, so only a test about another session has to pass one.
  core::Result<json> create(const json& args, const std::string& token = "") {
    return f.call("orders.create", args, token.empty() ? manager : token);
  }
  std::int64_t orders() { return f.count("SELECT count(*) FROM sales_orders"); }
  std::int64_t requests() { return f.count("SELECT count(*) FROM sales_requests"); }
};

TEST_F(Drafts, CreateStoresADraftWithPricedLinesSnapshotsAndItsRecords) {
  json args = draft(core::new_id(), json::array({product_line(), draft_line("Pose", 1500, 999)}));
  // The spaces at both ends are there to show that the notes are trimmed before they are stored.
  args["notes"] = "  À livrer le matin ";
  const auto audits = f.audit_count();
  auto r = create(args);
  ASSERT_TRUE(r) << code_of(r);
  const json& order = (*r)["order"];
  EXPECT_EQ((*r)["catalogue_metadata_provenance"], "manual_draft");
  EXPECT_FALSE(r->contains("replayed"));
  EXPECT_EQ(order["status"], "draft");
  EXPECT_EQ(order["revision"], 1);
  EXPECT_EQ(order["number"], nullptr);
  EXPECT_EQ(order["expected_date"], nullptr);
  EXPECT_EQ(order["notes"], "À livrer le matin");
  EXPECT_EQ(order["conditions"], "");
  EXPECT_EQ(json::parse(order["client_snapshot"].get<std::string>())["name"], "Atlas Négoce");
  EXPECT_EQ(json::parse(order["company_snapshot"].get<std::string>())["country"], "Maroc");
  ASSERT_EQ((*r)["lines"].size(), 2u);
  EXPECT_EQ((*r)["lines"][0]["reference_snapshot"], "REF-P1");
  EXPECT_EQ((*r)["lines"][1]["reference_snapshot"], "");
  EXPECT_EQ((*r)["lines"][1]["item_type"], "descriptive");
  EXPECT_EQ((*r)["lines"][1]["gross_cents"], 1499);  // 1.5 × 9.99, rounded half up
  // The product line gives 10000 net plus 2000 tax. The second gives 1499 net plus 20% tax, 299.8
  // rounded to 300, hence 1799; the total adds up the rounded lines.
  EXPECT_EQ((*r)["totals"]["total_cents"], 12000 + 1799);
  // One write leaves exactly one audit record, whatever the number of lines.
  EXPECT_EQ(f.audit_count(), audits + 1);
  auto audit = f.rows("SELECT action,entity_type,context FROM audit_logs ORDER BY rowid DESC LIMIT 1");
  EXPECT_EQ(audit[0]["action"], "ORDER_DRAFT_CREATED");
  EXPECT_EQ(audit[0]["entity_type"], "order");
  EXPECT_EQ(audit[0]["context"], R"({"line_count":2})");
  auto request = f.rows("SELECT operation,entity_type,entity_id FROM sales_requests");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0]["operation"], "orders.create");
  EXPECT_EQ(request[0]["entity_id"], order["id"]);
}

TEST_F(Drafts, UpdateKeepsNamedLineIdsDropsTheOthersAndRefreshesSnapshots) {
  auto created = create(draft(core::new_id(), json::array({draft_line("A"), draft_line("B"), draft_line("C")})));
  ASSERT_TRUE(created);
  const std::string id = (*created)["order"]["id"];
  const std::string a = (*created)["lines"][0]["id"], c = (*created)["lines"][2]["id"];
  // The address changes between the create and the update, so a snapshot merely carried over from
  // the create would fail the check on the address below.
  f.seed("UPDATE clients SET address='9 avenue Hassan II' WHERE id=?1", {kClient});

  // C moves first, A second, B is left out, a new line comes last.
  json lines = json::array({draft_line("C"), draft_line("A"), draft_line("D")});
  lines[0]["id"] = c;
  lines[1]["id"] = a;
  json args = draft(core::new_id(), lines);
  args["id"] = id;
  args["expected_revision"] = 1;
  auto r = f.call("orders.update", args, manager);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ((*r)["order"]["revision"], 2);
  ASSERT_EQ((*r)["lines"].size(), 3u);
  EXPECT_EQ((*r)["lines"][0]["id"], c);
  // Line C was stored at position 2 and now has 0: a kept id does not keep its old position, which
  // follows the order of the request.
  EXPECT_EQ((*r)["lines"][0]["position"], 0);
  EXPECT_EQ((*r)["lines"][1]["id"], a);
  EXPECT_NE((*r)["lines"][2]["id"], a);
  // The count covers the whole table, so it shows that line B was deleted and not merely left out
  // of the reply.
  EXPECT_EQ(f.count("SELECT count(*) FROM sales_order_lines WHERE description='B'"), 0);
  EXPECT_EQ(json::parse((*r)["order"]["client_snapshot"].get<std::string>())["address"], "9 avenue Hassan II");
  EXPECT_EQ(f.rows("SELECT action FROM audit_logs ORDER BY rowid DESC LIMIT 1")[0]["action"], "ORDER_DRAFT_UPDATED");
}

TEST_F(Drafts, UpdateRefusals) {
  auto first = create(draft(core::new_id(), json::array({draft_line("A")})));
  auto other = create(draft(core::new_id(), json::array({draft_line("B")})));
  ASSERT_TRUE(first && other);
  const std::string id = (*first)["order"]["id"];
  // Each call draws a new request id, so the refusals come from the checks of the order and not
  // from the handling of repeated requests.
  auto update = [&](std::int64_t revision, json lines, const std::string& order_id) {
    json args = draft(core::new_id(), std::move(lines));
    args["id"] = order_id;
    args["expected_revision"] = revision;
    return code_of(f.call("orders.update", args, manager));
  };
  // This line id exists, but under the other order. It shows that a kept line must belong to the
  // order being updated and that existing somewhere is not enough.
  json foreign = draft_line("X");
  foreign["id"] = (*other)["lines"][0]["id"];
  struct Case {
    const char* why;
    std::string code;
    const char* expected;
  } cases[] = {
      {"a stale revision", update(2, json::array({draft_line()}), id), "REVISION_CONFLICT"},
      {"an unknown order", update(1, json::array({draft_line()}), core::new_id()), "NOT_FOUND"},
      {"a line of another order", update(1, json::array({foreign}), id), "INVALID_REFERENCE"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.why;
  // Nothing of the refused updates stayed.
  EXPECT_EQ(f.count("SELECT revision FROM sales_orders WHERE id=?1", {id}), 1);
  // The two requests are the two creates; the three refused updates recorded none.
  EXPECT_EQ(requests(), 2);

  auto confirmed = f.call("orders.confirm", {{"request_id", core::new_id()}, {"id", id}, {"expected_revision", 1}}, manager);
  ASSERT_TRUE(confirmed) << code_of(confirmed);
  // The status is tested before the revision, so a confirmed order answers IMMUTABLE_RECORD
  // whatever revision the confirmation left.
  EXPECT_EQ(update(2, json::array({draft_line()}), id), "IMMUTABLE_RECORD");
}

// Each of the three drafts breaks one rule of shape: a create that names an order, a create that
// names a line and an update without a revision. The ids are freshly generated and match no order,
// so INVALID_INPUT in place of NOT_FOUND shows that the shape is checked before the order is
// looked up.
TEST_F(Drafts, ShapeOfCreateAndUpdate) {
  json with_id = draft(core::new_id(), json::array({draft_line()}));
  with_id["id"] = core::new_id();
  json with_line_id = draft(core::new_id(), json::array({draft_line()}));
  with_line_id["lines"][0]["id"] = core::new_id();
  json without_revision = draft(core::new_id(), json::array({draft_line()}));
  without_revision["id"] = core::new_id();
  EXPECT_EQ(code_of(create(with_id)), "INVALID_INPUT");
  EXPECT_EQ(code_of(create(with_line_id)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("orders.update", without_revision, manager)), "INVALID_INPUT");
  EXPECT_EQ(orders(), 0);
}

TEST_F(Drafts, CatalogueAndClientChecks) {
  add_client(f, "4e0b7a5c-9f1b-4a6e-9c5d-7b9f1e3a5c64", "Ancien client", false);
  // The service is archived but keeps its type, so its case below can fail only on the active
  // flag. The product stays active and is sent as a service, so its case can fail only on the
  // type.
  f.seed("UPDATE catalog_items SET active=0 WHERE id=?1", {kService});
  struct Case {
    const char* why;
    json lines;
    std::string client;
    const char* code;
  } cases[] = {
      {"an archived client", json::array({draft_line()}), "4e0b7a5c-9f1b-4a6e-9c5d-7b9f1e3a5c64", "INACTIVE_REFERENCE"},
      {"an unknown client", json::array({draft_line()}), "5f1c8b6d-0a2c-4b7f-8d6e-8c0a2f4b6d75", "INACTIVE_REFERENCE"},
      {"an archived item", json::array({product_line(kService, "service")}), kClient, "INVALID_REFERENCE"},
      {"an item of another type", json::array({product_line(kProduct, "service")}), kClient, "INVALID_REFERENCE"},
  };
  // Create and preview share the same pricing, so each case must give the same code through both.
  for (const auto& c : cases) {
    json args = draft(core::new_id(), c.lines, "2027-01-10", c.client);
    EXPECT_EQ(code_of(create(args)), c.code) << c.why;
    EXPECT_EQ(code_of(f.call("orders.preview", args, manager)), c.code) << c.why;
  }
  // 500 lines each within its own limit, whose total is not.
  json big = json::array();
  // One line has a gross of 1,666,666,668 cents and, with 20% tax, a total of 2,000,000,002. Over
  // 500 lines the gross is 833,333,334,000, still under 10^12, while the total is
  // 1,000,000,001,000, just over it. The refusal therefore comes from the total and not from the
  // gross.
  for (int i = 0; i < 500; ++i) big.push_back(draft_line("Lot", 1000, 1'666'666'668));
  EXPECT_EQ(code_of(create(draft(core::new_id(), big))), "AMOUNT_LIMIT");
  EXPECT_EQ(orders(), 0);
  EXPECT_EQ(requests(), 0);
}

TEST_F(Drafts, ReplaysAndConflictsOfOneRequestId) {
  const std::string request = core::new_id();
  json args = draft(request, json::array({draft_line()}));
  args["notes"] = "Urgent";
  auto first = create(args);
  ASSERT_TRUE(first);
  const std::string id = (*first)["order"]["id"];
  const auto audits = f.audit_count();

  // Only trailing white space differs: the same request.
  json spaced = args;
  spaced["notes"] = "Urgent   ";
  auto again = create(spaced);
  ASSERT_TRUE(again) << code_of(again);
  EXPECT_EQ((*again)["order"]["id"], id);
  EXPECT_EQ((*again)["replayed"], true);

  // The replay shows the order as it stands now.
  ASSERT_TRUE(f.call("orders.confirm", {{"request_id", core::new_id()}, {"id", id}, {"expected_revision", 1}}, manager));
  auto later = create(args);
  ASSERT_TRUE(later);
  // The reply to a repeated request is read from the database again and not stored with the first
  // answer; otherwise this would still say "draft".
  EXPECT_EQ((*later)["order"]["status"], "confirmed");

  // A request id is tied to its content, its actor and its operation. The three calls below each
  // reuse the id with one of these changed and get REQUEST_CONFLICT.
  json changed = args;
  changed["lines"][0]["quantity_milli"] = 2000;
  json as_update = args;
  as_update["id"] = id;
  as_update["expected_revision"] = 2;
  EXPECT_EQ(code_of(create(changed)), "REQUEST_CONFLICT");
  EXPECT_EQ(code_of(create(args, f.sign_in_with({"orders.manage"}))), "REQUEST_CONFLICT");
  // The order is confirmed by now, so running the update would give IMMUTABLE_RECORD. The conflict
  // shows that the request id is looked up before the order is checked.
  EXPECT_EQ(code_of(f.call("orders.update", as_update, manager)), "REQUEST_CONFLICT");
  EXPECT_EQ(orders(), 1);
  EXPECT_EQ(f.audit_count(), audits + 1);  // the confirmation only
}

// A refusal is not remembered under its request id. The same arguments, id included, succeed once
// the client is active again, and the reply has no "replayed" key because this is the first time
// the write goes through.
TEST_F(Drafts, AFailedRequestCanBeSentAgainOnceItsCauseIsGone) {
  f.seed("UPDATE clients SET active=0 WHERE id=?1", {kClient});
  json args = draft(core::new_id(), json::array({draft_line()}));
  EXPECT_EQ(code_of(create(args)), "INACTIVE_REFERENCE");
  f.seed("UPDATE clients SET active=1 WHERE id=?1", {kClient});
  auto r = create(args);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_FALSE(r->contains("replayed"));
}

TEST_F(Drafts, PreviewPricesAnyDraftAndWritesNothing) {
  json args = draft(core::new_id(), json::array({product_line(), draft_line("Pose", 1500, 999)}));
  // These ids match nothing stored, and a create would refuse them as input. The preview accepts
  // them because it prices the draft without looking up the order or its lines.
  args["id"] = core::new_id();
  args["expected_revision"] = 4;
  args["lines"][1]["id"] = core::new_id();
  const auto audits = f.audit_count();
  auto r = f.call("orders.preview", args, manager);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ(*r, json::parse(R"({"lines":[
      {"gross_cents":10000,"discount_cents":0,"net_cents":10000,"tax_cents":2000,"total_cents":12000},
      {"gross_cents":1499,"discount_cents":0,"net_cents":1499,"tax_cents":300,"total_cents":1799}],
      "totals":{"gross_cents":11499,"discount_cents":0,"net_cents":11499,"tax_cents":2300,"total_cents":13799}})"));
  EXPECT_EQ(orders(), 0);
  EXPECT_EQ(f.audit_count(), audits);
  // Seeing orders is not enough for a preview: although it writes nothing, a session with only
  // orders.view is refused.
  EXPECT_EQ(code_of(f.call("orders.preview", args, f.sign_in_with({"orders.view"}))), "FORBIDDEN");
}

}  // namespace
}  // namespace quillance::orders::testing
