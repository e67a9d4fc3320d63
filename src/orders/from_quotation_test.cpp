// Orders made from accepted quotations, and the order detail that shows where they came from.
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "orders/test_support.hpp"

namespace quillance::orders::testing {
namespace {

// Converts stored quotations through the "orders.from_quotation" operation and checks both the
// answer and the rows left in the database. Each test stores quotations built by one helper, calls
// the operation through another, then reads orders, routes, requests and audit entries back
// directly. A quotation has to be stored before it is converted, and a second one needs line ids
// of its own. The last test follows a converted order into "orders.detail" and compares what two
// sets of permissions show.
const std::string kQuote = "7c3e0d8f-2b4e-4d9a-8f0b-0e2c4a6d8f97";
const std::string kQuoteLine1 = "8d4f1e9a-3c5f-4e0b-9a1c-1f3d5b7e9a08";
const std::string kQuoteLine2 = "9e5a2f0b-4d6a-4f1c-8b2d-2a4e6c8f0b19";
const std::string kQuoteLine3 = "af6b3a1c-5e7b-4a2d-9c3e-3b5f7d9a1c2a";
const std::string kInvoice = "b07c4b2d-6f8c-4b3e-8d4f-4c6a8e0b2d3b";

// GoogleTest builds this fixture anew for every test, so the row counts below start from a fresh
// database state and do not depend on the order of the tests.
struct FromQuotation : ::testing::Test {
  DomainFixture f;
  std::string token;
  FromQuotation() {
    add_basics(f);
    token = f.sign_in_with({"orders.manage", "orders.view", "quotations.view", "quotations.validate"});
  }
  // The line ids are the same on every call, so a test that stores a second quotation replaces
  // them with new ones first. The three lines cover a priced product, a line without a catalogue
  // item, and a service.
  Quote quote(const std::string& id = kQuote) {
    return Quote{.id = id,
                 .lines = {{.id = kQuoteLine1, .item_id = kProduct, .quantity_milli = 2500, .price_cents = 1999,
                            .discount_bp = 500},
                           {.id = kQuoteLine2, .description = "Transport"},
                           {.id = kQuoteLine3, .item_id = kService, .description = "Installation"}}};
  }
  // The default request id is new on each call, which makes every plain convert() a separate
  // request. A test that wants a replay passes the same id twice.
  core::Result<json> convert(const std::string& quotation, const std::string& request = core::new_id()) {
    return f.call("orders.from_quotation", {{"request_id", request}, {"quotation_id", quotation}}, token);
  }
  std::int64_t orders() { return f.count("SELECT count(*) FROM sales_orders"); }
};

TEST_F(FromQuotation, TheOrderIsAnExactCopyWithCatalogueDataOfToday) {
  add_quotation(f, quote());
  // Archived after the quotation was made: still copied, with its current type and reference.
  f.seed("UPDATE catalog_items SET active=0,reference='REF-S1-OLD' WHERE id=?1", {kService});
  auto r = convert(kQuote);
  ASSERT_TRUE(r) << code_of(r);
  const json& order = (*r)["order"];
  EXPECT_EQ((*r)["catalogue_metadata_provenance"], "conversion_time_not_historical");
  EXPECT_EQ(order["source_quote_id"], kQuote);
  EXPECT_EQ(order["date"], "2026-11-20");
  EXPECT_EQ(order["expected_date"], "2026-12-20");
  EXPECT_EQ(order["notes"], "Livraison sous huitaine");
  EXPECT_EQ(order["conditions"], "30 jours");
  EXPECT_EQ(order["client_snapshot"], client_snapshot_of(kClient));
  EXPECT_EQ(order["company_snapshot"], R"({"name":"Quillance SARL"})");
  EXPECT_EQ(order["revision"], 1);
  ASSERT_EQ((*r)["lines"].size(), 3u);
  // Lines keep the quotation's order, and each points back to the line it was copied from.
  EXPECT_EQ((*r)["lines"][0]["source_quote_line_id"], kQuoteLine1);
  EXPECT_EQ((*r)["lines"][0]["reference_snapshot"], "REF-P1");
  // 2500 thousandths at 1999 cents is 4997.5, rounded up to 4998. The 500 bp discount is not taken
  // off this gross amount.
  EXPECT_EQ((*r)["lines"][0]["gross_cents"], 4998);
  // The second line has no item_id, so there is no catalogue row to take a type or reference from.
  EXPECT_EQ((*r)["lines"][1]["item_type"], "descriptive");
  EXPECT_EQ((*r)["lines"][1]["reference_snapshot"], "");
  EXPECT_EQ((*r)["lines"][2]["item_type"], "service");
  EXPECT_EQ((*r)["lines"][2]["reference_snapshot"], "REF-S1-OLD");
  // The route row is what ties the quotation to its order. Later conversions and the conversion
  // state depend on it, so it must name the very order that was returned.
  auto route = f.rows("SELECT route_kind,order_id FROM quotation_routes WHERE quote_id=?1", {kQuote});
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0]["order_id"], order["id"]);
  auto audit = f.rows("SELECT action,context FROM audit_logs ORDER BY rowid DESC LIMIT 1");
  EXPECT_EQ(audit[0]["action"], "ORDER_FROM_QUOTATION");
  // The context is compared as text, so the order of its members and the absence of spaces count
  // too.
  EXPECT_EQ(audit[0]["context"],
            R"({"catalogue_metadata":"conversion_time_not_historical","source_quote_id":")" + kQuote + R"("})");

  // Its header and lines are the quotation's: an update is refused even while it is a draft.
  json args = draft(core::new_id(), json::array({draft_line()}));
  // The id and the current revision, 1, are both right, so the refusal cannot come from an unknown
  // order or a stale revision.
  args["id"] = order["id"];
  args["expected_revision"] = 1;
  EXPECT_EQ(code_of(f.call("orders.update", args, token)), "IMMUTABLE_RECORD");
}

TEST_F(FromQuotation, ASecondConversionAnswersTheSameOrderAndAReplayItsPresentState) {
  add_quotation(f, quote());
  const std::string request = core::new_id();
  auto first = convert(kQuote, request);
  ASSERT_TRUE(first) << code_of(first);
  // Taken after the first conversion, so that the comparison at the end shows that neither the
  // repeat nor the replay adds an audit entry.
  const auto audits = f.audit_count();

  // A new request id for a quotation already converted: no second order is made, but the request
  // is still recorded, hence two rows in sales_requests for one order.
  auto second = convert(kQuote);
  ASSERT_TRUE(second) << code_of(second);
  EXPECT_EQ((*second)["order"]["id"], (*first)["order"]["id"]);
  EXPECT_EQ((*second)["existing_route"], true);
  EXPECT_EQ(f.count("SELECT count(*) FROM sales_requests WHERE operation='orders.from_quotation'"), 2);

  // The first request id again, with the same quotation: the answer is marked as a replay and does
  // not carry the existing_route mark of a new request.
  auto replay = convert(kQuote, request);
  ASSERT_TRUE(replay);
  EXPECT_EQ((*replay)["replayed"], true);
  EXPECT_FALSE(replay->contains("existing_route"));
  // The same request id with another quotation is a conflict. The quotation id is unknown, yet the
  // answer is not NOT_FOUND, so the request is compared first.
  EXPECT_EQ(code_of(convert(core::new_id(), request)), "REQUEST_CONFLICT");
  EXPECT_EQ(orders(), 1);
  EXPECT_EQ(f.audit_count(), audits);
}

TEST_F(FromQuotation, QuotationsThatCannotBecomeOrders) {
  add_quotation(f, quote());
  Quote sent = quote("c18d5c3e-7a9d-4c4f-9e5a-5d7b9f1c3e4c");
  sent.status = "sent";
  for (auto& l : sent.lines) l.id = core::new_id();
  add_quotation(f, sent);
  Quote invoiced = quote("d29e6d4f-8b0e-4d5a-8f6b-6e8c0a2d4f5d");
  for (auto& l : invoiced.lines) l.id = core::new_id();
  add_quotation(f, invoiced);
  add_invoice_from(f, kInvoice, invoiced.id);
  std::string upper = kQuote;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* why;
    std::string quotation;
    const char* code;
  } cases[] = {
      {"a quotation that was only sent", sent.id, "INVALID_TRANSITION"},
      {"an invoice", kInvoice, "INVALID_TRANSITION"},
      {"an unknown id", core::new_id(), "NOT_FOUND"},
      {"ids are found as stored, in lower case", upper, "NOT_FOUND"},
      {"already turned into an invoice", invoiced.id, "QUOTATION_ROUTE_CONFLICT"},
      {"not a UUID", "DEV-2026-0001", "INVALID_INPUT"},
  };
  // An invoice id gives INVALID_TRANSITION here, whereas "quotations.conversion_state" answers
  // NOT_FOUND for one.
  for (const auto& c : cases) EXPECT_EQ(code_of(convert(c.quotation)), c.code) << c.why;
  EXPECT_EQ(orders(), 0);
  // Refused conversions leave no request row, so their request ids are not used up.
  EXPECT_EQ(f.count("SELECT count(*) FROM sales_requests"), 0);

  // Once turned into an order, the quotation can no longer become an invoice.
  ASSERT_TRUE(convert(kQuote));
  // Written straight to the table, past the handlers, to show that the database itself keeps a
  // quotation to one route. Preparing and binding succeed; the refusal comes when the statement
  // runs.
  auto st = f.db().prepare(
      "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by,"
      "source_devis_id) VALUES(?1,'invoice','FAC-X',?2,'{}','{}','2026-11-25',?3,?4)");
  ASSERT_TRUE(st) << st.error().message;
  ASSERT_TRUE(st->bind_all({core::new_id(), kClient, kSeller, kQuote}));
  auto refused = st->step();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("QUOTATION_ROUTE_CONFLICT"), std::string::npos);
}

TEST_F(FromQuotation, ATabInTheQuotationNotesIsRefusedAndTheDataFolderStillOpens) {
  Quote q = quote();
  q.notes = "Palette\tfilmée";
  add_quotation(f, q);
  // The refusal leaves nothing behind: no order, no route and no request.
  EXPECT_EQ(code_of(convert(kQuote)), "INVALID_SOURCE");
  EXPECT_EQ(orders(), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM quotation_routes"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM sales_requests"), 0);

  // A quotation date that names no day and a client snapshot of another client are refused alike.
  Quote bad_date = quote("f4b08f6b-0d2a-4f7c-8b8d-8a0e2c4f6b7f");
  for (auto& l : bad_date.lines) l.id = core::new_id();
  bad_date.date = "2026-02-30";
  bad_date.due_date = "";
  add_quotation(f, bad_date);
  EXPECT_EQ(code_of(convert(bad_date.id)), "INVALID_SOURCE");

  // The path is copied before the state is released, since it lives inside that state. The state
  // goes first so that the folder is opened afresh.
  const std::string dir = f.state->data_dir;
  f.state.reset();
  auto reopened = gateway::open_app_state(dir);
  EXPECT_TRUE(reopened) << code_of(reopened);
}

TEST_F(FromQuotation, DetailHidesTheQuotationFromWhoeverMayNotSeeQuotations) {
  add_quotation(f, quote());
  auto made = convert(kQuote);
  ASSERT_TRUE(made);
  const std::string id = (*made)["order"]["id"];
  auto seen = f.call("orders.detail", {{"id", id}}, token);
  ASSERT_TRUE(seen) << code_of(seen);
  // The expected number is "DEV-" and the first eight characters of the id, here DEV-7c3e0d8f.
  EXPECT_EQ((*seen)["source_quote"], json({{"id", kQuote}, {"number", "DEV-" + kQuote.substr(0, 8)}}));
  EXPECT_EQ((*seen)["lines"][0]["source_quote_line_id"], kQuoteLine1);

  // The id may also be given as a one-element array. This session lacks quotations.view, so the
  // links to the quotation stay in the answer as nulls.
  auto hidden = f.call("orders.detail", json::array({id}), f.sign_in_with({"orders.view"}));
  ASSERT_TRUE(hidden) << code_of(hidden);
  EXPECT_EQ((*hidden)["source_quote"], nullptr);
  EXPECT_EQ((*hidden)["order"]["source_quote_id"], nullptr);
  for (const auto& line : (*hidden)["lines"]) EXPECT_EQ(line["source_quote_line_id"], nullptr);
  EXPECT_EQ((*hidden)["catalogue_metadata_provenance"], "conversion_time_not_historical");

  // A hand-drafted order: no source_quote member for whoever may see quotations, null otherwise.
  auto drafted = f.call("orders.create", draft(core::new_id(), json::array({draft_line()})), token);
  ASSERT_TRUE(drafted);
  const std::string own = (*drafted)["order"]["id"];
  EXPECT_FALSE((*f.call("orders.detail", {{"id", own}}, token)).contains("source_quote"));
  // Without quotations.view, source_quote is null for a hand-drafted order just as for a converted
  // one, so this member does not tell them apart.
  EXPECT_EQ((*f.call("orders.detail", {{"id", own}}, f.sign_in_with({"orders.view"})))["source_quote"], nullptr);

  std::string upper = own;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ids are matched as stored, so the upper-case form is well formed but unknown. A number as id,
  // or an undeclared key, is refused as input instead.
  EXPECT_EQ(code_of(f.call("orders.detail", {{"id", upper}}, token)), "NOT_FOUND");
  EXPECT_EQ(code_of(f.call("orders.detail", {{"id", 5}}, token)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("orders.detail", {{"id", own}, {"x", 1}}, token)), "INVALID_INPUT");
}

}  // namespace
}  // namespace quillance::orders::testing
