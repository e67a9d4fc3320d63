// Invoice validation, payments, reversals and the lists that read money: through the gateway on a
// real data folder.
#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"
#include "commercial/handlers.hpp"

namespace quillance::commercial {
namespace {

using testing::DocumentsFixture;
using testing::code_of;
using testing::line_json;

// Checks the money operations by calling them by name as a signed-in user, then reading the tables
// behind them to confirm what was stored, audited or left alone. The fixture builds the usual
// path: save a draft, validate it, pay it, read its balance. Validation has to come before
// payment, since a payment looks for a validated invoice. Tests that touch the database build
// their own fixture, so rows and counts are not shared between them. The last test needs no
// database and hands rows built in memory straight to the filter.
struct MoneyFixture : DocumentsFixture {
  // A draft of one unit at 1,000.00 without tax: 100,000 cents.
  std::string draft_invoice(std::int64_t cents = 100000, const std::string& date = "2025-03-14") {
    // Quantity is counted in thousandths, so 1000 is one unit. With the last two arguments at zero
    // the invoice total equals cents, and tests can compare balances with the amount they passed.
    return save_id(draft("invoice", date, json::array({line_json("Service", 1000, cents, 0, 0)})));
  }
  std::string validated_invoice(std::int64_t cents = 100000) {
    const std::string id = draft_invoice(cents);
    auto r = call("invoices.validate", {{"id", id}}, admin);
    // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and cannot be
    // used in a function that returns a string. The id is returned even after a failed validation,
    // so later checks in the test may fail as a consequence.
    EXPECT_TRUE(r) << code_of(r);
    return id;
  }
  core::Result<json> pay_op(const std::string& invoice, std::int64_t cents, json extra = json::object()) {
    json args = {{"invoice_id", invoice}, {"date", "2025-03-20"}, {"amount_cents", cents}, {"method", "cash"}};
    // Keys in extra replace the defaults, so a test can change the method, the date or even the
    // amount, or add a request_id. The default date, 2025-03-20, falls after the default invoice
    // date of 2025-03-14 and so passes the date check.
    args.update(extra);
    return call("payments.record", args, admin);
  }
  std::int64_t balance(const std::string& invoice) {
    // Read from invoice_balances directly, so the check does not rely on what an operation
    // replies.
    return rows("SELECT balance_cents FROM invoice_balances WHERE id=?1", {invoice})[0]["balance_cents"];
  }
};

TEST(InvoiceValidation, ValidatesOnceWithFreshSnapshotsAndAudit) {
  MoneyFixture f;
  const std::string id = f.draft_invoice();
  // The draft already holds a snapshot with the old name. Renaming the client afterwards makes
  // that copy stale, so finding the new name later proves that validation took a fresh one.
  f.seed("UPDATE clients SET name='Renamed' WHERE id='c1'", {});
  auto r = f.call("invoices.validate", {{"id", id}}, f.admin);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ((*r)["document"]["status"], "validated");
  // The reply is the detail the user would read right after.
  EXPECT_EQ(*r, *f.call("documents.detail", {{"id", id}}, f.admin));
  EXPECT_EQ(f.rows("SELECT json_extract(client_snapshot,'$.name') n FROM commercial_documents WHERE id=?1", {id})[0]["n"],
            "Renamed");
  const auto number = f.rows("SELECT number FROM commercial_documents WHERE id=?1", {id})[0]["number"];
  const auto audit = f.rows("SELECT context FROM audit_logs WHERE action='INVOICE_VALIDATED' AND entity_id=?1", {id});
  ASSERT_EQ(audit.size(), 1u);
  // The audited number comes from the row as read before the status update, so its equality with
  // the stored number also shows that validation did not renumber the invoice.
  EXPECT_EQ(json::parse(audit[0]["context"].get<std::string>())["number"], number);

  // Not idempotent: a repeat is a transition that no longer exists, and writes nothing.
  const auto audits = f.audit_count();
  // The write looks for the invoice with status 'draft'. After the first validation that query
  // finds no row, which gives this code.
  EXPECT_EQ(code_of(f.call("invoices.validate", {{"id", id}}, f.admin)), "INVALID_TRANSITION");
  EXPECT_EQ(f.audit_count(), audits);
}

TEST(InvoiceValidation, RefusalsLeaveTheDraftAsItWas) {
  MoneyFixture f;
  // A draft without lines: the schema refuses it and the snapshot refresh is rolled back.
  const std::string empty = f.draft_invoice();
  f.seed("DELETE FROM commercial_document_lines WHERE document_id=?1", {empty});
  f.seed("UPDATE clients SET name='Renamed' WHERE id='c1'", {});
  EXPECT_EQ(code_of(f.call("invoices.validate", {{"id", empty}}, f.admin)), "EMPTY_DOCUMENT");
  // Validation updates the snapshots first and the status second. Only the second update is
  // refused, so the old client name shows that the first one was undone with it.
  EXPECT_EQ(f.rows("SELECT json_extract(client_snapshot,'$.name') n,status FROM commercial_documents WHERE id=?1",
                   {empty})[0],
            (json{{"n", "Client One"}, {"status", "draft"}}));
  // A quotation and an unknown id are not drafts of an invoice.
  const std::string quote = f.quotation_in("draft");
  EXPECT_EQ(code_of(f.call("invoices.validate", {{"id", quote}}, f.admin)), "INVALID_TRANSITION");
  EXPECT_EQ(code_of(f.call("invoices.validate", {{"id", "nope"}}, f.admin)), "INVALID_TRANSITION");
  EXPECT_EQ(code_of(f.call("invoices.validate", {{"id", 5}}, f.admin)), "INVALID_INPUT");
  // The permission is the validation's own.
  const std::string clerk = f.sign_in_with({"invoices.manage", "invoices.view"});
  // This draft has no lines and answers EMPTY_DOCUMENT to the admin. Getting FORBIDDEN instead
  // shows that the permission is checked before the invoice is examined, and that managing and
  // viewing invoices do not include validating them.
  EXPECT_EQ(code_of(f.call("invoices.validate", {{"id", empty}}, clerk)), "FORBIDDEN");
}

// The whole money path of one invoice: paid in two parts, an overpayment refused, a reversal
// reopening the balance, a replay recording nothing, and the refusals of a bad method and a bad
// request id.
TEST(Payments, ScenarioOfOneInvoice) {
  MoneyFixture f;
  const std::string inv = f.validated_invoice(100000);
  // The request_id lets this payment be replayed further down; the second payment carries none.
  auto first = f.pay_op(inv, 60000, {{"request_id", "pay-1"}});
  ASSERT_TRUE(first) << code_of(first);
  auto second = f.pay_op(inv, 40000);
  ASSERT_TRUE(second) << code_of(second);
  EXPECT_EQ(f.balance(inv), 0);
  // 60,000 and 40,000 have used up the 100,000 cents, so even one more cent is refused.
  EXPECT_EQ(code_of(f.pay_op(inv, 1)), "OVERPAYMENT");

  ASSERT_TRUE(f.call("payments.reverse", {{"payment_id", (*second)["id"]}, {"reason", "Chèque rejeté"}}, f.admin));
  EXPECT_EQ(f.balance(inv), 40000);
  // The first reversal named the payment with "payment_id", this one with "id": both keys are
  // accepted, and the refusal shows that they reach the same payment.
  EXPECT_EQ(code_of(f.call("payments.reverse", {{"id", (*second)["id"]}, {"reason", "again"}}, f.admin)),
            "PAYMENT_ALREADY_REVERSED");

  // The replay answers the first payment although the invoice changed since, and writes nothing.
  const auto payments = f.count("SELECT count(*) FROM payments");
  const auto audits = f.audit_count();
  // Only 40,000 cents are open now, so a 60,000 payment treated as new would be an overpayment.
  // Success therefore means that the stored answer was returned without running the write again.
  auto replay = f.pay_op(inv, 60000, {{"request_id", "pay-1"}});
  ASSERT_TRUE(replay) << code_of(replay);
  EXPECT_EQ(*replay, (json{{"id", (*first)["id"]}, {"replayed", true}}));
  // The same request_id with an amount one cent higher is a different request, so it is refused
  // rather than answered with the first payment.
  EXPECT_EQ(code_of(f.pay_op(inv, 60001, {{"request_id", "pay-1"}})), "REQUEST_CONFLICT");

  f.seed("UPDATE payment_methods SET active=0 WHERE code='cheque'", {});
  // An inactive method and an unknown one get the same code, because the lookup asks for a row
  // with this code and active=1.
  EXPECT_EQ(code_of(f.pay_op(inv, 100, {{"method", "cheque"}})), "INVALID_REFERENCE");
  EXPECT_EQ(code_of(f.pay_op(inv, 100, {{"method", "bitcoin"}})), "INVALID_REFERENCE");
  EXPECT_EQ(code_of(f.pay_op(inv, 100, {{"request_id", 7}})), "INVALID_INPUT");
  // Both counts were taken after the reversal, so they cover the replay, the conflict and the
  // three refusals above together.
  EXPECT_EQ(f.count("SELECT count(*) FROM payments"), payments);
  EXPECT_EQ(f.audit_count(), audits);

  // The reopened balance can be paid again.
  EXPECT_TRUE(f.pay_op(inv, 40000));
  // Three payments now exist for this invoice, 60,000, 40,000 and 40,000, of which one is
  // reversed: 100,000 cents count and nothing is left.
  EXPECT_EQ(f.balance(inv), 0);
}

TEST(Payments, ArgumentsAndDates) {
  MoneyFixture f;
  const std::string inv = f.validated_invoice(5000);
  struct Case {
    json amount;
    const char* code;  // empty: passes the argument checks and is recorded
    const char* why;
  };
  // The order matters for the last two rows. 5001 has to be tried while the full 5000 is still
  // open, to be exactly one cent too much; 5000 comes last because it is recorded and settles the
  // invoice.
  const Case cases[] = {
      {0, "INVALID_INPUT", "nothing paid is no payment"},
      {1000000000001LL, "INVALID_INPUT", "above the largest amount"},
      {150.5, "INVALID_INPUT", "cents have no fraction"},
      {1.0, "INVALID_INPUT", "a number written with a point is not an integer"},
      {"15000", "INVALID_INPUT", "a text is not an amount"},
      {-1, "INVALID_INPUT", "negative"},
      {json(std::numeric_limits<std::int64_t>::min()), "INVALID_INPUT", "the smallest int64 must not wrap"},
      {5001, "OVERPAYMENT", "one cent above the balance"},
      {5000, "", "exactly the balance"},
  };
  for (const auto& c : cases) {
    auto r = f.pay_op(inv, 0, {{"amount_cents", c.amount}});
    // A success is turned into an empty text, so one comparison serves both the refused rows and
    // the accepted one.
    EXPECT_EQ(r ? std::string() : code_of(r), c.code) << c.why;
  }
  // The first invoice is settled by the table above, so the date checks need one that is still
  // open.
  const std::string other = f.validated_invoice(5000);
  // The invoice is dated 2025-03-14. Dates are compared as year-month-day text, whose order is the
  // calendar order, and only an earlier day is refused: the same day passes below.
  EXPECT_EQ(code_of(f.pay_op(other, 10, {{"date", "2025-03-13"}})), "INVALID_DATE");
  EXPECT_EQ(code_of(f.pay_op(other, 10, {{"date", "2025-02-30"}})), "INVALID_DATE");
  EXPECT_TRUE(f.pay_op(other, 10, {{"date", "2025-03-14"}}));
  // A draft is not payable, whatever the balance.
  EXPECT_EQ(code_of(f.pay_op(f.draft_invoice(), 10)), "STORAGE_ERROR");
  // The row keeps the trimmed reference; the audit keeps it as it was sent.
  auto p = f.pay_op(other, 10, {{"reference", "  CHQ 42 "}});
  ASSERT_TRUE(p);
  EXPECT_EQ(f.rows("SELECT reference FROM payments WHERE id=?1", {(*p)["id"].get<std::string>()})[0]["reference"], "CHQ 42");
  const auto ctx = f.rows("SELECT context FROM audit_logs WHERE action='PAYMENT_RECORDED' AND entity_id=?1", {(*p)["id"].get<std::string>()});
  EXPECT_EQ(json::parse(ctx[0]["context"].get<std::string>())["reference"], "  CHQ 42 ");
  // A reason made only of spaces counts as missing, and the refusal comes before the write starts.
  EXPECT_EQ(code_of(f.call("payments.reverse", {{"id", (*p)["id"]}, {"reason", "   "}}, f.admin)), "INVALID_INPUT");
}

TEST(Payments, ListsAndPermissions) {
  MoneyFixture f;
  const std::string settled = f.validated_invoice(1000);
  const std::string open = f.validated_invoice(1000);
  f.draft_invoice();
  ASSERT_TRUE(f.pay_op(settled, 1000, {{"reference", "VIR-ABC"}}));
  auto one = f.pay_op(open, 999);
  ASSERT_TRUE(one);
  // Without this reversal only 1 cent would be open, and the second payment of 999 would be an
  // overpayment.
  ASSERT_TRUE(f.call("payments.reverse", {{"id", (*one)["id"]}, {"reason", "erreur"}}, f.admin));
  ASSERT_TRUE(f.pay_op(open, 999));

  // Only validated invoices with something left to pay.
  auto payable = f.call("payments.invoices", json::object(), f.admin);
  ASSERT_TRUE(payable);
  ASSERT_EQ(payable->size(), 1u);
  EXPECT_EQ((*payable)[0]["id"], open);
  EXPECT_EQ((*payable)[0]["balance_cents"], 1);

  const std::string viewer = f.sign_in_with({"payments.view"});
  EXPECT_EQ(code_of(f.call("payments.invoices", json::object(), viewer)), "FORBIDDEN");
  auto list = f.call("payments.list", json::object(), viewer);
  ASSERT_TRUE(list);
  // The settled payment, the reversed one and its replacement: a reversal adds a row of its own
  // and leaves the payment in the history.
  EXPECT_EQ(list->size(), 3u);

  auto reversed = f.call("payments.index", {{"status", "reversed"}}, viewer);
  ASSERT_TRUE(reversed) << code_of(reversed);
  EXPECT_EQ((*reversed)["total"], 1);
  EXPECT_EQ((*reversed)["rows"][0]["reversal_reason"], "erreur");
  // The stored reference is "VIR-ABC"; the query lowers the row's text before searching, so a
  // lower-case search finds it.
  auto by_reference = f.call("payments.index", {{"search", "vir-abc"}, {"page", 1}}, viewer);
  ASSERT_TRUE(by_reference);
  EXPECT_EQ((*by_reference)["total"], 1);
  EXPECT_EQ((*by_reference)["rows"][0]["invoice_id"], settled);
  EXPECT_EQ(code_of(f.call("payments.index", json::object(), f.sign_in_with({"invoices.view"}))), "FORBIDDEN");
}

TEST(Receivables, WholeListOrPagedFilteredResult) {
  MoneyFixture f;
  const std::string paid = f.validated_invoice(1000);
  const std::string unpaid = f.validated_invoice(2000);
  f.draft_invoice();
  ASSERT_TRUE(f.pay_op(paid, 1000));

  // With neither a page nor a category the handler answers a plain array; either key switches it
  // to the paged object.
  auto all = f.call("receivables", json::object(), f.admin);
  ASSERT_TRUE(all);
  ASSERT_TRUE(all->is_array());
  EXPECT_EQ(all->size(), 2u);  // settled invoices included, drafts left out

  auto page = f.call("receivables", {{"page", 1}}, f.admin);
  ASSERT_TRUE(page) << code_of(page);
  EXPECT_EQ(*page, (json{{"rows", *all}, {"total", 2}, {"page", 1}, {"page_size", 25}, {"pages", 1}}));

  auto outstanding = f.call("reports", {{"category", "outstanding"}}, f.admin);
  ASSERT_TRUE(outstanding);
  EXPECT_EQ((*outstanding)["total"], 1);
  EXPECT_EQ((*outstanding)["rows"][0]["id"], unpaid);
  EXPECT_EQ((*f.call("receivables", {{"category", "late"}}, f.admin))["total"], 0);

  const std::string viewer = f.sign_in_with({"invoices.view"});
  EXPECT_TRUE(f.call("receivables", json::object(), viewer));
  // Same handler as the line before, but the permission belongs to the operation name.
  EXPECT_EQ(code_of(f.call("reports", json::object(), viewer)), "FORBIDDEN");
}

// The filter's argument rules and its paging, over rows built in the test.
TEST(Receivables, FilterArgumentsAndPaging) {
  json rows = json::array();
  // Thirty rows make one full default page of 25 and a second of 5. Odd numbers get the accented
  // client and even ones the Arabic client, 15 each, and the padding keeps numbers at four digits,
  // from 0001 to 0030.
  for (int i = 1; i <= 30; ++i) {
    rows.push_back({{"number", "FAC-2025-" + std::string(i < 10 ? "000" : "00") + std::to_string(i)},
                    {"client", i % 2 ? "Société Élan" : "شركة"},
                    {"client_id", "c1"},
                    {"date", "2025-03-14"},
                    {"display_status", "validated"},
                    {"due_status", "no_due"},
                    {"payment_status", "unpaid"},
                    {"paid_cents", 0},
                    {"balance_cents", 10}});
  }
  struct Case {
    json args;
    const char* code;  // empty when the page answers
    const char* why;
  };
  const Case refused[] = {
      {{{"page", 0}}, "INVALID_INPUT", "pages count from 1"},
      {{{"page", 1000001}}, "INVALID_INPUT", "beyond the last page number allowed"},
      {{{"page_size", 0}}, "INVALID_INPUT", "an empty page"},
      {{{"page_size", 101}}, "INVALID_INPUT", "pages hold at most 100 rows"},
      {{{"date_start", "2025-02-30"}}, "INVALID_DATE", "no such day"},
      {{{"date_start", "2025-03-15"}, {"date_end", "2025-03-14"}}, "INVALID_DATE", "an inverted range"},
  };
  for (const auto& c : refused) EXPECT_EQ(code_of(filter_invoice_rows(rows, c.args)), c.code) << c.why;

  // value() throws when the filter refuses its arguments, so an unexpected refusal fails the test
  // at that call.
  auto page = [&](json args) { return filter_invoice_rows(rows, args).value(); };
  // A page beyond the end answers the last one; odd values fall back to the defaults.
  const json last = page({{"page", 9}});
  EXPECT_EQ(last["page"], 2);
  EXPECT_EQ(last["pages"], 2);
  EXPECT_EQ(last["rows"].size(), 5u);
  // A negative page and a fractional size fall back to the defaults, unlike the zeros in the table
  // above, which are refused.
  EXPECT_EQ(page({{"page", -3}, {"page_size", 2.5}})["page"], 1);
  // The text "2" is not read as a page number: page 2 would hold 5 rows, and 25 come back.
  EXPECT_EQ(page({{"page", "2"}})["rows"].size(), 25u);
  // Matches 0001 to 0009 only, since 0010 continues with "001".
  EXPECT_EQ(page({{"search", "fac-2025-000"}})["total"], 9);
  // The search text is not trimmed, so the leading space counts and nothing matches.
  EXPECT_EQ(page({{"search", " fac-2025-000"}})["total"], 0);
  EXPECT_EQ(page({{"search", "élan"}})["total"], 15);
  EXPECT_EQ(page({{"search", "شركة"}})["total"], 15);
  EXPECT_EQ(page({{"status", 5}})["total"], 30);
  EXPECT_EQ(page({{"status", "paid"}, {"category", "outstanding"}})["total"], 0);
  // Both ends of the range are included, so a range of one day keeps that day's rows.
  EXPECT_EQ(page({{"date_start", "2025-03-14"}, {"date_end", "2025-03-14"}})["total"], 30);
  const json none = page({{"client_id", "c2"}});
  // An empty result still reports page 1 of 1, not zero pages.
  EXPECT_EQ(none, (json{{"rows", json::array()}, {"total", 0}, {"page", 1}, {"page_size", 25}, {"pages", 1}}));
}

}  // namespace
}  // namespace quillance::commercial
