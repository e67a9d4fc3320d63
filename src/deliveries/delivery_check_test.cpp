// The verification of stored delivery records: damaged files refused at start-up, and the code of
// each finding on a database whose guards were taken away for the damage to be written.
#include <gtest/gtest.h>

#include <filesystem>

#include "deliveries/deliveries.hpp"
#include "deliveries/test_fixture.hpp"

namespace quillance::deliveries::testing {
namespace {

namespace fs = std::filesystem;

// One statement on a raw connection, its parameters bound to ?1 … ?n from the front of `params`.
void run(core::Connection& db, const std::string& sql, const std::vector<core::SqlValue>& params = {}) {
  auto st = db.prepare(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().message;
  for (int i = 1; i <= st->parameter_count(); ++i) {
    ASSERT_TRUE(st->bind(i, params.at(static_cast<std::size_t>(i - 1)))) << sql;
  }
  auto done = st->run();
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

TEST(DeliveryVerification, DamagedCopiesAreRefusedAtStartAndTheUntouchedFileOpens) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000, 5000, 5000});
  f.confirmed_note(order, {{0, 1000}, {1, 1000}});
  const std::string second = f.confirmed_note(order, {{0, 1000}});
  const std::string draft = f.create_draft(order, {{0, 1000}, {1, 1000}, {2, 1000}});
  const std::string third_line = order.lines[2];
  f.state.reset();  // the program ends; its connection is closed and its journal folded in

  struct Case {
    const char* why;
    std::vector<std::string> statements;
    const char* code;
  };
  const Case cases[] = {
      {"untouched", {}, "OK"},
      // The counter moves by one, as its own guard allows, past the highest number of the year.
      {"sequence above the largest number",
       {"UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='delivery' AND year=2027"},
       "INVALID_BACKUP"},
      // A reversal written and applied as the guards allow, without its audit record.
      {"reversal without its audit record",
       {"INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES(?4,?1,'Tampered','admin1')",
        "UPDATE delivery_notes SET status='reversed',revision=revision+1 WHERE id=?1"},
       "INVALID_BACKUP"},
      // A draft's third line moved from position 2 to 3, which a draft's guards allow.
      {"line positions 0, 1, 3",
       {"DELETE FROM delivery_note_lines WHERE delivery_id=?2 AND position=2",
        "INSERT INTO delivery_note_lines VALUES(?4,?2,?3,?5,3,1000)"},
       "INVALID_BACKUP"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string copy = f.dir.file("copy" + std::to_string(n++));
    fs::copy(f.dir.file("data"), copy, fs::copy_options::recursive);
    {
      auto raw = core::Connection::open(copy + "/quillance.db", SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(raw) << c.why;
      for (const auto& sql : c.statements) run(*raw, sql, {second, draft, order.id, core::new_id(), third_line});
    }
    auto opened = gateway::open_app_state(copy);
    EXPECT_EQ(code_of(opened), c.code) << c.why;
  }
}

// The fixture's database with one confirmed note (?1, revision 2, BL-2027-0001), one draft (?2),
// one cancelled draft (?3), one reversed note (?4, BL-2027-0002), their order (?5) and the
// lines of the order (?6, ?7).
struct Damage : DeliveryFixture {
  SeededOrder order = confirmed_order({5000, 5000});
  std::string confirmed = confirmed_note(order, {{0, 1000}});
  std::string draft = create_draft(order, {{0, 1000}, {1, 1000}});
  std::string cancelled = [this] {
    const std::string id = create_draft(order, {{0, 1000}});
    EXPECT_TRUE(call("deliveries.cancel", reason_args(id, 1), admin));
    return id;
  }();
  std::string reversed = [this] {
    const std::string id = confirmed_note(order, {{1, 1000}});
    EXPECT_TRUE(call("deliveries.reverse", reason_args(id, 2, "Returned goods"), admin));
    return id;
  }();

  // The code of verify_delivery_records after the statements, with every trigger, check
  // constraint and foreign key out of the way; all of it is rolled back afterwards.
  std::string code_after(const std::vector<std::string>& statements) {
    run(db(), "PRAGMA foreign_keys=OFF");
    run(db(), "PRAGMA ignore_check_constraints=ON");
    run(db(), "BEGIN");
    for (const auto& t : rows("SELECT name FROM sqlite_master WHERE type='trigger'")) {
      run(db(), "DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
    }
    const std::vector<core::SqlValue> params = {confirmed, draft,          cancelled,     reversed,
                                                order.id,  order.lines[0], order.lines[1]};
    for (const auto& sql : statements) run(db(), sql, params);
    auto r = verify_delivery_records(db());
    run(db(), "ROLLBACK");
    run(db(), "PRAGMA ignore_check_constraints=OFF");
    run(db(), "PRAGMA foreign_keys=ON");
    return code_of(r);
  }
};

TEST(DeliveryVerification, EachFindingAnswersItsCode) {
  Damage f;
  struct Case {
    std::vector<std::string> statements;
    const char* code;
  };
  const Case cases[] = {
      {{}, "OK"},
      // Step 1: quantities against order states.
      {{"INSERT INTO order_line_closures(id,order_id,order_line_id,quantity_milli,reason,actor_id) "
        "VALUES('x1',?5,?6,9000,'r','admin1')"},
       "INVALID_BACKUP"},  // more closed than remains, on an order that is not closed
      {{"UPDATE sales_orders SET status='closed' WHERE id=?5"}, "INVALID_BACKUP"},  // closed with 8000 left
      // Step 2: the notes.
      {{"UPDATE delivery_notes SET revision=1 WHERE id=?1"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET number_seq=0,number='BL-2027-0000' WHERE id=?1"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET date='2026-12-31' WHERE id=?1"}, "INVALID_BACKUP"},  // year of the number
      {{"UPDATE delivery_notes SET number='BL-2027-1' WHERE id=?1"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET recipient_name='  ' WHERE id=?1"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET confirmed_at='yesterday' WHERE id=?1"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET status='reversed' WHERE id=?1"}, "INVALID_BACKUP"},      // no reversal row
      {{"UPDATE delivery_notes SET status='confirmed' WHERE id=?4"}, "INVALID_BACKUP"},     // reversal row kept
      {{"UPDATE delivery_notes SET number='BL-2027-0009' WHERE id=?2"}, "INVALID_BACKUP"},  // a numbered draft
      {{"UPDATE delivery_notes SET confirmed_by='admin1' WHERE id=?3"}, "INVALID_BACKUP"},
      {{"INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES('y1',?2,'r','admin1')"},
       "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET status='lost' WHERE id=?2"}, "INVALID_BACKUP"},
      {{"DELETE FROM delivery_note_lines WHERE delivery_id=?2"}, "INVALID_BACKUP"},  // a note without lines
      {{"UPDATE delivery_note_lines SET position=2 WHERE delivery_id=?2 AND position=1"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_note_lines SET quantity_milli=0 WHERE delivery_id=?2"}, "INVALID_BACKUP"},
      {{"UPDATE sales_orders SET status='draft' WHERE id=?5"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET client_snapshot='{}' WHERE id=?2"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET company_snapshot='{}' WHERE id=?2"}, "INVALID_BACKUP"},
      // The same bytes as a blob: not the order's snapshot (a blob reads as null).
      {{"UPDATE delivery_notes SET company_snapshot=CAST(company_snapshot AS BLOB) WHERE id=?2"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_notes SET order_id='no-such-order' WHERE id=?3"}, "INVALID_SOURCE"},
      {{"UPDATE delivery_notes SET id='not-a-uuid' WHERE id=?3"}, "INVALID_INPUT"},
      {{"UPDATE delivery_notes SET notes='a'||char(9)||'b' WHERE id=?2"}, "INVALID_INPUT"},
      {{"UPDATE delivery_notes SET recipient_name='  Karim  ' WHERE id=?2"}, "OK"},  // stored untrimmed is fine
      {{"UPDATE delivery_notes SET date='2027-02-30' WHERE id=?2"}, "INVALID_DATE"},
      {{"UPDATE delivery_notes SET received_date='someday' WHERE id=?2"}, "INVALID_DATE"},
      {{"UPDATE delivery_notes SET revision='2x' WHERE id=?2"}, "INVALID_INPUT"},
      {{"UPDATE delivery_notes SET revision=1.5 WHERE id=?2"}, "STORAGE_ERROR"},
      // Step 3: reversals and closures against the audit log.
      {{"UPDATE audit_logs SET context=json_set(context,'$.reason','Other') WHERE action='DELIVERY_REVERSED'"},
       "INVALID_BACKUP"},
      {{"UPDATE audit_logs SET actor_id='seller' WHERE action='DELIVERY_REVERSED'"}, "INVALID_BACKUP"},
      {{"DELETE FROM audit_logs WHERE action='DELIVERY_REVERSED'"}, "INVALID_BACKUP"},
      // Step 4: reasons and times.
      {{"UPDATE delivery_reversals SET created_at='2027-01-15' WHERE delivery_id=?4"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_reversals SET id='r1' WHERE delivery_id=?4"}, "INVALID_INPUT"},
      // Step 5: numbering.
      {{"INSERT INTO sales_document_sequences VALUES('delivery',2024,5)"}, "INVALID_BACKUP"},
      {{"UPDATE sales_document_sequences SET last_value=1 WHERE kind='delivery' AND year=2027"}, "INVALID_BACKUP"},
      {{"DELETE FROM sales_document_sequences WHERE kind='delivery'"}, "INVALID_BACKUP"},
      {{"UPDATE delivery_reversals SET reason=' ' WHERE delivery_id=?4"}, "INVALID_BACKUP"},
  };
  for (const auto& c : cases) {
    std::string why;
    for (const auto& s : c.statements) why += s + "; ";
    EXPECT_EQ(f.code_after(c.statements), c.code) << why;
  }
}

TEST(DeliveryVerification, AReversalOnAClosedOrderNeedsItsCompensationOnlyAfterTheClosing) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  const std::string before = f.confirmed_note(order, {{0, 1000}});
  const std::string after = f.confirmed_note(order, {{0, 1000}});
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(before, 2, "Before"), f.admin));
  ASSERT_TRUE(f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 2, "Done"), f.admin));
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(after, 2, "After"), f.admin));
  // The note reversed before the closing has no compensation and needs none.
  EXPECT_EQ(f.count("SELECT count(*) FROM order_line_closures WHERE source_reversal_id IS NOT NULL"), 1);
  EXPECT_TRUE(verify_delivery_records(f.db()));

  // The later reversal's compensation turned into a manual closure of the same quantity, reason
  // and actor: the quantities and the closing's audit still agree, the compensation is missing.
  ASSERT_TRUE(f.db().exec("BEGIN; DROP TRIGGER closure_no_update;"));
  ASSERT_TRUE(f.db().exec(
      "UPDATE order_line_closures SET source_reversal_id=NULL,reason='Done' WHERE source_reversal_id IS NOT NULL"));
  EXPECT_EQ(code_of(verify_delivery_records(f.db())), "INVALID_BACKUP");
  ASSERT_TRUE(f.db().exec("ROLLBACK"));
}

}  // namespace
}  // namespace quillance::deliveries::testing
