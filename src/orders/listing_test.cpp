// The order list and the conversion state of a quotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "core/ids.hpp"
#include "orders/test_support.hpp"

namespace quillance::orders::testing::listing_test {
namespace {

// Runs the order list and the conversion state of quotations against a real database. The list
// tests share a fixture that creates five drafts through "orders.create", then turns three into
// numbered orders by direct updates with triggers off. Results are compared as readable labels,
// which a map filled during creation links to the generated ids. The conversion state test builds
// its own data and asks the same question under several sets of permissions, before and after a
// quotation becomes an order.
const std::string kPercentClient = "5a1c8b6d-0a2c-4b7f-8d6e-8c0a2f4b6d75";

// Runs statements on the fixture's own connection with the schema's triggers switched off, to
// give orders numbers that would take thousands of confirmations to reach.
void without_triggers(DomainFixture& f, const std::function<void()>& body) {
  // SQLite writes the resulting setting here; the checks look at the return codes alone.
  int state = -1;
  ASSERT_EQ(sqlite3_db_config(f.db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &state), SQLITE_OK);
  body();
  // The setting belongs to the connection, which the fixture goes on using, so the triggers must
  // be back on before any later operation runs.
  ASSERT_EQ(sqlite3_db_config(f.db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &state), SQLITE_OK);
}

// Fills the text number together with the year and sequence, because the list shows the first but
// sorts by the other two. The %04d pads without cutting: sequence 1 gives BC-2027-0001 and 10000
// gives BC-2025-10000.
void number(DomainFixture& f, const std::string& id, std::int64_t year, std::int64_t seq) {
  f.seed("UPDATE sales_orders SET status='confirmed',number=printf('BC-%04d-%04d',?2,?3),number_year=?2,number_seq=?3,"
         "confirmed_by='seller',confirmed_at='2027-01-15 10:00:00',revision=2 WHERE id=?1",
         {id, year, seq});
}

struct Listing : ::testing::Test {
  DomainFixture f;
  std::string token;
  std::map<std::string, std::string> ids;  // label → order id

  // The orders are made as drafts first, since the numbering looks their ids up in the map that
  // add() fills. Two share the date 2027-01-06 to give a tie, and two have sequences 9999 and
  // 10000 to tell numeric order from text order.
  Listing() {
    add_basics(f);
    add_client(f, kPercentClient, "Bio 100% Maroc");
    token = f.sign_in_with({"orders.manage", "orders.view"});
    add("draft-atlas", "2027-01-05", kClient, 1000);
    add("bc-2027-1", "2027-01-06", kOtherClient, 3000);
    add("bc-2025-9999", "2025-03-01", kClient, 2000);
    add("bc-2025-10000", "2025-03-02", kOtherClient, 5000);
    add("draft-percent", "2027-01-06", kPercentClient, 4000);
    without_triggers(f, [&] {
      number(f, ids["bc-2027-1"], 2027, 1);
      number(f, ids["bc-2025-9999"], 2025, 9999);
      number(f, ids["bc-2025-10000"], 2025, 10000);
    });
  }
  // One line with a quantity of 1000 thousandths, so the price alone sets the orders apart by
  // total. An ASSERT that fails here leaves this helper, not the constructor that called it.
  void add(const std::string& label, const std::string& date, const std::string& client, std::int64_t price) {
    auto r = f.call("orders.create", draft(core::new_id(), json::array({draft_line("A", 1000, price)}), date, client), token);
    ASSERT_TRUE(r) << code_of(r);
    ids[label] = (*r)["order"]["id"];
  }
  // The labels of the listed rows, in order.
  std::vector<std::string> labels(const json& args) {
    // A failed call is reported with its arguments and gives an empty list, so the caller's
    // comparison can still run.
    auto r = f.call("orders.index", args, token);
    EXPECT_TRUE(r) << args.dump() << ": " << code_of(r);
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& row : (*r)["rows"]) {
      for (const auto& [label, id] : ids) {
        // A row whose id is not in the map adds no label, so an unexpected order shows up only
        // through the length or content of other checks, such as the total.
        if (row["id"] == id) out.push_back(label);
      }
    }
    return out;
  }
  // Drafts of one date tie on the key; the id decides.
  std::vector<std::string> by_id(std::vector<std::string> labels) {
    // New ids differ from run to run, so the expected order of tied rows is worked out here.
    // Comparing the strings byte by byte matches the ascending id order of the SQL.
    std::sort(labels.begin(), labels.end(), [&](const auto& a, const auto& b) { return ids[a] < ids[b]; });
    return labels;
  }
  std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_F(Listing, RowsCarryTheirCustomerAndTotal) {
  // An empty object takes the defaults: page 1, 25 rows, by date ascending. The oldest order is
  // therefore first.
  auto r = f.call("orders.index", json::object(), token);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ((*r)["total"], 5);
  EXPECT_EQ((*r)["page"], 1);
  EXPECT_EQ((*r)["page_size"], 25);
  EXPECT_FALSE(r->contains("pages"));
  const json& first = (*r)["rows"][0];
  EXPECT_EQ(first["id"], ids["bc-2025-9999"]);
  EXPECT_EQ(first["number"], "BC-2025-9999");
  EXPECT_EQ(first["date"], "2025-03-01");
  EXPECT_EQ(first["status"], "confirmed");
  EXPECT_EQ(first["customer"], "Atlas Négoce");
  // The price was 2000 cents for a quantity of one. The list shows the sum of the stored line
  // totals, 2400, not the price.
  EXPECT_EQ(first["total_cents"], 2400);
}

TEST_F(Listing, SortsWithTheIdAsTieBreak) {
  const auto same_day = by_id({"bc-2027-1", "draft-percent"});
  EXPECT_EQ(labels(json::object()), concat({"bc-2025-9999", "bc-2025-10000", "draft-atlas"}, same_day));
  // Only the sort key is reversed. The tied pair keeps its ascending id order, which is why
  // same_day is used unchanged in both directions.
  EXPECT_EQ(labels({{"descending", true}}), concat(same_day, {"draft-atlas", "bc-2025-10000", "bc-2025-9999"}));
  // By year and sequence, not as text; drafts first ascending and last descending.
  const auto drafts = by_id({"draft-atlas", "draft-percent"});
  // As text, BC-2025-10000 would come before BC-2025-9999. Drafts have a null year and sequence,
  // which SQLite places first when ascending.
  EXPECT_EQ(labels({{"sort", "number"}}), concat(drafts, {"bc-2025-9999", "bc-2025-10000", "bc-2027-1"}));
  EXPECT_EQ(labels({{"sort", "number"}, {"descending", true}}),
            concat({"bc-2027-1", "bc-2025-10000", "bc-2025-9999"}, drafts));
  // The totals rise with the prices given in the fixture, from 1000 to 5000, and have no ties.
  EXPECT_EQ(labels({{"sort", "total_cents"}}),
            (std::vector<std::string>{"draft-atlas", "bc-2025-9999", "bc-2027-1", "draft-percent", "bc-2025-10000"}));
  EXPECT_EQ(labels({{"sort", "customer"}, {"descending", true}}),
            concat(by_id({"bc-2027-1", "bc-2025-10000"}),
                   concat({"draft-percent"}, by_id({"draft-atlas", "bc-2025-9999"}))));
  // Statuses sort as plain text, so "confirmed" comes before "draft".
  EXPECT_EQ(labels({{"sort", "status"}}),
            concat(by_id({"bc-2027-1", "bc-2025-9999", "bc-2025-10000"}), drafts));
}

TEST_F(Listing, FiltersAndSearch) {
  // Cases without a sort expect date order. The search ignores case and looks in the number and
  // the client name; it seeks a plain substring, so "%" finds the one client with that character
  // rather than every row. Spaces are trimmed to an empty search, which leaves just the status
  // filter. In the array form the values go by position, and the nulls leave the dates open.
  struct Case {
    const char* why;
    json args;
    std::vector<std::string> expected;
  } cases[] = {
      {"numbers of one year, in lower case", {{"search", "bc-2025"}}, {"bc-2025-9999", "bc-2025-10000"}},
      {"part of a client name, drafts included", {{"search", "atlas"}, {"sort", "number"}}, {"draft-atlas", "bc-2025-9999"}},
      {"a percent sign is a plain character", {{"search", "%"}}, {"draft-percent"}},
      {"spaces match everything", {{"search", "   "}, {"sort", "number"}, {"status", "draft"}},
       by_id({"draft-atlas", "draft-percent"})},
      {"one status", {{"status", "confirmed"}, {"sort", "number"}}, {"bc-2025-9999", "bc-2025-10000", "bc-2027-1"}},
      {"one client", {{"client_id", kClient}}, {"bc-2025-9999", "draft-atlas"}},
      {"one day, both bounds inclusive", {{"date_from", "2025-03-02"}, {"date_to", "2025-03-02"}}, {"bc-2025-10000"}},
      {"the array form", json::array({1, 25, "", "draft", kClient, nullptr, nullptr}), {"draft-atlas"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(c.args), c.expected) << c.why;
}

TEST_F(Listing, PagesAndRefusals) {
  // By number the two drafts fill page 1, so page 2 starts at offset 2 with BC-2025-9999.
  auto page = f.call("orders.index", {{"page", 2}, {"page_size", 2}, {"sort", "number"}}, token);
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["total"], 5);
  ASSERT_EQ((*page)["rows"].size(), 2u);
  EXPECT_EQ((*page)["rows"][0]["id"], ids["bc-2025-9999"]);
  // The highest page allowed. With 25 rows a page the offset is 24,999,975, far past the five
  // orders, yet the total is still given.
  auto far = f.call("orders.index", {{"page", 1000000}}, token);
  ASSERT_TRUE(far);
  EXPECT_TRUE((*far)["rows"].empty());
  EXPECT_EQ((*far)["total"], 5);
  // A search counts its matches with its page, and still when the page is past them.
  for (std::int64_t n : {1, 2}) {
    // One row a page, but the total is 2: the count is taken over all matches before the limit
    // cuts the page.
    auto searched = f.call("orders.index", {{"search", "bc-2025"}, {"page", n}, {"page_size", 1}}, token);
    ASSERT_TRUE(searched);
    EXPECT_EQ((*searched)["total"], 2);
    EXPECT_EQ((*searched)["rows"].size(), 1u);
  }
  // Offset 2 is past both matches, so no row carries the count and a separate count statement
  // supplies it.
  auto past = f.call("orders.index", {{"search", "bc-2025"}, {"page", 3}, {"page_size", 1}}, token);
  ASSERT_TRUE(past);
  EXPECT_TRUE((*past)["rows"].empty());
  EXPECT_EQ((*past)["total"], 2);

  // Each case breaks one rule and leaves the other arguments at their defaults. The search length
  // is measured in bytes before trimming, so 201 spaces are refused although they would trim to
  // nothing. An impossible day has its own code, INVALID_DATE, while two valid dates in the wrong
  // order give INVALID_INPUT.
  struct Case {
    const char* why;
    json args;
    const char* code;
  } cases[] = {
      {"page 0", {{"page", 0}}, "INVALID_INPUT"},
      {"page past a million", {{"page", 1000001}}, "INVALID_INPUT"},
      {"page size 0", {{"page_size", 0}}, "INVALID_INPUT"},
      {"page size 101", {{"page_size", 101}}, "INVALID_INPUT"},
      {"a page as text", {{"page", "2"}}, "INVALID_INPUT"},
      {"a search of 201 bytes, even of spaces", {{"search", std::string(201, ' ')}}, "INVALID_INPUT"},
      {"cancelled is no status of the list", {{"status", "cancelled"}}, "INVALID_INPUT"},
      {"an unknown sort", {{"sort", "client"}}, "INVALID_INPUT"},
      {"a client id that is no UUID", {{"client_id", "C-1"}}, "INVALID_INPUT"},
      {"a date that is no day", {{"date_to", "2027-02-30"}}, "INVALID_DATE"},
      {"dates the wrong way round", {{"date_from", "2027-01-02"}, {"date_to", "2027-01-01"}}, "INVALID_INPUT"},
      {"an undeclared key", {{"client", kClient}}, "INVALID_INPUT"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(f.call("orders.index", c.args, token)), c.code) << c.why;
  // Permission to manage orders does not include permission to list them. With no token at all the
  // answer is UNAUTHORIZED instead.
  EXPECT_EQ(code_of(f.call("orders.index", json::object(), f.sign_in_with({"orders.manage"}))), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("orders.index", json::object())), "UNAUTHORIZED");
}

const std::string kQuote = "7c3e0d8f-2b4e-4d9a-8f0b-0e2c4a6d8f97";
const std::string kInvoice = "b07c4b2d-6f8c-4b3e-8d4f-4c6a8e0b2d3b";

TEST(ConversionState, RouteDestinationAndEligibility) {
  DomainFixture f;
  add_basics(f);
  add_quotation(f, Quote{.id = kQuote, .lines = {{.id = core::new_id()}}});
  const std::string draft_quote = core::new_id();
  add_quotation(f, Quote{.id = draft_quote, .status = "draft", .lines = {{.id = core::new_id()}}});
  const std::string invoiced = core::new_id();
  add_quotation(f, Quote{.id = invoiced, .lines = {{.id = core::new_id()}}});
  // Gives this quotation an invoice route, so that the other kind of destination can be checked
  // without an invoicing operation.
  add_invoice_from(f, kInvoice, invoiced);

  const std::string all = f.sign_in_with(
      {"quotations.view", "quotations.validate", "orders.manage", "orders.view", "invoices.manage", "invoices.view"});
  // Holds both manage permissions but not quotations.validate, so a false answer can only come
  // from the missing validation right.
  const std::string no_validate = f.sign_in_with({"quotations.view", "orders.manage", "invoices.manage"});
  const std::string viewer = f.sign_in_with({"quotations.view"});
  auto state = [&](const std::string& id, const std::string& token) {
    auto r = f.call("quotations.conversion_state", {{"quotation_id", id}}, token);
    EXPECT_TRUE(r) << code_of(r);
    // After a failed call this gives a null value; the failure has already been recorded by then.
    return r ? *r : json();
  };
  // The whole object is compared, so a missing or additional member fails as well as a wrong
  // value.
  EXPECT_EQ(state(kQuote, all), json::parse(R"({"status":"accepted","route":null,"destination":null,
                                                "eligible_order":true,"eligible_invoice":true})"));
  EXPECT_EQ(state(kQuote, no_validate)["eligible_order"], false);
  EXPECT_EQ(state(kQuote, no_validate)["eligible_invoice"], false);
  // A draft has no route either, so its status is what makes it ineligible here.
  EXPECT_EQ(state(draft_quote, all)["eligible_order"], false);
  EXPECT_EQ(state(draft_quote, all)["route"], nullptr);
  EXPECT_EQ(state(invoiced, all)["destination"], json({{"kind", "invoice"}, {"id", kInvoice}}));
  // A route closes both ways out, whatever permissions the session holds.
  EXPECT_EQ(state(invoiced, all)["eligible_order"], false);
  // The destination needs the view permission of its own kind, invoices.view here and orders.view
  // for an order.
  EXPECT_EQ(state(invoiced, viewer)["destination"], nullptr);

  auto order = f.call("orders.from_quotation", {{"request_id", core::new_id()}, {"quotation_id", kQuote}}, all);
  ASSERT_TRUE(order) << code_of(order);
  const json converted = state(kQuote, all);
  EXPECT_EQ(converted["route"], "order");
  EXPECT_EQ(converted["destination"], json({{"kind", "order"}, {"id", (*order)["order"]["id"]}}));
  EXPECT_EQ(converted["eligible_invoice"], false);
  const json unseen = state(kQuote, viewer);
  // The viewer still learns that the quotation became an order; just the link to that order is
  // withheld.
  EXPECT_EQ(unseen["route"], "order");
  EXPECT_EQ(unseen["destination"], nullptr);

  std::string upper = kQuote;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(code_of(f.call("quotations.conversion_state", {{"quotation_id", upper}}, all)), "NOT_FOUND");
  // An invoice exists under this id, but the kind is checked, so it is answered like an unknown
  // quotation.
  EXPECT_EQ(code_of(f.call("quotations.conversion_state", {{"quotation_id", kInvoice}}, all)), "NOT_FOUND");
  EXPECT_EQ(code_of(f.call("quotations.conversion_state", {{"quotation_id", "DEV-1"}}, all)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("quotations.conversion_state", {{"id", kQuote}}, all)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("quotations.conversion_state", {{"quotation_id", kQuote}}, f.sign_in_with({"orders.view"}))),
            "FORBIDDEN");
}

}  // namespace
}  // namespace quillance::orders::testing::listing_test
