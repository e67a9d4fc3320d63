// The cumulative rounding: partial invoices of one order line add up to the cent to the amounts
// of the invoiced quantity priced in one piece, and what each line started from is stored as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/line_amounts.hpp"
#include "delivery_invoices/test_fixture.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// 3.000 units at 12.35, 10 % discount, 20 % VAT. In one piece the discount is 370.5 cents, rounded
// to 371, and half the quantity has a gross of 1852.5, rounded to 1853, so splitting the line in
// two shows the drift at once.
const OrderLineSpec kExampleLine{3000, 1235, 1000, 2000, "Ciment CPJ 45"};

// The order gross, discount, net, tax, total is the one every expected list in these tests is
// written in.
std::vector<std::int64_t> five(const json& amounts) {
  return {amounts["gross_cents"].get<std::int64_t>(), amounts["discount_cents"].get<std::int64_t>(),
          amounts["net_cents"].get<std::int64_t>(), amounts["tax_cents"].get<std::int64_t>(),
          amounts["total_cents"].get<std::int64_t>()};
}

TEST(CumulativeRounding, WorkedExampleTwoInvoicesAddUpToTheWholeAndStoreWhatCameBefore) {
  Fixture f;
  const Order o = f.confirmed_order({kExampleLine});
  const std::string first_note = f.confirmed_note(o, {{0, 1500}});
  const std::string second_note = f.confirmed_note(o, {{0, 1500}});
  // The order of the two calls matters: the second invoice starts from what the first has claimed.
  // Its gross is 3705 − 1853 = 1852 and its discount 371 − 185 = 186, where pricing it alone would
  // give 1853 and 185.
  const Assembled first = f.assemble({first_note});
  const Assembled second = f.assemble({second_note});

  EXPECT_EQ(f.amounts_of(first.invoice_lines[0]), (std::vector<std::int64_t>{1853, 185, 1668, 334, 2002}));
  EXPECT_EQ(f.amounts_of(second.invoice_lines[0]), (std::vector<std::int64_t>{1852, 186, 1666, 333, 1999}));
  // Priced line by line the two would total 4004 cents; in one piece 3.000 cost 4001.
  auto whole = cumulative_line_amounts(*load_order_line(f.db(), o.lines[0]), 3000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(five(*whole), (std::vector<std::int64_t>{3705, 371, 3334, 667, 4001}));

  const json stored =
      f.rows("SELECT invoice_line_id,previous FROM delivery_rounding_allocations WHERE invoice_line_id IN(?1,?2)",
             {first.invoice_lines[0], second.invoice_lines[0]});
  ASSERT_EQ(stored.size(), 2u);
  // The query has no ORDER BY, so each row is recognised by its invoice line and not by its
  // position. The text is compared whole, which also pins the key order and the absence of spaces.
  for (const json& row : stored) {
    if (row["invoice_line_id"] == first.invoice_lines[0]) {
      EXPECT_EQ(row["previous"],
                R"({"discount_cents":0,"gross_cents":0,"net_cents":0,"quantity_milli":0,"tax_cents":0,"total_cents":0})");
    } else {
      EXPECT_EQ(row["previous"],
                R"({"discount_cents":185,"gross_cents":1853,"net_cents":1668,"quantity_milli":1500,"tax_cents":334,"total_cents":2002})");
    }
  }
}

TEST(CumulativeRounding, TwoNotesOfOneOrderLineInOneInvoiceSeeEachOther) {
  Fixture f;
  const Order o = f.confirmed_order({kExampleLine});
  const std::string a = f.confirmed_note(o, {{0, 1500}});
  const std::string b = f.confirmed_note(o, {{0, 1500}});
  // Nothing has been assembled, so the database holds no claim on this order line. The second line
  // can only know of the first through the running totals that recompute_order_line_rounding keeps
  // while it walks the list.
  auto built = build_invoice_lines_from_deliveries(f.db(), {a, b}, true);
  ASSERT_TRUE(built) << code_of(built);
  ASSERT_EQ(built->lines.size(), 2u);
  EXPECT_EQ(five(built->lines[0]), (std::vector<std::int64_t>{1853, 185, 1668, 334, 2002}));
  EXPECT_EQ(five(built->lines[1]), (std::vector<std::int64_t>{1852, 186, 1666, 333, 1999}));
  EXPECT_EQ(built->lines[1]["allocation_previous"]["total_cents"], 2002);
  // The frozen source carries the cumulative amounts, not the line-by-line ones.
  EXPECT_EQ(built->source["lines"], built->lines);
}

// Each share is the step between two cumulative amounts, so the steps must add up to the last one
// whatever the split. For three single thousandths at 12.35 the cumulative gross goes 1, 2, 4
// (from 1.235, 2.47 and 3.705), giving shares of 1, 1 and 2.
TEST(CumulativeRounding, SplitsAlwaysAddUpToTheWhole) {
  struct Case {
    const char* why;
    OrderLineSpec line;
    std::vector<std::int64_t> parts;
    bool one_invoice;  // all notes in one invoice, else one invoice per note
  };
  // The thirds show the drift in the total: alone they cost 360, 361 and 360 cents, 1081 together,
  // against 1080 for the whole unit. Cumulatively the total goes 360, 720, 1080.
  const Case cases[] = {
      {"three invoices of one thousandth each: alone each rounds to 1 cent, together 3 round to 4",
       {3, 1235, 0, 2000}, {1, 1, 1}, false},
      {"thirds of a unit: 333/334/333 round differently alone", {1000, 1000, 1000, 2000}, {333, 334, 333}, false},
      {"the same thirds within one invoice", {1000, 1000, 1000, 2000}, {333, 334, 333}, true},
      {"a zero-rate line: no VAT in any part", {3000, 1235, 1000, 0}, {1000, 1000, 1000}, false},
      {"a 100 % discount: every part nets to zero", {3000, 1235, 10000, 2000}, {1500, 700, 800}, false},
      {"a part left uninvoiced: the invoiced parts still equal their quantity in one piece",
       {5000, 999, 700, 1400}, {1234, 2345}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fixture f;
    const Order o = f.confirmed_order({c.line});
    std::vector<std::string> notes;
    for (auto q : c.parts) notes.push_back(f.confirmed_note(o, {{0, q}}));
    std::vector<std::string> invoice_lines;
    if (c.one_invoice) {
      // Sorted by id, the notes may come in another order than their parts are listed. The sum
      // checked below does not depend on it.
      std::sort(notes.begin(), notes.end());
      invoice_lines = f.assemble(notes).invoice_lines;
    } else {
      for (const auto& n : notes) invoice_lines.push_back(f.assemble({n}).invoice_lines.at(0));
    }
    std::vector<std::int64_t> sum(5, 0);
    for (const auto& id : invoice_lines) {
      auto a = f.amounts_of(id);
      // Stops the test before a[k] could read past the end of a shorter list.
      ASSERT_EQ(a.size(), 5u);
      for (int k = 0; k < 5; ++k) {
        EXPECT_GE(a[k], 0);
        sum[k] += a[k];
      }
    }
    // The comparison is with the invoiced quantity, not the ordered one: the last case invoices
    // 1234 + 2345 = 3579 thousandths out of 5000.
    std::int64_t invoiced = 0;
    for (auto q : c.parts) invoiced += q;
    auto whole = cumulative_line_amounts(*load_order_line(f.db(), o.lines[0]), invoiced);
    ASSERT_TRUE(whole) << code_of(whole);
    EXPECT_EQ(sum, five(*whole));
    EXPECT_EQ(code_of(verify_delivery_rounding(f.db())), "OK");
  }
}

TEST(CumulativeRounding, AllocationRefusesImpossibleStartingPoints) {
  const json order_line{{"item_id", nullptr}, {"description", "Article"}, {"unit", "u"}, {"quantity_milli", 3000},
                        {"price_cents", 1235},  {"discount_bp", 1000},      {"tax_bp", 2000}};
  // A starting point of zeros with a single member replaced, so that each case has one thing wrong
  // with it.
  auto with = [](const char* key, json value) {
    json p = zero_amounts();
    p[key] = std::move(value);
    return p;
  };
  // Chosen so that every difference stays positive and only the closing identity can refuse it. At
  // a cumulative 2.000 the whole is 2470 gross, 247 discount, 2223 net; less this start, 2460 −
  // 247 = 2213 but the net share is 2214.
  json broken = zero_amounts();  // net should be gross − discount
  broken["gross_cents"] = 10;
  broken["net_cents"] = 9;
  broken["quantity_milli"] = 1000;
  struct Case {
    const char* why;
    json previous;
    std::int64_t quantity;
    const char* code;
  };
  // The negative tax needs its own sign check: the share would be 222 − (−1) = 223, a plausible
  // positive amount. The excessive total fails the other way, as 1.000 is worth only 1333 cents.
  const Case cases[] = {
      {"a line of quantity 0 takes nothing", zero_amounts(), 0, "ROUNDING_CONFLICT"},
      {"a negative line quantity", zero_amounts(), -1, "ROUNDING_CONFLICT"},
      {"one thousandth beyond the ordered quantity", zero_amounts(), 3001, "ROUNDING_CONFLICT"},
      {"exactly the ordered quantity", zero_amounts(), 3000, "OK"},
      {"a negative previous amount", with("tax_cents", -1), 1000, "ROUNDING_CONFLICT"},
      {"the smallest 64-bit integer as previous amount", with("gross_cents", std::numeric_limits<std::int64_t>::min()),
       1000, "ROUNDING_CONFLICT"},
      {"a previous quantity that overflows when the line is added",
       with("quantity_milli", std::numeric_limits<std::int64_t>::max()), 1, "ROUNDING_CONFLICT"},
      {"a negative previous quantity", with("quantity_milli", -1), 1000, "ROUNDING_CONFLICT"},
      {"a previous amount as text", with("net_cents", "0"), 1000, "ROUNDING_CONFLICT"},
      {"a previous amount as a floating-point number", with("net_cents", 0.0), 1000, "ROUNDING_CONFLICT"},
      {"a previous amount beyond 64 bits", with("net_cents", std::numeric_limits<std::uint64_t>::max()), 1000,
       "ROUNDING_CONFLICT"},
      {"a previous that breaks net = gross − discount", broken, 1000, "ROUNDING_CONFLICT"},
      {"a previous amount above what the cumulative quantity is worth", with("total_cents", 999999), 1000,
       "ROUNDING_CONFLICT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(allocate_line_amounts(order_line, c.previous, c.quantity)), c.code) << c.why;
  }
  // Zero cumulative quantity is six zeros without pricing, even for a line that would not price.
  auto zero = cumulative_line_amounts(json{{"quantity_milli", 5}}, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, zero_amounts());
}

TEST(CumulativeRounding, ClaimedLinesWorthMoreThanTheWholeRefuseANewLine) {
  // At 0.500 MAD a unit one thousandth alone rounds up to 1 cent, while five thousandths in one
  // piece are worth 3 cents. Four claimed lines priced line by line, as a legacy invoice's are,
  // already hold 4 cents: a fifth line would have to be worth −1.
  Fixture f;
  // No discount and no VAT, so gross, net and total are equal and the update below needs to set
  // only those three to keep each line consistent.
  const Order o = f.confirmed_order({{10, 500, 0, 0, "Vis"}});
  std::vector<std::string> notes;
  for (int i = 0; i < 4; ++i) notes.push_back(f.confirmed_note(o, {{0, 1}}));
  std::sort(notes.begin(), notes.end());
  const Assembled a = f.assemble(notes, false);
  ASSERT_EQ(a.invoice_lines.size(), 4u);
  // Cumulatively the four lines got 1, 0, 1 and 0 cents; the line-by-line amounts are written
  // over them while the batch is still assembled.
  f.allow_updates("commercial_document_lines");
  for (const auto& id : a.invoice_lines) {
    f.seed("UPDATE commercial_document_lines SET gross_cents=1,net_cents=1,total_cents=1 WHERE id=?1", {id});
  }
  f.seed("UPDATE invoice_delivery_batches SET state='reserved',revision=2 WHERE id=?1", {a.batch_id});
  const std::string fifth = f.confirmed_note(o, {{0, 1}});
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {fifth}, true)), "ROUNDING_CONFLICT");
  // Rebuilding never recomputes against today's claims.
  EXPECT_EQ(code_of(build_invoice_lines_from_deliveries(f.db(), {fifth}, false)), "OK");
}

// The check after a release compares what is still claimed with the price of that quantity in one
// piece, and refuses only an excess. Which of two invoices is released therefore decides the
// outcome.
TEST(CumulativeRounding, ReleasingAnEarlierInvoiceLeavesTheLaterOneTooRich) {
  Fixture f;
  const Order o = f.confirmed_order({kExampleLine});
  const Assembled first = f.assemble({f.confirmed_note(o, {{0, 1500}})});
  const Assembled second = f.assemble({f.confirmed_note(o, {{0, 1500}})});
  ASSERT_EQ(code_of(verify_delivery_rounding(f.db())), "OK");
  // The second line took 186 cents of discount against the 185 that 1.500 alone is worth: with
  // the first released, what stays claimed no longer adds up.
  f.release(first);
  // Only the discount is over, 186 against 185. Gross, net, tax and total of the remaining line
  // are all below those of 1.500 priced alone, so a check on the total would have missed it.
  EXPECT_EQ(code_of(verify_delivery_rounding(f.db())), "ROUNDING_CONFLICT");
  // Releasing the later one instead leaves a consistent order line.
  Fixture g;
  const Order p = g.confirmed_order({kExampleLine});
  g.assemble({g.confirmed_note(p, {{0, 1500}})});
  const Assembled later = g.assemble({g.confirmed_note(p, {{0, 1500}})});
  g.release(later);
  // What remains is the first line, whose amounts equal those of 1.500 in one piece; equality
  // passes.
  EXPECT_EQ(code_of(verify_delivery_rounding(g.db())), "OK");
  (void)second;
}

TEST(CumulativeRounding, RebuildTakesTheStoredStartingPointNotTodaysClaims) {
  Fixture f;
  const Order o = f.confirmed_order({kExampleLine});
  const std::string first_note = f.confirmed_note(o, {{0, 1500}});
  const std::string second_note = f.confirmed_note(o, {{0, 1500}});
  const Assembled first = f.assemble({first_note});
  const Assembled second = f.assemble({second_note});
  // After this the only claim left on the order line is the second invoice's own. Starting from
  // that instead of the stored previous would give a gross of 3705 − 1852 = 1853, one cent off the
  // 1852 expected below.
  f.release(first);
  auto rebuilt = rebuild_batch_lines(f.db(), {second_note}, second.invoice_id);
  ASSERT_TRUE(rebuilt) << code_of(rebuilt);
  EXPECT_EQ(five(rebuilt->lines[0]), (std::vector<std::int64_t>{1852, 186, 1666, 333, 1999}));
  EXPECT_EQ(rebuilt->lines[0]["allocation_previous"]["gross_cents"], 1853);
  EXPECT_EQ(rebuilt->source["lines"], rebuilt->lines);
}

TEST(CumulativeRounding, RebuildRefusesStoredRowsThatDoNotCorrespond) {
  struct Case {
    const char* why;
    const char* sql;  // ?1 = the invoice line, run with the line-update trigger out of the way
    const char* code;
  };
  // The codes tell two kinds of damage apart: a previous that allocate_line_amounts cannot work
  // from gives ROUNDING_CONFLICT, while rows that are missing or differ from the recomputed share
  // give INVALID_BACKUP. The first case raises tax and total together, so net + tax = total still
  // holds and only the recomputation can tell.
  const Case cases[] = {
      {"an invoice line one cent off its recomputed allocation",
       "UPDATE commercial_document_lines SET tax_cents=tax_cents+1,total_cents=total_cents+1 WHERE id=?1",
       "INVALID_BACKUP"},
      {"a stored previous with a negative member",
       "UPDATE delivery_rounding_allocations SET previous=json_set(previous,'$.tax_cents',-1) WHERE invoice_line_id=?1",
       "ROUNDING_CONFLICT"},
      {"a stored previous with gross − discount ≠ net",
       "UPDATE delivery_rounding_allocations SET previous=json_set(previous,'$.net_cents',5) WHERE invoice_line_id=?1",
       "ROUNDING_CONFLICT"},
      {"an allocation row missing",
       "DELETE FROM delivery_rounding_allocations WHERE invoice_line_id=?1", "INVALID_BACKUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case damages stored rows, so each gets its own database.
    Fixture f;
    const Order o = f.confirmed_order({kExampleLine});
    const std::string note = f.confirmed_note(o, {{0, 1500}});
    const Assembled a = f.assemble({note});
    f.allow_updates("commercial_document_lines");
    f.allow_updates("delivery_rounding_allocations");
    // Needed for the last case, which deletes the allocation row instead of updating it.
    f.seed("DROP TRIGGER rounding_allocation_delete");
    f.seed(c.sql, {a.invoice_lines[0]});
    EXPECT_EQ(code_of(rebuild_batch_lines(f.db(), {note}, a.invoice_id)), c.code);
  }
}

TEST(CumulativeRounding, BeforeVersionTenNothingIsRecomputed) {
  Fixture f;
  const Order o = f.confirmed_order({kExampleLine});
  f.assemble({f.confirmed_note(o, {{0, 1500}})});
  const std::string second = f.confirmed_note(o, {{0, 1500}});
  // Set only after the first invoice is assembled, so its claim is there to be seen. With the
  // policy in force the second line would get 1852, 186, 1666, 333 and 1999; at version 9 it is
  // priced alone and comes out like the first.
  f.seed("UPDATE product_identity SET schema_version=9");
  auto built = build_invoice_lines_from_deliveries(f.db(), {second}, true);
  ASSERT_TRUE(built) << code_of(built);
  EXPECT_EQ(five(built->lines[0]), (std::vector<std::int64_t>{1853, 185, 1668, 334, 2002}));
  EXPECT_FALSE(built->lines[0].contains("allocation_previous"));
  // The version is tested before the policy table is queried, so the invoice id plays no part in
  // the answer.
  EXPECT_EQ(rounding_policy_applies(f.db(), "anything"), false);
  EXPECT_EQ(code_of(verify_delivery_rounding(f.db())), "OK");
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
