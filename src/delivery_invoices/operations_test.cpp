// The seven operations of invoicing from delivery notes through the gateway: the whole path of a
// clerk from the invoiceable notes to a validated invoice, the refusals of the argument records,
// sessions and permissions, and the action path's conflicts.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "delivery_invoices/test_operations.hpp"
#include "recovery/ledger.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// Gives ids in capitals, to show that case does not matter in them. The cast to unsigned char is
// needed because toupper is undefined for negative values, which a plain char may hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keeps the order of the rows, so a caller comparing sets must sort both sides. Each row must hold
// the key as a text.
std::vector<std::string> ids_of(const json& rows, const char* key = "id") {
  std::vector<std::string> out;
  for (const json& r : rows) out.push_back(r[key].get<std::string>());
  return out;
}

// An order of two lines delivered in two notes, and a note of another order.
struct TwoOrders : ::testing::Test {
  OpsFixture f;
  Order order, other;
  std::string a, b, elsewhere;

  TwoOrders() {
    order = f.confirmed_order({{3000, 1235, 1000, 2000, "Ciment CPJ 45"}, {2000, 45000, 0, 1400, "Transport"}});
    other = f.confirmed_order({{1000, 5000, 0, 2000, "Sable"}});
    a = f.confirmed_note(order, {{0, 1500}});
    b = f.confirmed_note(order, {{0, 1500}, {1, 2000}});
    elsewhere = f.confirmed_note(other, {{0, 1000}});
  }
  // Without arguments both filters are absent, so the notes of both orders are listed.
  json sources(json args = json::object()) { return f.call_ok("delivery_invoices.sources", std::move(args)); }
};

// One invoice goes through its whole life here, and each step relies on the revision the one
// before it left: 2 after creation, 3 after release, 4 after re-acquisition, 5 after validation. A
// step added in between shifts every expected revision below it.
TEST_F(TwoOrders, FromTheInvoiceableNotesToAValidatedInvoice) {
  // The invoiceable notes of one order, whatever case its id is written in.
  json listed = sources({{"order_id", upper(order.id)}});
  std::vector<std::string> ids = ids_of(listed);
  // The listing is ordered by date, number and id, none of which is the order of a and b here, so
  // both sides are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  // Without the order filter the note of the other order joins the two: a, b and elsewhere.
  EXPECT_EQ(sources().size(), 3u);

  // The preview writes nothing and says what the creation will store.
  const std::int64_t audits = f.audit_count();
  json preview = f.call_ok("delivery_invoices.preview", {{"delivery_ids", {b, a}}, {"date", "2027-01-20"}});
  ASSERT_TRUE(preview.is_object());
  EXPECT_EQ(preview["reservation_created"], false);
  EXPECT_EQ(preview["order_id"], order.id);
  // A fatal assertion, because the comparison with the created lines further down indexes this
  // array up to 2.
  ASSERT_EQ(preview["lines"].size(), 3u);
  std::int64_t sum = 0;
  for (const json& l : preview["lines"]) sum += l["total_cents"].get<std::int64_t>();
  // The invoice total is the plain sum of the line totals, so rounding happens in the lines and
  // nothing is rounded again on top.
  EXPECT_EQ(preview["total_cents"], sum);
  // Asking twice must give the same answer to the last member, which a generated id or a clock
  // value in the reply would break.
  EXPECT_EQ(f.call_ok("delivery_invoices.preview", {{"delivery_ids", {b, a}}, {"date", "2027-01-20"}}), preview);
  EXPECT_EQ(f.audit_count(), audits);
  EXPECT_EQ(f.count("SELECT count(*) FROM invoice_delivery_batches"), 0);

  // The creation stores the previewed lines and claims both notes.
  const std::string request = core::new_id();
  // The ids go in as a, b while the preview had b, a. The lines are compared by index below, so
  // this also shows that their order does not follow the order of the request.
  json created = f.call_ok("delivery_invoices.create", f.create_args({a, b}, request));
  ASSERT_TRUE(created.is_object());
  const std::string invoice = created["batch"]["invoice_id"];
  // A first execution leaves the member out instead of setting it to false, so a reader must test
  // for its presence.
  EXPECT_FALSE(created.contains("replayed"));
  EXPECT_EQ(created["batch"]["state"], "reserved");
  // A new reservation is already at revision 2, which is why the first action on it expects 2 and
  // not 1.
  EXPECT_EQ(created["batch"]["revision"], 2);
  EXPECT_EQ(created["document"]["status"], "draft");
  ASSERT_EQ(created["lines"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    for (const char* key : {"gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents"}) {
      EXPECT_EQ(created["lines"][i][key], preview["lines"][i][key]) << key << " of line " << i;
    }
  }
  EXPECT_EQ(created["totals"]["total_cents"], sum);
  EXPECT_EQ(f.count("SELECT count(*) FROM active_delivery_claims WHERE invoice_id=?1", {invoice}), 2);
  json audit = f.rows("SELECT context FROM audit_logs WHERE action='DELIVERY_INVOICE_RESERVED' AND entity_id=?1",
                      {invoice});
  ASSERT_EQ(audit.size(), 1u);
  // The context is parsed before it is compared, so the order of its keys and its spacing do not
  // matter, but an extra or missing key fails.
  EXPECT_EQ(json::parse(audit[0]["context"].get<std::string>()),
            (json{{"batch_id", created["batch"]["id"]}, {"request_id", request}}));
  EXPECT_EQ(sources().size(), 1u) << "claimed notes are no longer offered";

  // The same request with the ids in another order and case is the same request.
  json again = f.call_ok("delivery_invoices.create", f.create_args({upper(b), a}, upper(request)));
  EXPECT_EQ(again["replayed"], true);
  EXPECT_EQ(again["batch"]["invoice_id"], invoice);
  // The replay answers with the first invoice and adds no second batch.
  EXPECT_EQ(f.count("SELECT count(*) FROM invoice_delivery_batches"), 1);
  // The same request id for other notes is refused.
  EXPECT_EQ(f.code("delivery_invoices.create", f.create_args({elsewhere}, request)), "REQUEST_CONFLICT");

  // A claimed note cannot be reversed.
  EXPECT_EQ(code_of(f.call("deliveries.reverse",
                           {{"request_id", core::new_id()}, {"id", a}, {"expected_revision", 2}, {"reason", "Retour"}},
                           f.admin_token)),
            "DELIVERY_CLAIMED");

  // Release: the notes are free again, the reason is kept.
  const std::string release = core::new_id();
  // The spaces around the reason are there on purpose: the stored reason, the audit record and the
  // replay below all hold the trimmed text.
  json released = f.call_ok("delivery_invoices.release", f.action_args(invoice, 2, " Erreur de client ", release));
  EXPECT_EQ(released["batch"]["state"], "released");
  EXPECT_EQ(released["batch"]["revision"], 3);
  EXPECT_EQ(released["batch"]["reason"], "Erreur de client");
  EXPECT_EQ(f.count("SELECT count(*) FROM active_delivery_claims"), 0);
  EXPECT_EQ(sources().size(), 3u);
  audit = f.rows("SELECT context FROM audit_logs WHERE action='DELIVERY_INVOICE_RELEASED' AND entity_id=?1", {invoice});
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(json::parse(audit[0]["context"].get<std::string>()),
            (json{{"reason", "Erreur de client"}, {"request_id", release}}));
  // The replay still names revision 2 although the batch is now at 3, and it gives the reason
  // without its spaces. It succeeds because a known request is recognised before the revision is
  // compared, and because the reason is compared after trimming.
  json replayed = f.call_ok("delivery_invoices.release", f.action_args(invoice, 2, "Erreur de client", release));
  EXPECT_EQ(replayed["replayed"], true);
  EXPECT_EQ(replayed["batch"]["revision"], 3);
  // These refusals fix the order of the checks. The batch is released at revision 3: expecting 2
  // fails on the revision before the state is considered, while expecting 3 passes that check and
  // then fails because a released batch can be neither released again nor validated.
  EXPECT_EQ(f.code("delivery_invoices.release", f.action_args(invoice, 2, "Encore")), "REVISION_CONFLICT");
  EXPECT_EQ(f.code("delivery_invoices.release", f.action_args(invoice, 3, "Encore")), "INVALID_TRANSITION");
  EXPECT_EQ(f.code("delivery_invoices.validate", f.action_args(invoice, 3)), "INVALID_TRANSITION");

  // Re-acquisition: the notes are claimed again, the batch holds the new (empty) reason.
  json reacquired = f.call_ok("delivery_invoices.reacquire", f.action_args(invoice, 3));
  // Both claims come back together with the state, and the reason of the release is replaced, not
  // kept beside the new one.
  EXPECT_EQ(reacquired["batch"]["state"], "reserved");
  EXPECT_EQ(reacquired["batch"]["revision"], 4);
  EXPECT_EQ(reacquired["batch"]["reason"], "");
  EXPECT_EQ(f.count("SELECT count(*) FROM active_delivery_claims WHERE invoice_id=?1", {invoice}), 2);
  // The revision is current here, so the refusal comes from the state alone: only a released batch
  // can be re-acquired.
  EXPECT_EQ(f.code("delivery_invoices.reacquire", f.action_args(invoice, 4)), "INVALID_TRANSITION");

  // Validation: final, with its request record, two audit records and the validation row.
  const std::string validation = core::new_id();
  json validated = f.call_ok("delivery_invoices.validate", f.action_args(invoice, 4, "", validation));
  ASSERT_TRUE(validated.is_object());
  EXPECT_EQ(validated["document"]["status"], "validated");
  EXPECT_EQ(validated["batch"]["state"], "validated");
  EXPECT_EQ(validated["batch"]["revision"], 5);
  // The validation row keeps the revision it started from, 4, while the batch itself moves on to
  // 5.
  EXPECT_EQ(validated["validation"]["from_revision"], 4);
  EXPECT_EQ(validated["validation"]["request_id"], validation);
  // The row and the document must carry the same time; a separate clock reading for each could
  // differ by a second.
  EXPECT_EQ(validated["validation"]["validated_at"], validated["document"]["validated_at"]);
  EXPECT_EQ(f.count("SELECT count(*) FROM financial_requests WHERE request_id=?1 AND "
                    "operation='delivery_invoices.validate' AND entity_id=?2",
                    {validation, invoice}),
            1);
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE entity_id=?1 AND action IN('INVOICE_VALIDATED',"
                    "'DELIVERY_INVOICE_VALIDATED') AND json_extract(context,'$.request_id')=?2",
                    {invoice, validation}),
            2);
  // The batch is now validated at revision 5, yet the same request expecting 4 is answered as a
  // replay and adds no second validation row.
  json validated_again = f.call_ok("delivery_invoices.validate", f.action_args(invoice, 4, "", validation));
  EXPECT_EQ(validated_again["replayed"], true);
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_invoice_validations"), 1);
  EXPECT_EQ(f.code("delivery_invoices.detail", {{"invoice_id", invoice}}), "OK");

  // The ledger holds the validation, prepared then completed, with the invoice's notes as its
  // one new commitment; the replay above added nothing to it.
  auto ledger = recovery::open_ledger(f.state->data_dir);
  ASSERT_TRUE(ledger) << ledger.error().code;
  auto chain = recovery::verify_ledger_chain(*ledger);
  ASSERT_TRUE(chain) << chain.error().code;
  int prepared = 0, completed = 0;
  // Stays empty until the prepared event of this invoice is found, then links it to its
  // completion.
  std::string operation;
  for (const recovery::ChainEntry& entry : *chain) {
    const recovery::Event& e = entry.event;
    // Other financial events may stand in the same chain, so only one whose single financial entry
    // is this invoice is counted.
    if (e.stage == "financial_prepared" && e.financial.size() == 1 && e.financial[0].id == invoice) {
      ++prepared;
      operation = e.operation;
      EXPECT_EQ(e.financial[0].kind, "invoice");
      EXPECT_EQ(e.version, 3u);
      ASSERT_EQ(e.commitments.size(), 1u);
      EXPECT_EQ(e.commitments[0].invoice_id, invoice);
      EXPECT_EQ(e.commitments[0].source_digest, validated["batch"]["source_digest"]);
      // The ledger gives the pairs in order of note id. The ids are generated, so a may sort after
      // b and the expected pairs have to be sorted too.
      std::vector<std::pair<std::string, std::string>> notes = {{a, invoice}, {b, invoice}};
      std::sort(notes.begin(), notes.end());
      EXPECT_EQ(e.commitments[0].deliveries, notes);
    }
    // A completion counts only after its preparation has been seen, since the name is empty before
    // that. One that came first in the chain would leave the count at 0 and fail the test.
    if (e.stage == "financial_completed" && !operation.empty() && e.operation == operation) ++completed;
  }
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(completed, 1);

  // Four request records, replayed from the stored rows alone, and the file verifies at start.
  EXPECT_EQ(f.count("SELECT count(*) FROM financial_requests WHERE entity_id=?1", {invoice}), 4);
  EXPECT_EQ(code_of(check_delivery_invoice_ledger(f.db())), "OK");
  EXPECT_EQ(f.reopen_code(), "OK");
}

// Re-acquisition is all or nothing: one note that is held elsewhere or reversed refuses the whole
// batch, even when its other notes are free.
TEST_F(TwoOrders, ANoteHeldByAnotherBatchIsNotReacquired) {
  const std::string first = f.create({a, b});
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(f.code("delivery_invoices.create", f.create_args({b})), "DELIVERY_UNAVAILABLE");
  f.call_ok("delivery_invoices.release", f.action_args(first, 2, "Erreur"));
  const std::string second = f.create({b});
  ASSERT_FALSE(second.empty());
  // Note a is free at this point; b alone, held by the second batch, causes the refusal.
  EXPECT_EQ(f.code("delivery_invoices.reacquire", f.action_args(first, 3)), "DELIVERY_UNAVAILABLE");
  f.call_ok("delivery_invoices.release", f.action_args(second, 2, "Erreur"));
  // Revision 3 is accepted again because the refused attempt did not advance the batch. This
  // success moves it to 4, and the release that follows to 5.
  json back = f.call_ok("delivery_invoices.reacquire", f.action_args(first, 3, "Client confirmé"));
  EXPECT_EQ(back["batch"]["state"], "reserved");
  EXPECT_EQ(back["batch"]["reason"], "Client confirmé");
  // A released note may be reversed; its old batch can then never take it again.
  f.call_ok("delivery_invoices.release", f.action_args(first, 4, "Retour"));
  f.reverse_note(a);
  // Now b is free and a is the obstacle, because a reversal cannot be undone by releasing or
  // claiming.
  EXPECT_EQ(f.code("delivery_invoices.reacquire", f.action_args(first, 5)), "DELIVERY_UNAVAILABLE");
  EXPECT_EQ(code_of(check_delivery_invoice_ledger(f.db())), "OK");
}

TEST_F(TwoOrders, ArgumentRecordsAreReadStrictly) {
  // This claims a and leaves b free, so b serves as the valid note in the cases below and a as the
  // one already taken.
  const std::string invoice = f.create({a});
  ASSERT_FALSE(invoice.empty());
  // Complete for a preview, which takes no request id, and for the same reason incomplete for a
  // creation.
  const json good_create = {{"delivery_ids", {b}}, {"date", "2027-01-20"}};
  // Takes its base by value, so each case changes a copy and the shared record stays valid for the
  // next one.
  auto with = [](json base, const char* key, json value) {
    base[key] = std::move(value);
    return base;
  };
  struct Case {
    const char* why;
    const char* operation;
    json args;
    const char* code;
  };
  // The cases share one fixture, so those expected to succeed are reads and previews, which leave
  // b free and the batch at revision 2. An accepted action here would change the answers of the
  // cases after it. The fraction 2.0 equals the current revision and is still refused, because a
  // revision must be a JSON integer. The stale case expects 3 while the batch is at 2, so a
  // revision ahead of the batch conflicts just as one behind it does.
  const Case cases[] = {
      {"a name none of the seven", "delivery_invoices.list", json::object(), "UNKNOWN_OPERATION"},
      {"sources with every filter left out", "delivery_invoices.sources", json::object(), "OK"},
      {"sources given as the array of its fields", "delivery_invoices.sources", json::array({nullptr, nullptr}), "OK"},
      {"sources with an invoice", "delivery_invoices.sources", {{"invoice_id", invoice}}, "INVALID_INPUT"},
      {"sources with an order that is no UUID", "delivery_invoices.sources", {{"order_id", "BC-1"}}, "INVALID_INPUT"},
      {"sources with a key it does not know", "delivery_invoices.sources", {{"page", 1}}, "INVALID_INPUT"},
      {"sources with more values than fields", "delivery_invoices.sources", json::array({nullptr, nullptr, nullptr}),
       "INVALID_INPUT"},
      {"sources from a text", "delivery_invoices.sources", "x", "INVALID_INPUT"},
      {"detail without an invoice", "delivery_invoices.detail", json::object(), "INVALID_INPUT"},
      {"detail with an order as well", "delivery_invoices.detail", {{"invoice_id", invoice}, {"order_id", order.id}},
       "INVALID_INPUT"},
      {"detail of an invoice id in braces", "delivery_invoices.detail", {{"invoice_id", "{" + invoice + "}"}}, "OK"},
      {"detail of a plain invoice id", "delivery_invoices.detail", {{"invoice_id", core::new_id()}}, "NOT_FOUND"},
      {"preview with a request id", "delivery_invoices.preview", with(good_create, "request_id", core::new_id()),
       "INVALID_INPUT"},
      {"preview as an array, defaults left off", "delivery_invoices.preview",
       json::array({nullptr, json::array({b}), "2027-01-20"}), "OK"},
      {"preview as an array without its date", "delivery_invoices.preview", json::array({nullptr, json::array({b})}),
       "INVALID_INPUT"},
      {"notes set to null", "delivery_invoices.preview", with(good_create, "notes", nullptr), "INVALID_INPUT"},
      {"a delivery id that is a number", "delivery_invoices.preview", with(good_create, "delivery_ids", {1}),
       "INVALID_INPUT"},
      {"no delivery note", "delivery_invoices.preview", with(good_create, "delivery_ids", json::array()),
       "INVALID_INPUT"},
      {"one note twice, in two cases", "delivery_invoices.preview", with(good_create, "delivery_ids", {b, upper(b)}),
       "INVALID_INPUT"},
      {"the thirtieth of February", "delivery_invoices.preview", with(good_create, "date", "2027-02-30"),
       "INVALID_DATE"},
      {"due a day before the date", "delivery_invoices.preview", with(good_create, "due_date", "2027-01-19"),
       "INVALID_DUE_DATE"},
      {"due on the date", "delivery_invoices.preview", with(good_create, "due_date", "2027-01-20"), "OK"},
      {"notes with a tab", "delivery_invoices.preview", with(good_create, "notes", "a\tb"), "INVALID_INPUT"},
      {"a note already claimed", "delivery_invoices.preview", with(good_create, "delivery_ids", {a}),
       "DELIVERY_UNAVAILABLE"},
      {"notes of two orders", "delivery_invoices.preview", with(good_create, "delivery_ids", {b, elsewhere}),
       "CROSS_ORDER_DELIVERY"},
      {"a creation without request id", "delivery_invoices.create", good_create, "INVALID_INPUT"},
      {"a release without reason", "delivery_invoices.release", f.action_args(invoice, 2), "INVALID_INPUT"},
      {"a release with a blank reason", "delivery_invoices.release", f.action_args(invoice, 2, " \n "),
       "INVALID_INPUT"},
      {"a reason with a tab", "delivery_invoices.release", f.action_args(invoice, 2, "a\tb"), "INVALID_INPUT"},
      {"a reason of 2001 bytes", "delivery_invoices.release", f.action_args(invoice, 2, std::string(2001, 'x')),
       "INVALID_INPUT"},
      {"a validation with a reason", "delivery_invoices.validate", f.action_args(invoice, 2, "Bon"), "INVALID_INPUT"},
      {"revision 0", "delivery_invoices.release", f.action_args(invoice, 0, "x"), "INVALID_INPUT"},
      {"revision -1", "delivery_invoices.release", f.action_args(invoice, -1, "x"), "INVALID_INPUT"},
      {"the last revision, which can never be left",
       "delivery_invoices.release", f.action_args(invoice, std::numeric_limits<std::int64_t>::max(), "x"),
       "INVALID_INPUT"},
      {"a revision beyond 64 bits", "delivery_invoices.release",
       with(f.action_args(invoice, 2, "x"), "expected_revision", std::numeric_limits<std::uint64_t>::max()),
       "INVALID_INPUT"},
      {"a revision as a fraction", "delivery_invoices.release", with(f.action_args(invoice, 2, "x"),
                                                                     "expected_revision", 2.0),
       "INVALID_INPUT"},
      {"an invoice made without notes", "delivery_invoices.release", f.action_args(core::new_id(), 2, "x"),
       "NOT_FOUND"},
      {"a stale revision", "delivery_invoices.release", f.action_args(invoice, 3, "x"), "REVISION_CONFLICT"},
  };
  // Failures here are not fatal, so one run reports every wrong case, each with its description.
  for (const Case& c : cases) {
    EXPECT_EQ(f.code(c.operation, c.args), c.code) << c.why;
  }
  // None of the refusals changed the batch.
  EXPECT_EQ(f.count("SELECT revision FROM invoice_delivery_batches WHERE invoice_id=?1", {invoice}), 2);
}

TEST_F(TwoOrders, SessionsAndPermissionsComeBeforeTheArguments) {
  const std::string invoice = f.create({a});
  // Enough to create, release and read, but without invoices.validate.
  const std::vector<std::string> everything_but_validate = {"deliveries.invoice", "deliveries.view",
                                                            "invoices.manage", "invoices.view"};
  const std::string clerk = f.sign_in_with(everything_but_validate);
  // Reading needs both deliveries.view and invoices.view, so this user is one permission short.
  const std::string viewer = f.sign_in_with({"deliveries.view"});
  struct Case {
    const char* why;
    const char* operation;
    json args;
    std::string token;
    const char* code;
  };
  // The expected order is name, session, permission, arguments, and each case is also wrong in a
  // later respect where it can be. A bare text is INVALID_INPUT for a permitted user, so FORBIDDEN
  // for it shows that permissions come first. The release stands last because it is the one case
  // that changes the batch, and it needs the revision 2 left by the creation.
  const Case cases[] = {
      {"an unknown name before any session check", "delivery_invoices.list", json::object(), "no-session",
       "UNKNOWN_OPERATION"},
      {"no live session", "delivery_invoices.sources", json::object(), "no-session", "UNAUTHORIZED"},
      {"a role without invoices.view, whatever the arguments", "delivery_invoices.sources", "unreadable", viewer,
       "FORBIDDEN"},
      {"validation needs invoices.validate, checked before the arguments", "delivery_invoices.validate",
       "unreadable", clerk, "FORBIDDEN"},
      {"the same user may release", "delivery_invoices.release", f.action_args(invoice, 2, "Erreur"), clerk, "OK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.code(c.operation, c.args, c.token), c.code) << c.why;
  }
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
