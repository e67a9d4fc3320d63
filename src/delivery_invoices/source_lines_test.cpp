// Invoice lines from delivery notes: which notes may be invoiced, in what order their lines come,
// and the limits of one invoice.
#include <gtest/gtest.h>

#include <algorithm>

#include "delivery_invoices/test_fixture.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// Creation order, the order of the arguments and the order's own line order all differ here, so
// lines sorted by the wrong one would be noticed.
TEST(SourceLines, LinesFollowTheGivenNotesThenTheirPositions) {
  Fixture f;
  // Each pair is a quantity in thousandths and a price in cents: five units each at 10.00, 20.00
  // and 30.00.
  const Order o = f.confirmed_order({{5000, 1000}, {5000, 2000}, {5000, 3000}});
  const std::string a = f.confirmed_note(o, {{2, 1000}, {0, 1000}});
  const std::string b = f.confirmed_note(o, {{1, 2000}});
  auto built = build_invoice_lines_from_deliveries(f.db(), {b, a}, true);
  ASSERT_TRUE(built) << code_of(built);
  ASSERT_EQ(built->lines.size(), 3u);
  EXPECT_EQ(built->lines[0]["order_line_id"], o.lines[1]);
  EXPECT_EQ(built->lines[1]["order_line_id"], o.lines[2]);
  EXPECT_EQ(built->lines[2]["order_line_id"], o.lines[0]);
  EXPECT_EQ(built->lines[0]["quantity_milli"], 2000);
  EXPECT_EQ(built->lines[0]["total_cents"], 4800);  // 2 × 20.00 + 20 % VAT
  ASSERT_EQ(built->source["deliveries"].size(), 2u);
  EXPECT_EQ(built->source["deliveries"][0]["id"], b);
  EXPECT_EQ(built->source["deliveries"][1]["id"], a);
  EXPECT_EQ(built->source["deliveries"][0]["recipient_name"], "Karim Alaoui");
  EXPECT_EQ(built->order_id, o.id);
  EXPECT_EQ(built->client_id, f.client_id);
  // The record serialises its keys in byte order, which the digest depends on.
  std::vector<std::string> keys;
  // The builder writes order_id first, yet it comes last here: the object iterates by key, not by
  // insertion.
  for (auto it = built->source.begin(); it != built->source.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "client_snapshot", "company_snapshot", "deliveries", "lines",
                                            "order_id"}));
}

// Puts notes in different states through both modes. Without the availability check a note merely
// has to exist and fit its order, so its status, reversal or claim no longer matters.
TEST(SourceLines, UnavailableNotesAreRefusedOnlyWhenAvailabilityCounts) {
  Fixture f;
  // Nine units leave room for the six notes of one unit each made from this order.
  const Order o = f.confirmed_order({{9000, 1000}});
  const std::string draft = f.draft_note(o, {{0, 1000}});
  const std::string cancelled = f.draft_note(o, {{0, 1000}});
  f.call_ok("deliveries.cancel",
            {{"request_id", core::new_id()}, {"id", cancelled}, {"expected_revision", 1}, {"reason", "Doublon"}});
  const std::string reversed = f.confirmed_note(o, {{0, 1000}});
  f.reverse_note(reversed);
  const std::string claimed = f.confirmed_note(o, {{0, 1000}});
  f.assemble({claimed});
  const std::string released = f.confirmed_note(o, {{0, 1000}});
  // Assembling claims the note and releasing gives it up again, so the note has been through an
  // invoice and must still be accepted for another.
  f.release(f.assemble({released}));
  const std::string available = f.confirmed_note(o, {{0, 1000}});
  struct Case {
    const char* why;
    std::string id;
    const char* available_mode;
    const char* rebuild_mode;
  };
  const Case cases[] = {
      {"a draft note", draft, "DELIVERY_UNAVAILABLE", "OK"},
      {"a cancelled note", cancelled, "DELIVERY_UNAVAILABLE", "OK"},
      {"a reversed note", reversed, "DELIVERY_UNAVAILABLE", "OK"},
      {"a note claimed by another invoice", claimed, "DELIVERY_UNAVAILABLE", "OK"},
      {"a note of a released invoice is free again", released, "OK", "OK"},
      {"a note that names no delivery", core::new_id(), "INVALID_SOURCE", "INVALID_SOURCE"},
  };
  // Building reads without claiming, so the same note can be tried in both modes one after the
  // other.
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {c.id}, true)), c.available_mode) << c.why;
    EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {c.id}, false)), c.rebuild_mode) << c.why;
  }
  // Availability is checked for each note before its order: an unavailable second note of another
  // order answers as unavailable, an available one as belonging elsewhere.
  const Order other = f.confirmed_order({{9000, 1000}});
  const std::string elsewhere = f.confirmed_note(other, {{0, 1000}});
  const std::string elsewhere_draft = f.draft_note(other, {{0, 1000}});
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {available, elsewhere}, true)),
            "CROSS_ORDER_DELIVERY");
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {available, elsewhere_draft}, true)),
            "DELIVERY_UNAVAILABLE");
  // With availability ignored, the draft status goes unnoticed and the comparison of orders is
  // what refuses the note.
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {available, elsewhere_draft}, false)),
            "CROSS_ORDER_DELIVERY");
}

TEST(SourceLines, TheOrderMustStillBeConfirmedOrClosed) {
  Fixture f;
  // Two units ordered and one delivered, so that a remainder is left to close.
  const Order o = f.confirmed_order({{2000, 1000}});
  const std::string note = f.confirmed_note(o, {{0, 1000}});
  f.call_ok("orders.close_remaining",
            {{"request_id", core::new_id()}, {"id", o.id}, {"expected_revision", 2}, {"reason", "Fin de chantier"}});
  // Makes sure the order really is closed, as otherwise the OK below could come from an order that
  // is still confirmed.
  ASSERT_EQ(f.rows("SELECT status FROM sales_orders WHERE id=?1", {o.id})[0]["status"], "closed");
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {note}, true)), "OK");
  // A note whose snapshots are not its order's was not made from it.
  f.allow_updates("delivery_notes");
  // One trailing space leaves the JSON inside the snapshot equivalent, but the snapshots are
  // compared as stored text, so it is enough to refuse the note.
  f.seed("UPDATE delivery_notes SET company_snapshot=company_snapshot||' ' WHERE id=?1", {note});
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {note}, true)), "INVALID_SOURCE");
}

TEST(SourceLines, ANoteWithoutLinesIsNoSource) {
  Fixture f;
  const Order o = f.confirmed_order({{2000, 1000}});
  const std::string note = f.confirmed_note(o, {{0, 1000}});
  f.allow_deletes("delivery_note_lines");
  f.seed("DELETE FROM delivery_note_lines WHERE delivery_id=?1", {note});
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {note}, true)), "INVALID_SOURCE");
  // The rebuild refuses it too: the check for missing lines does not depend on the mode.
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {note}, false)), "INVALID_SOURCE");
}

TEST(SourceLines, TheCountOfNotesIsCheckedBeforeAnythingIsRead) {
  Fixture f;
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {}, true)), "INVALID_INPUT");
  // One more than the 500 notes accepted in the next test. The ids match no note, so looking one
  // up would answer INVALID_SOURCE; INVALID_INPUT shows that the count was judged first.
  const std::vector<std::string> too_many(501, "not-even-an-id");
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), too_many, true)), "INVALID_INPUT");
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), too_many, false)), "INVALID_INPUT");
}

TEST(SourceLines, FiveHundredNotesMakeOneInvoice) {
  Fixture f;
  // 500 units at 12.35 with 10 % discount and 20 % tax, chosen so that rounding shows. One unit
  // priced alone, halves rounded up, is 1235 - 124 = 1111 net plus 222 tax, or 1333; 500 of those
  // make 666500. In one piece the line is 555750 net plus 111150 tax, or 666900.
  const Order o = f.confirmed_order({{500'000, 1235, 1000, 2000}});
  std::vector<std::string> notes;
  for (int i = 0; i < 500; ++i) notes.push_back(f.confirmed_note(o, {{0, 1000}}));
  std::sort(notes.begin(), notes.end());
  // Availability has to be on here, because the rounding across the parts is recomputed in that
  // mode alone.
  auto built = build_invoice_lines_from_deliveries(f.db(), notes, true);
  ASSERT_TRUE(built) << code_of(built);
  EXPECT_EQ(built->lines.size(), 500u);
  EXPECT_EQ(built->source["deliveries"].size(), 500u);
  // 500 parts of one order line together cost what 500 units cost in one piece.
  std::int64_t total = 0;
  for (const json& line : built->lines) total += line["total_cents"].get<std::int64_t>();
  // The reference is the same order line priced once at the full 500 units, so the sum is checked
  // against a single rounding.
  auto whole = cumulative_line_amounts(*load_order_line(f.db(), o.lines[0]), 500'000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(total, (*whole)["total_cents"]);
}

TEST(SourceLines, AtMostFiveHundredLinesAcrossNotes) {
  Fixture f;
  std::vector<OrderLineSpec> specs(500, OrderLineSpec{2000, 100, 0, 0});
  const Order o = f.confirmed_order(specs);
  ASSERT_EQ(o.lines.size(), 500u);
  std::vector<std::pair<std::size_t, std::int64_t>> all;
  for (std::size_t i = 0; i < 500; ++i) all.emplace_back(i, 1000);
  const std::string full = f.confirmed_note(o, all);
  const std::string one_more = f.confirmed_note(o, {{0, 1000}});
  auto exactly = build_invoice_lines_from_deliveries(f.db(), {full}, true);
  ASSERT_TRUE(exactly) << code_of(exactly);
  EXPECT_EQ(exactly->lines.size(), 500u);
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {full, one_more}, true)), "INVOICE_LINE_LIMIT");
  // The small note now comes first, so the limit is passed on the last line of the full one. The
  // count runs across notes and does not start again with each.
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {one_more, full}, false)), "INVOICE_LINE_LIMIT");
}

TEST(SourceLines, TheSumOfLineTotalsStaysWithinTheAmountLimit) {
  // Half the limit on each of two lines: exactly the limit is accepted, one cent more is not.
  // Orders are drafted within the limit, so the order lines are written directly here.
  struct Case {
    const char* why;
    std::int64_t second_price;
    const char* code;
  };
  const Case cases[] = {
      {"exactly 10^12 cents", 500'000'000'000, "OK"},
      {"one cent above", 500'000'000'001, "AMOUNT_LIMIT"},
  };
  for (const Case& c : cases) {
    // A new database for each case, so that the prices written in one do not carry over into the
    // next.
    Fixture f;
    const Order o = f.confirmed_order({{1000, 100, 0, 0}, {1000, 100, 0, 0}});
    const std::string note = f.confirmed_note(o, {{0, 1000}, {1, 1000}});
    f.allow_updates("sales_order_lines");
    // One unit without discount or tax, so price, gross, net and total are the same figure and the
    // row stays consistent with itself.
    f.seed("UPDATE sales_order_lines SET price_cents=500000000000,gross_cents=500000000000,net_cents=500000000000,"
           "total_cents=500000000000 WHERE id=?1",
           {o.lines[0]});
    f.seed("UPDATE sales_order_lines SET price_cents=?2,gross_cents=?2,net_cents=?2,total_cents=?2 WHERE id=?1",
           {o.lines[1], c.second_price});
    EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {note}, false)), c.code) << c.why;
    // The limit is checked while the lines are being added up, which both modes do, so the answer
    // has to be the same.
    EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {note}, true)), c.code) << c.why;
  }
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
