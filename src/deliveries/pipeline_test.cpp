// The write frame: permissions, idempotent request ids, the verification before commit, and the
// draft writes it carries.
#include <gtest/gtest.h>

#include "deliveries/test_fixture.hpp"

namespace quillance::deliveries::testing {
namespace {

TEST(DeliveryPipeline, EachOperationNeedsItsPermissions) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  const std::string draft = f.create_draft(order, {{0, 1000}});
  const std::string manager = f.sign_in_with({"deliveries.manage", "deliveries.view"});
  const std::string confirmer = f.sign_in_with({"deliveries.confirm"});
  const std::string viewer = f.sign_in_with({"deliveries.view", "orders.view"});

  struct Case {
    const char* operation;
    json args;
    std::optional<std::string> token;
    const char* code;
  };
  const Case cases[] = {
      // A name of the group that no handler serves is refused before the session is looked at.
      {"deliveries.archive", json::object(), std::nullopt, "UNKNOWN_OPERATION"},
      {"deliveries.create", DeliveryFixture::draft_args(order.id, {{order.lines[0], 1}}), std::nullopt, "UNAUTHORIZED"},
      // Drafting needs the order too; cancelling a draft does not.
      {"deliveries.create", DeliveryFixture::draft_args(order.id, {{order.lines[0], 1}}), manager, "FORBIDDEN"},
      {"deliveries.cancel", DeliveryFixture::reason_args(draft, 1), manager, "OK"},
      // Confirming needs the view as well.
      {"deliveries.confirm", DeliveryFixture::confirm_args(draft, 1), confirmer, "FORBIDDEN"},
      {"deliveries.reverse", DeliveryFixture::reason_args(draft, 2), viewer, "FORBIDDEN"},
      {"orders.close_remaining", DeliveryFixture::reason_args(order.id, 2), viewer, "FORBIDDEN"},
      {"deliveries.index", json::object(), confirmer, "FORBIDDEN"},
      {"deliveries.sources", json::object(), manager, "FORBIDDEN"},
      {"deliveries.detail", {{"id", draft}}, viewer, "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(f.call(c.operation, c.args, c.token)), c.code) << c.operation;
}

TEST(DeliveryPipeline, ARepeatedRequestReplaysTheEntitysPresentState) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  const json create = DeliveryFixture::draft_args(order.id, {{order.lines[0], 2000}});
  auto first = f.call("deliveries.create", create, f.admin);
  ASSERT_TRUE(first) << code_of(first);
  EXPECT_FALSE(first->contains("replayed"));
  const auto audits = f.audit_count();

  auto again = f.call("deliveries.create", create, f.admin);
  ASSERT_TRUE(again) << code_of(again);
  EXPECT_EQ((*again)["replayed"], true);
  EXPECT_EQ((*again)["delivery"]["id"], (*first)["delivery"]["id"]);
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_notes"), 1);
  EXPECT_EQ(f.audit_count(), audits) << "a replay writes no audit record";

  // The same id with another quantity, by another user, or already used by a sales order.
  json changed = create;
  changed["lines"][0]["quantity_milli"] = 2001;
  EXPECT_EQ(code_of(f.call("deliveries.create", changed, f.admin)), "REQUEST_CONFLICT");
  const std::string other = f.sign_in_admin();
  EXPECT_EQ(code_of(f.call("deliveries.create", create, other)), "REQUEST_CONFLICT");
  const std::string order_request = core::new_id();
  f.seed(
      "INSERT INTO sales_requests(request_id,operation,actor_id,fingerprint,entity_type,entity_id) "
      "VALUES(?1,'orders.confirm',?4,?2,'order',?3)",
      {order_request, std::string(64, 'a'), order.id, quillance::testing::fixture_user_id(1)});
  json reused = DeliveryFixture::draft_args(order.id, {{order.lines[0], 1000}});
  reused["request_id"] = order_request;
  EXPECT_EQ(code_of(f.call("deliveries.create", reused, f.admin)), "REQUEST_CONFLICT");

  // A confirmation replayed after the note was reversed answers the reversed note.
  const std::string id = (*first)["delivery"]["id"];
  const json confirm = DeliveryFixture::confirm_args(id, 1);
  ASSERT_TRUE(f.call("deliveries.confirm", confirm, f.admin));
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(id, 2), f.admin));
  auto replayed = f.call("deliveries.confirm", confirm, f.admin);
  ASSERT_TRUE(replayed) << code_of(replayed);
  EXPECT_EQ((*replayed)["delivery"]["status"], "reversed");
  EXPECT_EQ((*replayed)["replayed"], true);

  // A reason sent again with spaces around it is the same request.
  const std::string cancel_draft = f.create_draft(order, {{0, 1000}});
  json cancel = DeliveryFixture::reason_args(cancel_draft, 1, "Duplicate");
  ASSERT_TRUE(f.call("deliveries.cancel", cancel, f.admin));
  cancel["reason"] = "  Duplicate ";
  auto cancel_again = f.call("deliveries.cancel", cancel, f.admin);
  ASSERT_TRUE(cancel_again) << code_of(cancel_again);
  EXPECT_EQ((*cancel_again)["replayed"], true);

  // Closing replays as the order with its quantities.
  f.confirmed_note(order, {{0, 1000}});
  const json close = DeliveryFixture::reason_args(order.id, 2);
  ASSERT_TRUE(f.call("orders.close_remaining", close, f.admin));
  auto close_again = f.call("orders.close_remaining", close, f.admin);
  ASSERT_TRUE(close_again) << code_of(close_again);
  EXPECT_EQ((*close_again)["order"]["status"], "closed");
  EXPECT_EQ((*close_again)["replayed"], true);
  EXPECT_EQ((*close_again)["quantities"][0]["remaining_milli"], 0);
}

TEST(DeliveryPipeline, AWriteIntoDamagedDeliveryRecordsChangesNothing) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  // A delivery counter for a year without numbered notes.
  f.seed("INSERT INTO sales_document_sequences VALUES('delivery',2030,1)");
  const auto audits = f.audit_count();
  EXPECT_EQ(code_of(f.call("deliveries.create", DeliveryFixture::draft_args(order.id, {{order.lines[0], 1}}), f.admin)),
            "INVALID_BACKUP");
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_notes"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM sales_requests"), 0);
  EXPECT_EQ(f.audit_count(), audits);
}

TEST(DeliveryDrafts, CreateChecksTheOrderAndWhatRemains) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000, 1000});
  const auto other = f.confirmed_order({1000});
  const auto unconfirmed = f.draft_order({1000});
  f.confirmed_note(order, {{0, 3000}});

  struct Case {
    json args;
    const char* code;
  };
  const Case cases[] = {
      // 5000 ordered, 3000 delivered: at most 2000 more.
      {DeliveryFixture::draft_args(order.id, {{order.lines[0], 2000}}), "OK"},
      {DeliveryFixture::draft_args(order.id, {{order.lines[0], 2001}}), "OVERDELIVERY"},
      // Drafts reserve nothing: a second 2000 is accepted too.
      {DeliveryFixture::draft_args(order.id, {{order.lines[0], 2000}}), "OK"},
      // A line of another order, even an existing one.
      {DeliveryFixture::draft_args(order.id, {{other.lines[0], 1}}), "INVALID_SOURCE"},
      {DeliveryFixture::draft_args(order.id, {{order.lines[1], 1}, {other.lines[0], 1}}), "INVALID_SOURCE"},
      {DeliveryFixture::draft_args(core::new_id(), {{order.lines[0], 1}}), "INVALID_SOURCE"},
      {DeliveryFixture::draft_args(unconfirmed.id, {{unconfirmed.lines[0], 1}}), "INVALID_TRANSITION"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(f.call("deliveries.create", c.args, f.admin)), c.code) << c.args.dump();
}

TEST(DeliveryDrafts, AnUpdateReplacesFieldsAndLines) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000, 1000, 1000});
  json create = DeliveryFixture::draft_args(order.id, {{order.lines[0], 1000}, {order.lines[1], 500}});
  create["recipient_name"] = "Karim";
  auto created = f.call("deliveries.create", create, f.admin);
  ASSERT_TRUE(created) << code_of(created);
  const std::string id = (*created)["delivery"]["id"];
  const json stored = (*created)["lines"];
  const std::string kept_line = stored[1]["id"];

  auto update = [&](std::int64_t revision, json lines) {
    json args = DeliveryFixture::draft_args(order.id, {});
    args["id"] = id;
    args["expected_revision"] = revision;
    args["lines"] = std::move(lines);
    return args;
  };
  struct Case {
    json args;
    const char* code;
  };
  const json keep_second =
      json::array({{{"id", kept_line}, {"order_line_id", order.lines[1]}, {"quantity_milli", 700}}});
  const Case refused[] = {
      {update(2, keep_second), "REVISION_CONFLICT"},
      // A stored line id with another order line, and an id the note never had.
      {update(1, json::array({{{"id", kept_line}, {"order_line_id", order.lines[0]}, {"quantity_milli", 1}}})),
       "INVALID_SOURCE"},
      {update(1, json::array({{{"id", core::new_id()}, {"order_line_id", order.lines[1]}, {"quantity_milli", 1}}})),
       "INVALID_SOURCE"},
  };
  for (const auto& c : refused) EXPECT_EQ(code_of(f.call("deliveries.update", c.args, f.admin)), c.code);

  // The kept line moves to position 0 with its id, a new line follows, the first line goes;
  // the recipient name is cleared.
  json lines = keep_second;
  lines.push_back({{"order_line_id", order.lines[2]}, {"quantity_milli", 1000}});
  auto updated = f.call("deliveries.update", update(1, lines), f.admin);
  ASSERT_TRUE(updated) << code_of(updated);
  EXPECT_EQ((*updated)["delivery"]["revision"], 2);
  EXPECT_EQ((*updated)["delivery"]["recipient_name"], "");
  ASSERT_EQ((*updated)["lines"].size(), 2u);
  EXPECT_EQ((*updated)["lines"][0]["id"], kept_line);
  EXPECT_EQ((*updated)["lines"][0]["position"], 0);
  EXPECT_EQ((*updated)["lines"][0]["quantity_milli"], 700);
  EXPECT_EQ((*updated)["lines"][1]["order_line_id"], order.lines[2]);
  EXPECT_EQ((*updated)["lines"][1]["position"], 1);

  // A draft never moves to another order; a cancelled one never changes.
  const auto other = f.confirmed_order({1000});
  json moved = update(2, json::array({{{"order_line_id", other.lines[0]}, {"quantity_milli", 1}}}));
  moved["order_id"] = other.id;
  EXPECT_EQ(code_of(f.call("deliveries.update", moved, f.admin)), "INVALID_SOURCE");
  ASSERT_TRUE(f.call("deliveries.cancel", DeliveryFixture::reason_args(id, 2), f.admin));
  EXPECT_EQ(code_of(f.call("deliveries.update", update(3, keep_second), f.admin)), "IMMUTABLE_RECORD");
  json missing = update(1, keep_second);
  missing["id"] = core::new_id();
  EXPECT_EQ(code_of(f.call("deliveries.update", missing, f.admin)), "NOT_FOUND");
}

}  // namespace
}  // namespace quillance::deliveries::testing
