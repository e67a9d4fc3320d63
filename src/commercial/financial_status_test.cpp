/*
 * Checks the statuses derived from an invoice's amounts and due date, then the invoice list that
 * carries them. The first test feeds hand-built rows to derive_invoice_status on a fixed day and
 * pins the rules case by case. The other two read invoices from a fixture database: one pins order
 * and numbering, the other compares each listed row with the financial view's row plus its derived
 * fields. That last comparison calls the same function for its expectation, so only the first test
 * would notice a changed rule.
 */
#include <gtest/gtest.h>

#include "commercial/commercial.hpp"
#include "commercial/documents_fixture.hpp"

namespace quillance::commercial::testing {
namespace {

// The balance drops by payments and credits only when the status is "validated": 10000 with 7000
// paid and 3000 credited leaves 0, while a draft keeps its full total. The due date is json so
// that a case can pass null.
json row(const char* status, std::int64_t total, std::int64_t paid, std::int64_t credited, json due) {
  return {{"status", status},   {"total_cents", total},
          {"paid_cents", paid}, {"credited_cents", credited},
          {"balance_cents", status == std::string("validated") ? total - paid - credited : total},
          {"due_date", std::move(due)}};
}

TEST(InvoiceStatus, DerivedFieldsOnTheFifteenthOfJune) {
  struct Case {
    json row;
    const char* display;
    const char* payment;
    const char* due;
    std::int64_t days_overdue;
    const char* why;
  };
  // Neighbouring cases mark the edges: against 15 June, the 22nd is 7 days ahead and due soon, the
  // 23rd is 8 and upcoming. A zero balance settles an invoice however old its due date.
  const Case cases[] = {
      {row("draft", 10000, 0, 0, "2025-01-01"), "draft", "draft", "not_applicable", 0, "a draft, whatever its due date"},
      {row("validated", 10000, 0, 0, "2025-06-22"), "validated", "unpaid", "due_soon", 0, "7 days ahead is due soon"},
      {row("validated", 10000, 0, 0, "2025-06-23"), "validated", "unpaid", "upcoming", 0, "8 days ahead is not"},
      {row("validated", 10000, 0, 0, "2025-06-15"), "validated", "unpaid", "due_soon", 0, "due today"},
      {row("validated", 10000, 0, 0, "2025-06-14"), "overdue", "unpaid", "overdue", 1, "due yesterday"},
      {row("validated", 10000, 0, 0, "2025-05-16"), "overdue", "unpaid", "overdue", 30, "thirty days past"},
      {row("validated", 10000, 4000, 0, "2025-06-14"), "overdue", "partial", "overdue", 1, "partly paid and late"},
      {row("validated", 10000, 4000, 0, "2025-07-30"), "partial", "partial", "upcoming", 0, "partly paid in time"},
      {row("validated", 10000, 10000, 0, "2020-01-01"), "paid", "paid", "settled", 0, "paid in full, long past due"},
      {row("validated", 10000, 0, 0, nullptr), "validated", "unpaid", "no_due", 0, "no due date"},
      {row("validated", 10000, 1, 0, nullptr), "partial", "partial", "no_due", 0, "no due date, one cent paid"},
      {row("validated", 10000, 0, 10000, "2025-01-01"), "credited", "credited", "settled", 0, "credited for its total"},
      {row("validated", 10000, 7000, 3000, "2025-01-01"), "paid", "paid", "settled", 0, "credited in part, paid the rest"},
      {row("validated", 0, 0, 0, "2025-01-01"), "paid", "paid", "settled", 0, "lines that all cost nothing"},
      {row("validated", 10000, 0, 0, "2025-13-01"), "validated", "unpaid", "due_soon", 0,
       "a due text that is no date counts zero days"},
      {json{{"status", "validated"}, {"total_cents", "10000"}, {"balance_cents", 10000.0}, {"due_date", nullptr}},
       "paid", "paid", "settled", 0, "amounts that are no integers count as zero"},
  };
  for (const auto& c : cases) {
    const json d = derive_invoice_status(c.row, "2025-06-15");
    SCOPED_TRACE(c.why);
    EXPECT_EQ(d["display_status"], c.display);
    EXPECT_EQ(d["payment_status"], c.payment);
    EXPECT_EQ(d["due_status"], c.due);
    EXPECT_EQ(d["days_overdue"], c.days_overdue);
    // The flag must be the integer 1 or 0; a JSON boolean would not compare equal.
    EXPECT_EQ(d["due_soon"], std::string(c.due) == "due_soon" ? 1 : 0);
    EXPECT_EQ(d["document_status"], c.row["status"]);
    // The six members read above are all there may be, so a newly derived field fails here until
    // it is covered.
    EXPECT_EQ(d.size(), 6u);
  }
}

TEST(InvoiceStatus, ListNewestFirstWithTheDerivedFields) {
  DocumentsFixture f;
  f.save(DocumentsFixture::draft("invoice", "2025-06-01"));
  // Nine more drafts bring the numbers to 0010, and sharing one date leaves the number to decide
  // their order.
  for (int i = 0; i < 9; ++i) f.save(DocumentsFixture::draft("invoice", "2025-06-10"));
  auto listed = list_invoice_financials(f.db(), "2025-06-15");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 10u);
  EXPECT_EQ((*listed)[0]["number"], "FAC-2025-0010");  // same date: the greater number first
  EXPECT_EQ((*listed)[1]["number"], "FAC-2025-0009");
  EXPECT_EQ((*listed)[9]["number"], "FAC-2025-0001");
  EXPECT_EQ((*listed)[0]["display_status"], "draft");
  EXPECT_EQ((*listed)[0]["net_after_credits_cents"], 24000);
}

TEST(InvoiceStatus, ListedRowsAreTheRowsOfTheFinancialView) {
  DocumentsFixture f;
  f.seed_money_situations();
  auto listed = list_invoice_financials(f.db(), "2027-01-15");
  ASSERT_TRUE(listed) << code_of(listed);
  // Rows are compared by position below, so this order must match the list's own.
  json expected = f.rows("SELECT * FROM invoice_financials ORDER BY date DESC,number DESC");
  ASSERT_EQ(listed->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    json through_the_view = expected[i];
    // Derived fields overwrite view columns of the same name, and the equality covers whole rows,
    // extra members included.
    through_the_view.update(derive_invoice_status(expected[i], "2027-01-15"));
    EXPECT_EQ((*listed)[i], through_the_view) << i;
  }
}

}  // namespace
}  // namespace quillance::commercial::testing
