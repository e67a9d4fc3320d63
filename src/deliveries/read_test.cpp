// The read side: a note's detail and the actions it offers, the deliverable orders, the list.
#include <gtest/gtest.h>

#include "deliveries/test_fixture.hpp"

namespace quillance::deliveries::testing {
namespace {

// Exercises the three read calls of deliveries against a fixture database: a note's detail, the
// orders it can be drawn from, and the paged list. Each test builds its own fixture, writes orders
// and notes through its helpers, then compares the JSON replies or the refusal codes. Creation
// order matters, because numbers such as BL-2027-0001 are given out as notes are confirmed and
// later expectations rely on them. This helper serves the detail tests: it records a refusal with
// EXPECT, as a function that returns a value can't use ASSERT, and then hands back an empty
// object.
json detail(DeliveryFixture& f, const std::string& id, const std::string& token) {
  auto r = f.call("deliveries.detail", {{"id", id}}, token);
  EXPECT_TRUE(r) << code_of(r);
  return r ? *r : json::object();
}

// The same note is read twice, first with the view permission alone and then as admin, so that a
// difference between the replies comes from permissions and not from the data.
TEST(DeliveryDetail, WhatAUserSeesDependsOnTheirPermissions) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  const std::string note = f.confirmed_note(order, {{0, 1000}});
  const std::string viewer = f.sign_in_with({"deliveries.view"});

  // Compared as a whole object, so an extra or missing flag fails too. With only deliveries.view
  // even source_link is false, although the source order itself is still described.
  const json plain = detail(f, note, viewer);
  EXPECT_FALSE(plain.contains("invoice_association")) << "absent, not null";
  EXPECT_FALSE(plain.contains("reversal_history"));
  EXPECT_EQ(plain["eligibility"], (json{{"edit", false},
                                        {"cancel", false},
                                        {"confirm", false},
                                        {"reverse", false},
                                        {"close_remaining", false},
                                        {"source_link", false}}));
  EXPECT_EQ(plain["source"],
            (json{{"id", order.id}, {"number", order.number}, {"status", "confirmed"}, {"revision", 2}}));
  EXPECT_EQ(plain["delivery"]["number"], "BL-2027-0001");
  ASSERT_EQ(plain["lines"].size(), 1u);
  EXPECT_EQ(plain["lines"][0]["description"], "Line 0");
  // 5000 ordered less the 1000 on the confirmed note leaves 4000.
  EXPECT_EQ(plain["quantities"][0]["remaining_milli"], 4000);

  // For the admin the two restricted keys are present even when there is nothing to tell: an
  // unclaimed state with a null invoice, and an empty history array.
  const json full = detail(f, note, f.admin);
  EXPECT_EQ(full["invoice_association"], (json{{"state", "unclaimed"}, {"invoice", nullptr}}));
  EXPECT_EQ(full["reversal_history"], json::array());
  EXPECT_EQ(full["eligibility"]["reverse"], true);
  EXPECT_EQ(full["eligibility"]["close_remaining"], true);
  EXPECT_EQ(full["eligibility"]["source_link"], true);

  // Revision 2 is the one a note has once confirmed. The reversal has to succeed before the second
  // read, which expects one history entry and a reverse flag that has gone back to false.
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(note, 2, "Returned"), f.admin));
  const json after = detail(f, note, f.admin);
  ASSERT_EQ(after["reversal_history"].size(), 1u);
  EXPECT_EQ(after["reversal_history"][0]["reason"], "Returned");
  EXPECT_EQ(after["eligibility"]["reverse"], false);

  // A well-formed id that matches no note is NOT_FOUND, while a malformed one is refused as input.
  // The last call passes the id by position in an array instead of by key.
  EXPECT_EQ(code_of(f.call("deliveries.detail", {{"id", core::new_id()}}, f.admin)), "NOT_FOUND");
  EXPECT_EQ(code_of(f.call("deliveries.detail", {{"id", "x"}}, f.admin)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("deliveries.detail", {{"id", note}, {"language", "fr"}}, f.admin)), "INVALID_INPUT");
  EXPECT_TRUE(f.call("deliveries.detail", json::array({note}), f.admin));
}

// Here the user stays admin, so the flags change only with the state of the note and the
// quantities of its order.
TEST(DeliveryDetail, FlagsFollowTheNoteAndItsOrder) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  // A draft that fitted when it was written; another note took the quantity since.
  const std::string stale = f.create_draft(order, {{0, 3000}});
  const std::string fresh = f.create_draft(order, {{0, 2000}});
  // Confirming 3000 of 5000 leaves 2000. The stale draft asks for 3000 and can't be confirmed, yet
  // may still be edited or cancelled; the fresh one asks for exactly 2000 and still fits.
  f.confirmed_note(order, {{0, 3000}});
  const json stale_detail = detail(f, stale, f.admin);
  EXPECT_EQ(stale_detail["eligibility"]["confirm"], false);
  EXPECT_EQ(stale_detail["eligibility"]["edit"], true);
  EXPECT_EQ(stale_detail["eligibility"]["cancel"], true);
  EXPECT_EQ(detail(f, fresh, f.admin)["eligibility"]["confirm"], true);

  // Once the order is closed, its draft can only be cancelled.
  ASSERT_TRUE(f.call("orders.close_remaining", DeliveryFixture::reason_args(order.id, 2), f.admin));
  // The order was closed at revision 2, so confirming a note against it had not moved its
  // revision. The fresh draft, confirmable a moment ago, now keeps only cancel and the link to its
  // order.
  const json closed = detail(f, fresh, f.admin);
  EXPECT_EQ(closed["eligibility"], (json{{"edit", false},
                                         {"cancel", true},
                                         {"confirm", false},
                                         {"reverse", false},
                                         {"close_remaining", false},
                                         {"source_link", true}}));

  // Nothing delivered yet, or nothing left: nothing to close.
  const auto untouched = f.confirmed_order({1000});
  // A draft delivers nothing, so this order has 1000 remaining but 0 delivered. The next case is
  // the opposite, 1000 delivered and 0 remaining; closing needs both amounts above zero.
  EXPECT_EQ(detail(f, f.create_draft(untouched, {{0, 1000}}), f.admin)["eligibility"]["close_remaining"], false);
  const auto done = f.confirmed_order({1000});
  EXPECT_EQ(detail(f, f.confirmed_note(done, {{0, 1000}}), f.admin)["eligibility"]["close_remaining"], false);
}

// Counts verification runs through the memo in the fixture's state. The reads must stay in this
// order, since each expected count builds on the previous ones.
TEST(DeliveryDetail, TheVerificationDecidesReverseAndIsNotRepeatedOnAnUnchangedDatabase) {
  DeliveryFixture f;
  const auto order = f.confirmed_order({5000});
  const std::string note = f.confirmed_note(order, {{0, 1000}});
  const std::string draft = f.create_draft(order, {{0, 1000}});

  // Taken as a baseline after the setup writes, so runs they may have caused don't disturb the
  // counts below.
  const auto runs = f.state->verification_memo.runs;
  EXPECT_EQ(detail(f, draft, f.admin)["eligibility"]["reverse"], false);
  EXPECT_EQ(f.state->verification_memo.runs, runs) << "only a confirmed note asks for the verification";
  // The first read of the confirmed note runs the verification; the second finds the database
  // unchanged and reuses the result, so two reads add one run.
  EXPECT_EQ(detail(f, note, f.admin)["eligibility"]["reverse"], true);
  EXPECT_EQ(detail(f, note, f.admin)["eligibility"]["reverse"], true);
  EXPECT_EQ(f.state->verification_memo.runs, runs + 1);

  // A database that fails its verification: the detail still answers, without reverse, and the
  // reversal itself is refused.
  f.seed("UPDATE settings SET value=json_set(value,'$.currency','EUR') WHERE key='commercial'");
  // The seeded write changed the database, so the remembered success no longer counts and a second
  // run takes place, giving runs + 2.
  const json damaged = detail(f, note, f.admin);
  EXPECT_EQ(damaged["eligibility"]["reverse"], false);
  EXPECT_EQ(f.state->verification_memo.runs, runs + 2);
  EXPECT_EQ(code_of(f.call("deliveries.reverse", DeliveryFixture::reason_args(note, 2), f.admin)),
            "UNSUPPORTED_INVOICE_INTEGRATION");
}

// Covers both uses of one call: without an order it pages through the orders that can still be
// delivered, with one it returns that order's lines.
TEST(DeliverySources, DeliverableOrdersAndTheLinesOfOne) {
  DeliveryFixture f;
  const auto older = f.confirmed_order({1000}, "2027-01-05", "Atlas Matériaux");
  const auto newer = f.confirmed_order({1000, 2000}, "2027-01-12", "Bouchaib & Fils");
  // Fully delivered by the note below, it must stay out of the list, as must the draft order. Both
  // have later dates than the two expected rows, so they would come first if let in.
  const auto delivered = f.confirmed_order({1000}, "2027-01-13");
  f.confirmed_note(delivered, {{0, 1000}});
  const auto draft = f.draft_order({1000}, "2027-01-14");
  const std::string token = f.sign_in_with({"deliveries.view", "orders.view"});

  auto page = f.call("deliveries.sources", json::object(), token);
  ASSERT_TRUE(page) << code_of(page);
  // Newest order date first, the reverse of the default order of the note list.
  EXPECT_EQ(*page, (json{{"rows",
                          {{{"id", newer.id}, {"number", newer.number}, {"customer", "Bouchaib & Fils"}},
                           {{"id", older.id}, {"number", older.number}, {"customer", "Atlas Matériaux"}}}},
                         {"total", 2},
                         {"page", 1}}));
  struct Search {
    json args;
    std::int64_t total;
  };
  // The total counts matches over all pages. A null order_id still means the list, and two spaces
  // are searched for as they stand: they match nothing, rather than being taken as no search,
  // which would give 2.
  const Search searches[] = {
      {{{"search", "bc-2027-0002"}}, 1},  // lower case finds the upper-case number
      {{{"search", "bouchaib"}}, 1},
      {{{"order_id", nullptr}, {"search", "2027"}}, 2},
      {{{"search", "  "}}, 0},
      {{{"search", "Atlas"}, {"page", 2}}, 1},  // a page past the end keeps the total
      {json::array({nullptr, "atlas"}), 1},
  };
  for (const auto& s : searches) {
    auto r = f.call("deliveries.sources", s.args, token);
    ASSERT_TRUE(r) << code_of(r) << s.args.dump();
    EXPECT_EQ((*r)["total"], s.total) << s.args.dump();
  }

  // Naming an order changes the shape of the reply from rows and a total to one order with its
  // eligibility and lines.
  auto one = f.call("deliveries.sources", {{"order_id", newer.id}}, token);
  ASSERT_TRUE(one) << code_of(one);
  EXPECT_EQ((*one)["eligible"], true);
  EXPECT_EQ((*one)["order"]["number"], newer.number);
  ASSERT_EQ((*one)["lines"].size(), 2u);
  // Nothing is delivered or closed on this line, so remaining equals ordered: 2000 - 0 - 0. Both
  // id keys hold the order line's id.
  EXPECT_EQ((*one)["lines"][1], (json{{"id", newer.lines[1]},
                                      {"order_line_id", newer.lines[1]},
                                      {"description", "Line 1"},
                                      {"unit", "u"},
                                      {"item_type", "descriptive"},
                                      {"ordered_milli", 2000},
                                      {"delivered_milli", 0},
                                      {"closed_milli", 0},
                                      {"remaining_milli", 2000}}));
  // An order that exists but can't be delivered is answered with eligible false, not refused;
  // NOT_FOUND is kept for an id that matches no order.
  for (const auto* o : {&delivered, &draft}) {
    auto r = f.call("deliveries.sources", {{"order_id", o->id}}, token);
    ASSERT_TRUE(r) << code_of(r);
    EXPECT_EQ((*r)["eligible"], false);
  }

  struct Refused {
    json args;
    const char* code;
  };
  // Null is accepted for order_id but not for search, and an empty array is refused although an
  // empty object lists the first page.
  const Refused refused[] = {
      {{{"page", 0}}, "INVALID_INPUT"},
      {{{"page", 1000001}}, "INVALID_INPUT"},
      // The search's limit holds even when an order is named and the search not used.
      {{{"order_id", newer.id}, {"search", std::string(201, 's')}}, "INVALID_INPUT"},
      {{{"search", nullptr}}, "INVALID_INPUT"},
      {{{"order_id", "x"}}, "INVALID_INPUT"},
      {{{"order_id", core::new_id()}}, "NOT_FOUND"},
      {json::array(), "INVALID_INPUT"},
      {{{"orientation", "portrait"}}, "INVALID_INPUT"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(code_of(f.call("deliveries.sources", r.args, token)), r.code) << r.args.dump().substr(0, 100);
  }
}

// The three notes are created in a different order from their dates, so sorting by date can't pass
// by accident.
TEST(DeliveryListing, PagesFiltersSearchesAndSorts) {
  DeliveryFixture f;
  const auto atlas = f.confirmed_order({100000}, "2027-01-05", "Atlas Matériaux");
  const auto other = f.confirmed_order({100000}, "2027-01-06", "Bouchaib & Fils");
  const std::string a1 = f.confirmed_note(atlas, {{0, 1000}}, "2027-01-09");
  const std::string a2 = f.create_draft(atlas, {{0, 1000}}, "2027-01-07");
  const std::string b1 = f.confirmed_note(other, {{0, 1000}}, "2027-01-08");

  // Keeps the ids in reply order, so each comparison checks the sorting as well as the filter.
  auto ids = [&](const json& args) {
    std::vector<std::string> out;
    auto r = f.call("deliveries.index", args, f.admin);
    EXPECT_TRUE(r) << code_of(r) << args.dump();
    if (r) {
      for (const auto& row : (*r)["rows"]) out.push_back(row["id"]);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(json::object()), (V{a2, b1, a1})) << "oldest date first";
  EXPECT_EQ(ids({{"sort", "date"}, {"descending", true}}), (V{a1, b1, a2}));
  EXPECT_EQ(ids({{"status", "confirmed"}}), (V{b1, a1}));
  EXPECT_EQ(ids({{"status", nullptr}, {"order_id", atlas.id}}), (V{a2, a1}));
  EXPECT_EQ(ids({{"search", "bl-2027-0002"}}), (V{b1}));
  EXPECT_EQ(ids({{"search", atlas.number}}), (V{a2, a1})) << "an order's number finds all its notes";
  EXPECT_EQ(ids({{"search", "bouchaib"}}), (V{b1}));
  // Only the two confirmed notes carry the recipient; the draft is not found by it.
  EXPECT_EQ(ids({{"search", "karim"}}), (V{b1, a1})) << "the recipient";
  EXPECT_EQ(ids({{"order_id", core::new_id()}}), V{});
  // By position: page 2, one row a page, no order, confirmed only. The confirmed notes by date are
  // b1, a1, so the second page holds a1.
  EXPECT_EQ(ids(json::array({2, 1, nullptr, "confirmed"})), (V{a1}));

  // Three notes at two a page leave one on page 2, the latest by date.
  auto page = f.call("deliveries.index", {{"page", 2}, {"page_size", 2}}, f.admin);
  ASSERT_TRUE(page) << code_of(page);
  EXPECT_EQ((*page)["total"], 3);
  EXPECT_EQ((*page)["page"], 2);
  EXPECT_EQ((*page)["page_size"], 2);
  ASSERT_EQ((*page)["rows"].size(), 1u);
  EXPECT_EQ((*page)["rows"][0], (json{{"id", a1},
                                      {"order_id", atlas.id},
                                      {"number", "BL-2027-0001"},
                                      {"date", "2027-01-09"},
                                      {"status", "confirmed"},
                                      {"revision", 2},
                                      {"recipient_name", "Karim Alaoui"},
                                      {"order_number", atlas.number},
                                      {"customer", "Atlas Matériaux"}}));

  // A number sorts by year and sequence: BL-2027-10000 after BL-2027-9999, the draft first.
  f.seed("BEGIN");
  // Two numbers are used so far. The loop runs for i from 2 to 9998, 9997 steps of one, and takes
  // the sequence from 2 to 9999.
  for (int i = 2; i < 9999; ++i) {
    f.seed("UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='delivery' AND year=2027");
  }
  f.seed(
      "UPDATE delivery_notes SET status='confirmed',revision=2,number='BL-2027-9999',number_year=2027,"
      "number_seq=9999,recipient_name='X',received_date='2027-01-15',confirmed_by='seller',"
      "confirmed_at=CURRENT_TIMESTAMP WHERE id=?1",
      {a2});
  f.seed("COMMIT");
  // Confirmed through the normal call, so it takes the next number, 10000. As text that would sort
  // before 9999, since "1" precedes "9"; the expected order holds only if the numeric parts are
  // compared.
  const std::string big = f.confirmed_note(other, {{0, 1000}});
  const std::string draft = f.create_draft(other, {{0, 1000}});
  EXPECT_EQ(ids({{"sort", "number"}}), (V{draft, a1, b1, a2, big}));
  EXPECT_EQ(ids({{"sort", "number"}, {"descending", true}}), (V{big, a2, b1, a1, draft}));

  struct Refused {
    json args;
    const char* why;
  };
  // Each case breaks one rule, and the reason is printed if the call is let through.
  const Refused refused[] = {
      {{{"status", "DRAFT"}}, "statuses are exact"},
      {{{"sort", "customer"}}, "only date, number and status sort notes"},
      {{{"page", 0}}, "page range"},
      {{{"page", 1000001}}, "page range"},
      {{{"page", 2.5}}, "page is an integer"},
      {{{"page_size", 0}}, "page size range"},
      {{{"page_size", 101}}, "page size range"},
      {{{"search", std::string(201, 's')}}, "search limit"},
      {{{"search", nullptr}}, "search is a text"},
      {{{"descending", nullptr}}, "descending is a boolean"},
      {{{"order_id", "x"}}, "order id is a UUID"},
      {{{"client_id", atlas.id}}, "no undeclared key"},
      {json::array({2, 10}), "the first four elements are required"},
      {json("all"), "a record"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(code_of(f.call("deliveries.index", r.args, f.admin)), "INVALID_INPUT") << r.why;
  }
  // The limits themselves are allowed: 100 rows and 200 characters pass where 101 and 201 were
  // refused. A search that finds nothing is still a success.
  EXPECT_TRUE(f.call("deliveries.index", {{"page_size", 100}, {"search", std::string(200, 's')}}, f.admin));
}

}  // namespace
}  // namespace quillance::deliveries::testing
