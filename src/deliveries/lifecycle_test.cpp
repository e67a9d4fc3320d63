// The life of delivery notes against one order, through the gateway as the program sends it.
#include <gtest/gtest.h>

#include "deliveries/test_fixture.hpp"

namespace quillance::deliveries::testing {
namespace {

// Quantities are thousandths of a unit, so 5000 is five. What remains of the line runs 5000, 3000,
// 0, 3000 and 0, and stays 0 after the last reversal. Each step builds on the revisions and
// numbers left by the one before, so the steps cannot be reordered.
TEST(DeliveryLifecycle, AnOrderOfFiveUnitsFromDraftToClosedAndReversed) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});

  // A draft of 2 confirmed under the year's first number; 3 remain.
  const std::string first = f.create_draft(order, {{0, 2000}});
  EXPECT_EQ(f.remaining(order), std::vector<std::int64_t>{5000}) << "a draft reserves nothing";
  // A new draft stands at revision 1 and confirming it raises that to 2, which is why the
  // reversals below expect 2.
  auto confirmed = f.call("deliveries.confirm", DeliveryFixture::confirm_args(first, 1), f.admin);
  // ASSERT rather than EXPECT, because the next lines dereference the result and a refused call
  // holds no value to read.
  ASSERT_TRUE(confirmed) << code_of(confirmed);
  EXPECT_EQ((*confirmed)["delivery"]["number"], "BL-2027-0001");
  EXPECT_EQ((*confirmed)["delivery"]["status"], "confirmed");
  EXPECT_EQ((*confirmed)["quantities"][0]["remaining_milli"], 3000);
  EXPECT_EQ(f.remaining(order), std::vector<std::int64_t>{3000});

  // Two drafts of 3 both fit what remains; the second to be confirmed does not any more.
  const std::string second = f.create_draft(order, {{0, 3000}});
  const std::string third = f.create_draft(order, {{0, 3000}});
  // This takes the remaining 3000 to 0, so the third draft, accepted while 3000 was still free,
  // now asks for 3000 too many.
  ASSERT_TRUE(f.call("deliveries.confirm", DeliveryFixture::confirm_args(second, 1), f.admin));
  EXPECT_EQ(code_of(f.call("deliveries.confirm", DeliveryFixture::confirm_args(third, 1), f.admin)), "OVERDELIVERY");
  EXPECT_EQ(f.count("SELECT last_value FROM sales_document_sequences WHERE kind='delivery' AND year=2027"), 2)
      << "the refused confirmation took no number";

  // The left-over draft is cancelled.
  auto cancelled = f.call("deliveries.cancel", DeliveryFixture::reason_args(third, 1, "Duplicate"), f.admin);
  // The refused confirmation left the draft at revision 1, so cancelling it still expects 1.
  ASSERT_TRUE(cancelled) << code_of(cancelled);
  EXPECT_EQ((*cancelled)["delivery"]["status"], "cancelled");
  EXPECT_EQ((*cancelled)["delivery"]["number"], nullptr);

  // Reversing the second note gives its 3 back to the order.
  auto reversed = f.call("deliveries.reverse", DeliveryFixture::reason_args(second, 2, "Wrong pallet"), f.admin);
  ASSERT_TRUE(reversed) << code_of(reversed);
  EXPECT_EQ((*reversed)["delivery"]["status"], "reversed");
  EXPECT_EQ((*reversed)["delivery"]["number"], "BL-2027-0002") << "a reversed note keeps its number";
  EXPECT_EQ(f.remaining(order), std::vector<std::int64_t>{3000});

  // Closing: a stale revision, then the close itself; twice is refused.
  EXPECT_EQ(code_of(f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 1), f.admin)),
            "REVISION_CONFLICT");
  // Revision 2 is still current after two confirmations and a reversal: writes on the notes do not
  // raise the order's own revision, only the close does.
  auto closed =
      f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 2, "Client cancelled"), f.admin);
  ASSERT_TRUE(closed) << code_of(closed);
  EXPECT_EQ((*closed)["order"]["status"], "closed");
  EXPECT_EQ((*closed)["order"]["revision"], 3);
  EXPECT_EQ((*closed)["quantities"][0]["closed_milli"], 3000);
  EXPECT_EQ((*closed)["quantities"][0]["remaining_milli"], 0);
  // Revision 3 is the current one, so this refusal comes from the order's state and not from a
  // stale revision.
  EXPECT_EQ(code_of(f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 3), f.admin)),
            "INVALID_TRANSITION");

  // Reversing the first note of the closed order closes its 2 again at once.
  auto late = f.call("deliveries.reverse", DeliveryFixture::reason_args(first, 2, "Damaged"), f.admin);
  ASSERT_TRUE(late) << code_of(late);
  // Without the compensating closure 2000 would be open again. The 5000 ordered is now 3000 closed
  // by request plus 2000 closed by the reversal, with nothing delivered.
  EXPECT_EQ(f.remaining(order), std::vector<std::int64_t>{0});
  // A closure made by a reversal names it in source_reversal_id, while the one made by the close
  // request has NULL there. The filter therefore leaves out the 3000 closed earlier.
  const json compensations =
      f.rows("SELECT id,quantity_milli,reason,actor_id FROM order_line_closures WHERE source_reversal_id IS NOT NULL");
  ASSERT_EQ(compensations.size(), 1u);
  EXPECT_EQ(compensations[0]["quantity_milli"], 2000);
  // The closure takes over the reason given for the reversal, not the "Client cancelled" of the
  // close.
  EXPECT_EQ(compensations[0]["reason"], "Damaged");
  EXPECT_EQ(compensations[0]["id"].get<std::string>().size(), 32u);

  // Every step left one audit record of its own.
  for (const char* action : {"DELIVERY_DRAFT_CREATED", "DELIVERY_CONFIRMED", "DELIVERY_CANCELLED", "DELIVERY_REVERSED",
                             "ORDER_REMAINDER_CLOSED"}) {
    // Only presence is asked for here, since some actions happened more than once: three drafts
    // were created and two notes confirmed.
    EXPECT_GT(f.count("SELECT count(*) FROM audit_logs WHERE action=?1", {std::string(action)}), 0) << action;
  }
  // One record for the second note and one for the first. The closure added by the late reversal
  // does not count as a further reversal.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='DELIVERY_REVERSED'"), 2);
}

// Closing is possible only between two ends, and both ends answer the same code: nothing confirmed
// as delivered yet, and nothing left over.
TEST(DeliveryLifecycle, ClosingNeedsSomethingDeliveredAndSomethingLeft) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({2000, 1000});
  // Nothing delivered yet: a confirmed order with no delivery can be neither closed nor left.
  EXPECT_EQ(code_of(f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 2), f.admin)),
            "NOTHING_TO_CLOSE");
  // A draft does not count as delivered.
  const std::string draft = f.create_draft(order, {{0, 2000}});
  // The order is still at revision 2 after the draft was created, so the answer is about the
  // deliveries and not about a conflict.
  EXPECT_EQ(code_of(f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 2), f.admin)),
            "NOTHING_TO_CLOSE");
  ASSERT_TRUE(f.call("deliveries.confirm", DeliveryFixture::confirm_args(draft, 1), f.admin));

  // Line A fully delivered, line B untouched: one closure, of B's 1000.
  auto closed = f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 2, "Rest not needed"), f.admin);
  ASSERT_TRUE(closed) << code_of(closed);
  const json closures = f.rows("SELECT order_line_id,quantity_milli,source_reversal_id FROM order_line_closures");
  // The fully delivered line gets no closure row at all, not one with quantity 0.
  ASSERT_EQ(closures.size(), 1u);
  EXPECT_EQ(closures[0]["order_line_id"], order.lines[1]);
  EXPECT_EQ(closures[0]["quantity_milli"], 1000);
  // NULL marks a closure asked for directly, as opposed to one that follows a reversal.
  EXPECT_EQ(closures[0]["source_reversal_id"], nullptr);

  // Everything delivered: nothing left to close.
  const auto full = f.confirmed_order({1000});
  f.confirmed_note(full, {{0, 1000}});
  // The single line has 1000 ordered and 1000 delivered, so the remainder is 0 although a delivery
  // exists.
  EXPECT_EQ(code_of(f.call("orders.close_remaining", DeliveryFixture::reason_args(full.id, 2), f.admin)),
            "NOTHING_TO_CLOSE");
}

// Closing an order does not touch its open drafts. They stay behind as drafts, and cancelling is
// the one way out this test finds for them.
TEST(DeliveryLifecycle, ADraftOfAClosedOrderCanOnlyBeCancelled) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({3000});
  f.confirmed_note(order, {{0, 1000}});
  // Made before the close, while 2000 is still free, so that the draft is valid when the order
  // closes over it.
  const std::string draft = f.create_draft(order, {{0, 1000}});
  ASSERT_TRUE(f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 2), f.admin));

  // The closed order has 0 remaining, so 1000 would also be too much, but the order's state is
  // reported ahead of the quantity.
  EXPECT_EQ(code_of(f.call("deliveries.confirm", DeliveryFixture::confirm_args(draft, 1), f.admin)),
            "INVALID_TRANSITION");
  // The arguments of a create become those of an update once the note's id and expected revision
  // are added.
  json update = DeliveryFixture::draft_args(order.id, {{order.lines[0], 500}});
  update["id"] = draft;
  update["expected_revision"] = 1;
  EXPECT_EQ(code_of(f.call("deliveries.update", update, f.admin)), "INVALID_TRANSITION");
  // Still revision 1, because the two refused calls changed nothing on the draft.
  EXPECT_TRUE(f.call("deliveries.cancel", DeliveryFixture::reason_args(draft, 1), f.admin));
}

// One note in each of three states is set up first, then every case is sent against them. No case
// may succeed, or the later ones would meet another state or revision.
TEST(DeliveryLifecycle, TransitionsFromTheWrongStateAreRefused) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  const std::string draft = f.create_draft(order, {{0, 1000}});
  // The helper drafts and confirms in one go, which leaves the note at revision 2.
  const std::string confirmed = f.confirmed_note(order, {{0, 1000}});
  const std::string cancelled = f.create_draft(order, {{0, 1000}});
  // Cancelling raises the revision as well, so the cases on this note expect 2.
  ASSERT_TRUE(f.call("deliveries.cancel", DeliveryFixture::reason_args(cancelled, 1), f.admin));

  struct Case {
    const char* operation;
    json args;
    const char* code;
  };
  // Where a case is about the state, its revision is the current one; otherwise REVISION_CONFLICT
  // would hide the answer under test.
  const Case cases[] = {
      // Drafts are cancelled, never reversed; confirmed notes reversed, never cancelled.
      {"deliveries.reverse", DeliveryFixture::reason_args(draft, 1), "INVALID_TRANSITION"},
      {"deliveries.cancel", DeliveryFixture::reason_args(confirmed, 2), "INVALID_TRANSITION"},
      {"deliveries.confirm", DeliveryFixture::confirm_args(confirmed, 2), "INVALID_TRANSITION"},
      // Cancelled is final.
      {"deliveries.reverse", DeliveryFixture::reason_args(cancelled, 2), "INVALID_TRANSITION"},
      {"deliveries.confirm", DeliveryFixture::confirm_args(cancelled, 2), "INVALID_TRANSITION"},
      // The revision is compared before the state.
      {"deliveries.cancel", DeliveryFixture::reason_args(confirmed, 1), "REVISION_CONFLICT"},
      {"deliveries.confirm", DeliveryFixture::confirm_args(draft, 2), "REVISION_CONFLICT"},
      // A well-formed id of no note.
      {"deliveries.confirm", DeliveryFixture::confirm_args(core::new_id(), 1), "NOT_FOUND"},
      // An upper-case spelling passes the identifier check but names no note.
      {"deliveries.cancel",
       DeliveryFixture::reason_args(
           [&] {
             // Works on a copy, so the id in draft stays as it is. The cast to unsigned char is
             // needed because toupper is undefined for negative char values.
             std::string up = draft;
             for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return up;
           }(),
           1),
       "NOT_FOUND"},
      // Closing an order that does not exist.
      {"orders.close_remaining", DeliveryFixture::reason_args(core::new_id(), 2), "INVALID_SOURCE"},
  };
  // Counted after the setup, whose own writes have already left audit records.
  const auto audits = f.audit_count();
  for (const auto& c : cases) {
    // The arguments are printed because several cases share one operation name.
    EXPECT_EQ(code_of(f.call(c.operation, c.args, f.admin)), c.code) << c.operation << " " << c.args.dump();
  }
  EXPECT_EQ(f.audit_count(), audits) << "refused writes leave nothing behind";
}

// A recipient field absent from the confirmation keeps the draft's text, and a field that is
// present replaces it, even when it is empty.
TEST(DeliveryLifecycle, ConfirmationKeepsOrReplacesTheDraftsRecipientFields) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  json args = DeliveryFixture::draft_args(order.id, {{order.lines[0], 1000}});
  args["recipient_capacity"] = "Magasinier";
  args["recipient_reference"] = "REF-1";
  args["notes"] = "Quai 3";
  auto a = f.call("deliveries.create", args, f.admin);
  ASSERT_TRUE(a) << code_of(a);
  // With the first request id the second create would be a replay, and both ids below would name
  // the same note.
  args["request_id"] = core::new_id();
  auto b = f.call("deliveries.create", args, f.admin);
  ASSERT_TRUE(b);
  const std::string keep = (*a)["delivery"]["id"];
  const std::string clear = (*b)["delivery"]["id"];

  // Only the name is sent. It is stored without its outer spaces, and the capacity and notes come
  // from the draft.
  auto kept = f.call("deliveries.confirm", DeliveryFixture::confirm_args(keep, 1, "  Karim  "), f.admin);
  ASSERT_TRUE(kept) << code_of(kept);
  EXPECT_EQ((*kept)["delivery"]["recipient_name"], "Karim");
  EXPECT_EQ((*kept)["delivery"]["recipient_capacity"], "Magasinier");
  EXPECT_EQ((*kept)["delivery"]["notes"], "Quai 3");
  EXPECT_EQ((*kept)["delivery"]["date"], "2027-01-15");
  EXPECT_EQ((*kept)["delivery"]["confirmed_by"], quillance::testing::fixture_user_id(1));

  json confirm = DeliveryFixture::confirm_args(clear, 1);
  // An empty string is a given value and clears the field, whereas recipient_reference is not sent
  // at all and keeps "REF-1".
  confirm["recipient_capacity"] = "";
  confirm["notes"] = " Porte B ";
  auto cleared = f.call("deliveries.confirm", confirm, f.admin);
  ASSERT_TRUE(cleared) << code_of(cleared);
  EXPECT_EQ((*cleared)["delivery"]["recipient_capacity"], "");
  EXPECT_EQ((*cleared)["delivery"]["recipient_reference"], "REF-1");
  EXPECT_EQ((*cleared)["delivery"]["notes"], "Porte B");
}

TEST(DeliveryLifecycle, AClaimedNoteIsNotReversedUntilItsReservationIsReleased) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000, 2000});
  const std::string note = f.confirmed_note(order, {{0, 2000}, {1, 500}});
  const std::string batch = f.reserve_in_invoice(order, note);
  // The claim is held per note: one row, although the note delivers on two order lines.
  ASSERT_EQ(f.count("SELECT count(*) FROM active_delivery_claims WHERE delivery_id=?1", {note}), 1);

  EXPECT_EQ(code_of(f.call("deliveries.reverse", DeliveryFixture::reason_args(note, 2), f.admin)), "DELIVERY_CLAIMED");
  // The detail must agree with the refusal, so that a caller can see beforehand that the note
  // cannot be reversed and which invoice holds it.
  auto detail = f.call("deliveries.detail", {{"id", note}}, f.admin);
  ASSERT_TRUE(detail) << code_of(detail);
  EXPECT_EQ((*detail)["eligibility"]["reverse"], false);
  EXPECT_EQ((*detail)["invoice_association"]["state"], "reserved");
  EXPECT_EQ((*detail)["invoice_association"]["invoice"]["number"], "FAC-2027-0001");
  EXPECT_EQ((*detail)["invoice_association"]["invoice"]["state"], "reserved");

  // The release is written straight into the tables. The note itself is untouched and stays at
  // revision 2, so the same reversal now goes through.
  f.seed("UPDATE invoice_delivery_batches SET state='released',revision=3,reason='Wrong client' WHERE id=?1", {batch});
  auto reversed = f.call("deliveries.reverse", DeliveryFixture::reason_args(note, 2), f.admin);
  EXPECT_TRUE(reversed) << code_of(reversed);
}

TEST(DeliveryLifecycle, NumbersFollowTheYearOfTheNotesDateWithAtLeastFourDigits) {
  DeliveryFixture f;
  // 100000 leaves ample room for the four notes of 1000, so that no quantity check can interfere
  // with the numbering.
  const auto order = f.confirmed_order({100000}, "2026-12-20");
  // A note dated in 2026 confirmed in January 2027 takes a 2026 number.
  const std::string late = f.confirmed_note(order, {{0, 1000}}, "2026-12-31");
  const std::string now = f.confirmed_note(order, {{0, 1000}}, "2027-01-15");
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_notes WHERE id=?1 AND number='BL-2026-0001'", {late}), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_notes WHERE id=?1 AND number='BL-2027-0001'", {now}), 1);
  EXPECT_EQ(f.count("SELECT last_value FROM sales_document_sequences WHERE kind='order' AND year=2026"), 1)
      << "orders and deliveries count apart";

  // Sequence 9999 of 2027 stands: the next number has five digits.
  const std::string draft = f.create_draft(order, {{0, 1000}});
  f.seed("BEGIN");
  // The note dated 2027-01-15 has already set the counter to 1, and 9998 steps bring it to 9999.
  // The surrounding transaction spares a commit for each step.
  for (int i = 1; i <= 9998; ++i) {
    f.seed("UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='delivery' AND year=2027");
  }
  f.seed("COMMIT");
  // The draft becomes the note that bears number 9999. Without it the counter would stand ahead of
  // the highest numbered note, and the next confirmation would be refused.
  f.seed(
      "UPDATE delivery_notes SET status='confirmed',revision=2,number='BL-2027-9999',number_year=2027,"
      "number_seq=9999,recipient_name='X',received_date='2027-01-15',confirmed_by='seller',"
      "confirmed_at=CURRENT_TIMESTAMP WHERE id=?1",
      {draft});
  const std::string big = f.confirmed_note(order, {{0, 1000}});
  // Four digits are a minimum width and not a limit: 1 is written 0001, while 10000 is written in
  // full.
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_notes WHERE id=?1 AND number='BL-2027-10000'", {big}), 1);
}

TEST(DeliveryLifecycle, AYearsCounterAheadOfItsNumberedNotesStopsNumbering) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  f.confirmed_note(order, {{0, 1000}});
  // Drafted while counter and notes still agree, because each write has the delivery records
  // verified before it commits.
  const std::string draft = f.create_draft(order, {{0, 1000}});
  // The counter goes from 1 to 2 while BL-2027-0001 is the only numbered note of the year.
  f.seed("UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='delivery' AND year=2027");
  EXPECT_EQ(code_of(f.call("deliveries.confirm", DeliveryFixture::confirm_args(draft, 1), f.admin)),
            "INVALID_NUMBERING");
  // The refusal rolls back whatever the confirmation had begun, so the note is still a draft.
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_notes WHERE id=?1 AND status='draft'", {draft}), 1);
}

}  // namespace
}  // namespace quillance::deliveries::testing
