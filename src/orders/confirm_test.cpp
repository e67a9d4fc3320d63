// Confirmation and yearly numbering.
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "orders/test_support.hpp"

namespace quillance::orders::testing {
namespace {

// The test framework builds a new fixture for each test, so counters and audit entries start
// afresh and the tests can expect exact numbers.
struct Confirmation : ::testing::Test {
  DomainFixture f;
  std::string token;
  Confirmation() {
    add_basics(f);
    token = f.sign_in_with({"orders.manage", "orders.view", "orders.confirm", "quotations.view", "quotations.validate"});
  }
  // Uses a non-fatal check because the fatal form cannot be used in a function that returns a
  // value. On failure it yields an empty id, and the caller's later checks fail in turn.
  std::string create(const std::string& date, json lines = json::array({draft_line()})) {
    auto r = f.call("orders.create", draft(core::new_id(), std::move(lines), date), token);
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["order"]["id"].get<std::string>() : std::string();
  }
  // The default request id is evaluated at each call, so two plain calls are two separate
  // requests; a replay needs the id passed explicitly.
  core::Result<json> confirm(const std::string& id, std::int64_t revision = 1, const std::string& request = core::new_id()) {
    return f.call("orders.confirm", {{"request_id", request}, {"id", id}, {"expected_revision", revision}}, token);
  }
  std::int64_t counter(std::int64_t year) {
    // The inner select yields NULL when the year has no row, and the outer coalesce turns that
    // into 0.
    return f.count("SELECT coalesce((SELECT last_value FROM sales_document_sequences WHERE kind='order' AND year=?1),0)",
                   {year});
  }
};

TEST_F(Confirmation, NumbersFollowTheYearOfTheOrderDate) {
  // The first order is dated after the second, so numbering by date would give a different result
  // from numbering by confirmation.
  const std::string a = create("2027-01-10"), b = create("2027-01-02"), late = create("2026-12-31");
  auto first = confirm(a);
  ASSERT_TRUE(first) << code_of(first);
  EXPECT_EQ((*first)["order"]["number"], "BC-2027-0001");
  EXPECT_EQ((*first)["order"]["status"], "confirmed");
  EXPECT_EQ((*first)["order"]["revision"], 2);
  EXPECT_EQ((*first)["order"]["number_year"], 2027);
  EXPECT_EQ((*first)["order"]["number_seq"], 1);
  EXPECT_EQ(counter(2027), 1);
  // Numbers follow the order of confirmation, not the dates within the year.
  EXPECT_EQ((*confirm(b))["order"]["number"], "BC-2027-0002");
  EXPECT_EQ(counter(2027), 2);
  // Confirmed in 2027, dated in 2026: the first number of 2026.
  EXPECT_EQ((*confirm(late))["order"]["number"], "BC-2026-0001");
  EXPECT_EQ(counter(2026), 1);
  // The newest entry is picked because earlier actions on the same order may have left entries of
  // their own.
  auto audit = f.rows("SELECT action,context FROM audit_logs WHERE entity_id=?1 ORDER BY rowid DESC LIMIT 1", {a});
  EXPECT_EQ(audit[0]["action"], "ORDER_CONFIRMED");
  EXPECT_EQ(audit[0]["context"], R"({"number":"BC-2027-0001","revision":2})");
}

TEST_F(Confirmation, TheAuditCarriesTheRevisionItConfirmedFrom) {
  const std::string id = create("2027-01-10");
  // Each update raises the revision by one, from 1 to 2 and then to 3, so the confirmation must
  // name 3.
  for (std::int64_t revision : {1, 2}) {
    json args = draft(core::new_id(), json::array({draft_line()}));
    args["id"] = id;
    args["expected_revision"] = revision;
    ASSERT_TRUE(f.call("orders.update", args, token));
  }
  ASSERT_TRUE(confirm(id, 3));
  auto audit = f.rows("SELECT context FROM audit_logs WHERE entity_id=?1 ORDER BY rowid DESC LIMIT 1", {id});
  // The entry holds 4, the revision reached by confirming revision 3.
  EXPECT_EQ(audit[0]["context"], R"({"number":"BC-2027-0001","revision":4})");
}

TEST_F(Confirmation, ReplayConflictAndStateRefusals) {
  const std::string id = create("2027-01-10");
  const std::string request = core::new_id();
  ASSERT_TRUE(confirm(id, 1, request));
  // Counted after the first confirmation, so a replay or a refusal that wrote an entry would show
  // up in the later comparison.
  const auto audits = f.audit_count();
  auto again = confirm(id, 1, request);
  ASSERT_TRUE(again) << code_of(again);
  EXPECT_EQ((*again)["replayed"], true);
  EXPECT_EQ((*again)["order"]["number"], "BC-2027-0001");
  // The request id is known but the revision differs from the stored request, and this conflict is
  // reported ahead of the order's own state.
  EXPECT_EQ(code_of(confirm(id, 2, request)), "REQUEST_CONFLICT");
  // Revision 2 is the order's current one, so the refusal can come from its status alone.
  EXPECT_EQ(code_of(confirm(id, 2)), "INVALID_TRANSITION");
  const std::string other = create("2027-01-11");
  // This draft is still at revision 1, and its status is right, which leaves the revision as the
  // fault.
  EXPECT_EQ(code_of(confirm(other, 2)), "REVISION_CONFLICT");
  EXPECT_EQ(code_of(confirm(core::new_id())), "NOT_FOUND");
  EXPECT_EQ(f.audit_count(), audits + 1);  // the draft created in between
  EXPECT_EQ(counter(2027), 1);

  // The rows with a valid id name the draft left unconfirmed above, so their refusal is due to the
  // arguments and not to the order's state.
  struct Case {
    const char* why;
    json args;
  } invalid[] = {
      {"revision 0", {{"request_id", core::new_id()}, {"id", other}, {"expected_revision", 0}}},
      {"a negative revision", {{"request_id", core::new_id()}, {"id", other}, {"expected_revision", -1}}},
      {"the largest revision", {{"request_id", core::new_id()}, {"id", other}, {"expected_revision", 9223372036854775807LL}}},
      {"a revision as text", {{"request_id", core::new_id()}, {"id", other}, {"expected_revision", "1"}}},
      {"an id that is no UUID", {{"request_id", core::new_id()}, {"id", "BC-1"}, {"expected_revision", 1}}},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(code_of(f.call("orders.confirm", c.args, token)), "INVALID_INPUT") << c.why;
  }
}

TEST_F(Confirmation, ACounterOutOfStepIsRefusedAndNothingChanges) {
  const std::string id = create("2025-06-01");
  // A counter of 2025 that has handed out a number no order carries.
  f.seed("INSERT INTO sales_document_sequences VALUES('order',2025,1)");
  const auto audits = f.audit_count();
  // The counter stands at 1 while the highest number used in 2025 is 0, and the two must agree
  // before a number is given.
  EXPECT_EQ(code_of(confirm(id)), "INVALID_NUMBERING");
  EXPECT_EQ(counter(2025), 1);
  EXPECT_EQ(f.rows("SELECT status FROM sales_orders WHERE id=?1", {id})[0]["status"], "draft");
  EXPECT_EQ(f.audit_count(), audits);
}

TEST_F(Confirmation, HandDraftedOrdersAreCheckedAndSnapshottedAgain) {
  const std::string id = create("2027-01-10", json::array({product_line(), draft_line()}));
  // Changed after the draft was created, so finding this address in the snapshot shows that it was
  // taken at confirmation.
  f.seed("UPDATE clients SET address='9 avenue Hassan II' WHERE id=?1", {kClient});
  auto r = confirm(id);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ(json::parse((*r)["order"]["client_snapshot"].get<std::string>())["address"], "9 avenue Hassan II");

  // The three orders are created while their client and items are still acceptable; the changes
  // below then make each one fail for its own reason.
  const std::string archived_item = create("2027-01-10", json::array({product_line()}));
  const std::string retyped_item = create("2027-01-10", json::array({product_line(kService, "service")}));
  const std::string archived_client = create("2027-01-10");
  f.seed("UPDATE catalog_items SET active=0 WHERE id=?1", {kProduct});
  // The line was stored as a service, so it no longer agrees with the catalogue although the item
  // is still active.
  f.seed("UPDATE catalog_items SET type='product' WHERE id=?1", {kService});
  EXPECT_EQ(code_of(confirm(archived_item)), "INVALID_REFERENCE");
  EXPECT_EQ(code_of(confirm(retyped_item)), "INVALID_REFERENCE");
  // Comes after the two item cases because the client is checked before the items; archiving it
  // earlier would make them report INACTIVE_REFERENCE.
  f.seed("UPDATE clients SET active=0 WHERE id=?1", {kClient});
  EXPECT_EQ(code_of(confirm(archived_client)), "INACTIVE_REFERENCE");
  // The one successful confirmation used number 1, and the three refusals used none.
  EXPECT_EQ(counter(2027), 1);
}

TEST_F(Confirmation, OrdersFromQuotationsKeepTheirSnapshotsAndMustStillMatch) {
  add_quotation(f, Quote{.id = "7c3e0d8f-2b4e-4d9a-8f0b-0e2c4a6d8f97", .lines = {{.id = "8d4f1e9a-3c5f-4e0b-9a1c-1f3d5b7e9a08"}}});
  auto made = f.call("orders.from_quotation",
                     {{"request_id", core::new_id()}, {"quotation_id", "7c3e0d8f-2b4e-4d9a-8f0b-0e2c4a6d8f97"}}, token);
  ASSERT_TRUE(made) << code_of(made);
  const std::string id = (*made)["order"]["id"];
  // Kept from the moment of creation, to be compared after the client has changed.
  const std::string snapshot = (*made)["order"]["client_snapshot"];
  // The same change as in the hand-drafted test, with the opposite expectation: here the snapshot
  // must stay as it was.
  f.seed("UPDATE clients SET address='9 avenue Hassan II' WHERE id=?1", {kClient});
  auto r = confirm(id);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ((*r)["order"]["client_snapshot"], snapshot);
  EXPECT_EQ((*r)["order"]["number"], "BC-2026-0001");  // the quotation's date is in 2026
}

}  // namespace
}  // namespace quillance::orders::testing
