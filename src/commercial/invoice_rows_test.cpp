// The receivables read their rows, statuses, filters and pages in SQL; the rule they must keep is
// the in-memory one (list_invoice_financials, derive_invoice_status, filter_invoice_rows). These
// tests hold both side by side over invoices in every money situation, with the edges where SQL
// and C++ could part: due dates one day either side of today and of the due-soon week, due dates
// that are not dates, invoices credited, paid, partly paid or costing nothing, a client name that
// is not a text, searches holding LIKE wildcards, pages that end part-full and pages past the end.
#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"
#include "commercial/handlers.hpp"
#include "core/dates.hpp"

namespace quillance::commercial {
namespace {

using testing::DocumentsFixture;
using testing::code_of;
using testing::line_json;

struct RowsFixture : DocumentsFixture {
  std::string today = core::today_text();  // 2027-01-15 on the fixture's clock

  RowsFixture() {
    seed_money_situations();
    seed_client("c3", "Remise 50% Maroc");
    seed_client("c4", "Dépôt_Nord");
    seed_client("c5", "DépôtXNord");
    for (const char* client : {"c3", "c4", "c5"}) validated_on("2026-11-20", "2027-01-16", client);
    // Same date, different clients and due dates: the order within a date is the number's.
    for (const char* due : {"2027-01-22", "2027-01-07", "2027-01-08"}) validated_on("2026-12-01", due, "c2");
    // Due dates that are not dates count as due today.
    for (const char* due : {"2027-02-30", "1899-12-31", "bientôt", ""}) validated_on("2026-11-30", due, "c1");
    // A client name that is not a text: searches read it as empty.
    const std::string odd = save_id(draft("invoice", "2026-12-02", json::array({line_json()}), "c1"));
    seed("UPDATE commercial_documents SET client_snapshot='{\"name\":7}',due_date='2026-12-03' WHERE id=?1", {odd});
    validate(odd);
  }

  std::string validated_on(const std::string& date, const std::string& due, const std::string& client) {
    const std::string id = save_id(draft("invoice", date, json::array({line_json()}), client));
    // The save checks the due date; the schema does not, so older or imported files may hold any text.
    seed("UPDATE commercial_documents SET due_date=?1 WHERE id=?2", {due, id});
    validate(id);
    return id;
  }

  // The rows the in-memory rule starts from: every invoice listed, validated ones kept.
  json expected_validated() {
    json kept = json::array();
    const json listed = list_invoice_financials(db(), today).value();
    for (const json& row : listed) {
      if (row["status"] == "validated") kept.push_back(row);
    }
    return kept;
  }
};

TEST(InvoiceRows, PagesInSqlMatchTheInMemoryFilter) {
  RowsFixture f;
  const json all = f.expected_validated();
  ASSERT_GE(all.size(), 20u);

  struct Case {
    json args;
    const char* why;
  };
  const Case cases[] = {
      {{{"page", 1}}, "every validated invoice, one page"},
      {{{"page", 2}, {"page_size", 4}}, "a middle page"},
      {{{"page", 7}, {"page_size", 4}}, "the last page, part-full"},
      {{{"page", 99}, {"page_size", 4}}, "past the end: the last page"},
      {{{"page", 1000000}, {"page_size", 1}}, "the highest page allowed"},
      {{{"status", "validated"}}, "nothing paid, not late"},
      {{{"status", "partial"}}, "partly paid and not late"},
      {{{"status", "overdue"}}, "late, partly paid or not"},
      {{{"status", "paid"}}, "paid, reversed then paid, costing nothing, credited in part and paid"},
      {{{"status", "credited"}}, "credited in full, once or in two notes"},
      {{{"status", "draft"}}, "drafts are not listed"},
      {{{"status", ""}}, "an empty status is a status no row has"},
      {{{"due_status", "settled"}}, "nothing left to pay"},
      {{{"due_status", "no_due"}}, "no due date"},
      {{{"due_status", "overdue"}}, "due yesterday or before"},
      {{{"due_status", "due_soon"}}, "due today up to 7 days ahead, or a due date that is not a date"},
      {{{"due_status", "upcoming"}}, "due 8 days ahead or later"},
      {{{"payment_status", "unpaid"}}, "no payment in force"},
      {{{"payment_status", "partial"}}, "a payment in force, a balance left"},
      {{{"payment_status", "paid"}}, "balance 0"},
      {{{"payment_status", "credited"}}, "credited in full"},
      {{{"category", "outstanding"}}, "a balance of at least 1 cent"},
      {{{"category", "unpaid"}}, "a balance and nothing paid"},
      {{{"category", "partial"}}, "a balance and something paid"},
      {{{"category", "overdue"}}, "late"},
      {{{"category", "due_soon"}}, "due within the week"},
      {{{"category", "late"}}, "an unknown category keeps nothing"},
      {{{"category", nullptr}, {"page", 1}}, "a null category is all"},
      {{{"search", "%"}}, "a percent sign is a character, not a wildcard"},
      {{{"search", "50%"}}, "the client whose name holds it"},
      {{{"search", "t_n"}}, "an underscore matches itself only: not DépôtXNord"},
      {{{"search", "DÉPÔT"}}, "upper case and accents fold"},
      {{{"search", "fac-2026-000"}}, "a number prefix"},
      {{{"search", "nord m"}}, "a search does not run from the number into the client"},
      {{{"search", "7"}}, "a client name that is not a text counts as empty"},
      {{{"client_id", "c2"}, {"page_size", 2}, {"page", 2}}, "one client, second page"},
      {{{"client_id", "c9"}}, "an unknown client: an empty first page"},
      {{{"date_start", "2026-12-01"}, {"date_end", "2026-12-01"}}, "one day, both ends included"},
      {{{"date_start", "2026-12-02"}}, "from a date"},
      {{{"date_end", "2026-11-30"}}, "up to a date"},
      {{{"status", "overdue"}, {"client_id", "c2"}, {"category", "unpaid"}}, "filters combine"},
      {{{"due_status", "due_soon"}, {"search", "client one"}, {"page_size", 3}, {"page", 2}}, "search and page"},
      {{{"status", 5}, {"category", 3}, {"search", false}}, "values of the wrong type are absent"},
  };
  for (const auto& c : cases) {
    auto in_memory = filter_invoice_rows(all, c.args);
    ASSERT_TRUE(in_memory) << c.why;
    auto in_sql = page_validated_invoices(f.db(), c.args, f.today);
    ASSERT_TRUE(in_sql) << c.why << ": " << code_of(in_sql);
    EXPECT_EQ(*in_sql, *in_memory) << c.why;
    // A large file sums its invoices by whole passes, a small one invoice by invoice.
    for (InvoiceSums sums : {InvoiceSums::one_by_one, InvoiceSums::by_pass, InvoiceSums::by_pass_beside}) {
      auto summed = page_invoices(f.db(), c.args, f.today, false, sums);
      ASSERT_TRUE(summed) << c.why << ": " << code_of(summed);
      EXPECT_EQ(*summed, *in_memory) << c.why << (sums == InvoiceSums::one_by_one ? " (one by one)" : " (by pass)");
    }
  }
  // The edges above were reached: each list below is not empty.
  for (const char* status : {"validated", "partial", "overdue", "paid", "credited"}) {
    EXPECT_GT(filter_invoice_rows(all, {{"status", status}}).value()["total"], 0) << status;
  }
  for (const char* due : {"settled", "no_due", "overdue", "due_soon", "upcoming"}) {
    EXPECT_GT(filter_invoice_rows(all, {{"due_status", due}}).value()["total"], 0) << due;
  }
  EXPECT_EQ(filter_invoice_rows(all, {{"search", "t_n"}}).value()["total"], 1);
  EXPECT_EQ(filter_invoice_rows(all, {{"search", "%"}}).value()["total"], 1);
}

TEST(InvoiceRows, ArgumentErrorsComeBeforeAnyRow) {
  RowsFixture f;
  struct Case {
    json args;
    const char* code;
    const char* why;
  };
  const Case cases[] = {
      {{{"page", 0}}, "INVALID_INPUT", "pages count from 1"},
      {{{"page_size", 101}}, "INVALID_INPUT", "at most 100 rows"},
      {{{"date_end", "2027-02-29"}}, "INVALID_DATE", "not a day"},
      {{{"date_start", "2027-01-02"}, {"date_end", "2027-01-01"}}, "INVALID_DATE", "a range ending before it starts"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(page_validated_invoices(f.db(), c.args, f.today)), c.code) << c.why;
}

TEST(InvoiceRows, WholeListsAndOneInvoiceMatchTheInMemoryRows) {
  RowsFixture f;
  const json all = f.expected_validated();
  EXPECT_EQ(validated_invoices(f.db(), f.today).value(), all);

  json payable = json::array();
  for (const json& row : all) {
    if (row["balance_cents"].get<std::int64_t>() >= 1) payable.push_back(row);
  }
  ASSERT_FALSE(payable.empty());
  ASSERT_LT(payable.size(), all.size());
  EXPECT_EQ(payable_invoices(f.db(), f.today).value(), payable);

  for (const json& row : all) {
    auto one = validated_invoice(f.db(), row["id"].get<std::string>(), f.today);
    ASSERT_TRUE(one && *one) << row["number"];
    EXPECT_EQ(**one, row);
  }
  const std::string draft = f.save_id(DocumentsFixture::draft("invoice"));
  EXPECT_FALSE(validated_invoice(f.db(), draft, f.today).value());
  EXPECT_FALSE(validated_invoice(f.db(), "nobody", f.today).value());
}

// The invoices page lists drafts beside the validated invoices: a draft with lines and a past due
// date (it would be late once validated), one without lines, one whose number is empty (last in its
// day), one sharing its date with validated invoices and due within the week, one without lines due
// last week.
struct EveryInvoiceFixture : RowsFixture {
  std::string dated_draft, empty_number;

  EveryInvoiceFixture() {
    json args = draft("invoice", "2026-12-01", json::array({line_json()}), "c4");
    args["due_date"] = "2027-01-18";
    dated_draft = save_id(args);
    // A number is set once, at insertion: an empty one can only come from an older or imported file.
    empty_number = "unnumbered";
    seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES('unnumbered','invoice','','c3','{\"name\":\"Remise 50% Maroc\"}','{}','2026-11-30',?1)",
         {admin_id()});
    seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,"
         "created_by) VALUES('bare','invoice','FAC-Y','c5','{\"name\":\"DépôtXNord\"}','{}','2027-01-20','2027-01-10',?1)",
         {admin_id()});
  }

  // The rows the in-memory rule starts from, as "invoices.index" answered them before paging in SQL.
  json expected_every() {
    json listed = list_invoice_financials(db(), today).value();
    for (json& row : listed) row.erase("days_overdue");
    return listed;
  }
};

TEST(InvoiceRows, EveryInvoicePageInSqlMatchesTheInMemoryFilter) {
  EveryInvoiceFixture f;
  const json all = f.expected_every();
  ASSERT_GE(all.size(), 29u);  // more than one default page

  struct Case {
    json args;
    const char* why;
  };
  const Case cases[] = {
      {json::object(), "no argument: the first 25 rows"},
      {{{"page_size", 100}}, "every invoice on one page, drafts placed by date then number"},
      {{{"page", 2}, {"page_size", 4}}, "a middle page"},
      {{{"page", 8}, {"page_size", 4}}, "the last page, part-full"},
      {{{"page", 99}, {"page_size", 7}}, "past the end: the last page"},
      {{{"page", 1000000}, {"page_size", 1}}, "the highest page allowed"},
      {{{"status", "draft"}}, "drafts only, with lines or not"},
      {{{"status", "validated"}}, "nothing paid, not late: never a draft"},
      {{{"status", "overdue"}}, "a draft due in the past is not late"},
      {{{"status", "paid"}}, "a draft without lines owes 0 but is not paid"},
      {{{"status", "credited"}}, "credited in full"},
      {{{"status", "all"}, {"due_status", ""}, {"payment_status", ""}, {"category", ""}}, "empty values match nothing here; the invoices page reads them as all before"},
      {{{"status", ""}, {"page", 2}, {"page_size", 10}}, "an empty status matches nothing: an empty first page"},
      {{{"due_status", "not_applicable"}}, "the due status of drafts"},
      {{{"due_status", "settled"}}, "a draft without lines is not settled"},
      {{{"due_status", "due_soon"}}, "a draft due within the week is not due soon"},
      {{{"due_status", "overdue"}}, "late validated invoices only"},
      {{{"due_status", "no_due"}}, "a draft without a due date has none to miss"},
      {{{"payment_status", "draft"}}, "the payment status of drafts"},
      {{{"payment_status", "unpaid"}}, "nothing paid on a validated invoice"},
      {{{"payment_status", "paid"}}, "balance 0"},
      {{{"category", "all"}}, "every invoice"},
      {{{"category", "outstanding"}}, "a draft's lines are not a balance"},
      {{{"category", "unpaid"}}, "nothing paid yet: never a draft"},
      {{{"category", "partial"}}, "something paid"},
      {{{"category", "overdue"}}, "late"},
      {{{"category", "due_soon"}}, "due within the week"},
      {{{"category", "late"}}, "an unknown category keeps nothing"},
      {{{"category", nullptr}}, "a null category is all"},
      {{{"status", "draft"}, {"category", "outstanding"}}, "a draft in a money category: nothing"},
      {{{"search", "%"}}, "a percent sign is a character: the draft of client c3 and its invoice"},
      {{{"search", "t_n"}}, "an underscore matches itself: the draft and invoice of Dépôt_Nord"},
      {{{"search", "DÉPÔT"}}, "upper case and accents fold, drafts included"},
      {{{"search", "fac-"}}, "a number prefix: not the draft whose number is empty"},
      {{{"search", "7"}}, "a client name that is not a text counts as empty"},
      {{{"client_id", "c4"}}, "one client's draft and invoice"},
      {{{"client_id", "c1"}, {"page_size", 3}, {"page", 2}}, "one client, second page"},
      {{{"client_id", "c9"}}, "an unknown client: an empty first page"},
      {{{"date_start", "2026-12-01"}, {"date_end", "2026-12-01"}}, "one day shared by drafts and invoices"},
      {{{"date_start", "2027-01-01"}}, "from a date: the newest drafts"},
      {{{"date_end", "2026-11-30"}}, "up to a date: the draft whose number is empty last in its day"},
      {{{"status", "draft"}, {"client_id", "c3"}, {"date_end", "2026-11-30"}}, "filters combine on drafts"},
      {{{"status", 5}, {"category", 3}, {"search", false}}, "values of the wrong type are absent"},
  };
  for (const auto& c : cases) {
    auto in_memory = filter_invoice_rows(all, c.args);
    ASSERT_TRUE(in_memory) << c.why;
    auto in_sql = page_all_invoices(f.db(), c.args, f.today);
    ASSERT_TRUE(in_sql) << c.why << ": " << code_of(in_sql);
    EXPECT_EQ(*in_sql, *in_memory) << c.why;
    for (InvoiceSums sums : {InvoiceSums::one_by_one, InvoiceSums::by_pass, InvoiceSums::by_pass_beside}) {
      auto summed = page_invoices(f.db(), c.args, f.today, true, sums);
      ASSERT_TRUE(summed) << c.why << ": " << code_of(summed);
      EXPECT_EQ(*summed, *in_memory) << c.why << (sums == InvoiceSums::one_by_one ? " (one by one)" : " (by pass)");
    }
  }
  // The edges above were reached: drafts with a balance, with lines, without, with an empty number.
  const json drafts = filter_invoice_rows(all, {{"status", "draft"}, {"page_size", 100}}).value();
  EXPECT_EQ(drafts["total"], 5);
  bool owes = false, lineless = false;
  for (const json& row : drafts["rows"]) {
    owes = owes || row["balance_cents"].get<std::int64_t>() >= 1;
    lineless = lineless || row["total_cents"] == 0;
  }
  EXPECT_TRUE(owes && lineless);
  const json day = filter_invoice_rows(all, {{"date_start", "2026-11-30"}, {"date_end", "2026-11-30"}}).value();
  ASSERT_GE(day["total"].get<int>(), 2);
  EXPECT_EQ(day["rows"][day["total"].get<int>() - 1]["id"], f.empty_number);

  for (const auto& args : {json{{"page", 0}}, json{{"date_start", "2027-01-02"}, {"date_end", "2027-01-01"}}}) {
    EXPECT_EQ(code_of(page_all_invoices(f.db(), args, f.today)), code_of(filter_invoice_rows(all, args))) << args;
  }
}

// The detail finds an invoice's credit notes through its client's index rather than the view;
// its money row must still be the view's, for drafts with and without lines and in every money
// situation, draft credit notes and reversed payments included.
TEST(InvoiceRows, DetailMoneyRowIsTheViewRow) {
  EveryInvoiceFixture f;
  const json invoices = f.rows("SELECT id FROM commercial_documents WHERE kind='invoice'", {});
  ASSERT_GE(invoices.size(), 29u);
  for (const json& invoice : invoices) {
    const std::string id = invoice["id"];
    const json view = f.rows("SELECT * FROM invoice_financials WHERE id=?1", {id});
    ASSERT_EQ(view.size(), 1u) << id;
    auto detail = f.call("documents.detail", {{"id", id}}, f.admin);
    ASSERT_TRUE(detail) << id << ": " << code_of(detail);
    json financial = (*detail)["financial"];
    for (const char* derived : {"document_status", "display_status", "payment_status", "due_status", "days_overdue",
                                "due_soon"}) {
      EXPECT_EQ(financial[derived], derive_invoice_status(view[0], f.today)[derived]) << id << " " << derived;
      financial.erase(derived);
    }
    EXPECT_EQ(financial, view[0]) << id;
  }
}

// A whole pass sums every document's lines, quotations included. A quotation whose lines add up
// past 64 bits (the schema bounds each line, not their sum) must not cost the invoices their
// page: the pass gives way to summing the candidates one by one, which never reads it.
TEST(InvoiceRows, AQuotationBeyondSixtyFourBitsLeavesThePagesAlone) {
  RowsFixture f;
  const std::string quotation = f.save_id(DocumentsFixture::draft("quotation"));
  for (int position : {10, 11}) {
    f.seed("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,price_cents,"
           "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) VALUES(?1,?2,?3,'Lot',1000,"
           "'u',0,0,0,5000000000000000000,0,5000000000000000000,0,5000000000000000000)",
           {quotation + "-" + std::to_string(position), quotation, std::int64_t{position}});
  }
  ASSERT_TRUE(f.rows("SELECT 1 FROM commercial_document_lines WHERE document_id=?1 AND total_cents>4e18", {quotation})
                  .size() == 2);
  const json all = f.expected_validated();
  for (const json& args : {json{{"category", "outstanding"}}, json{{"status", "paid"}, {"page_size", 3}, {"page", 2}}}) {
    for (InvoiceSums sums : {InvoiceSums::by_pass, InvoiceSums::by_pass_beside}) {
      auto summed = page_invoices(f.db(), args, f.today, false, sums);
      ASSERT_TRUE(summed) << args << ": " << code_of(summed);
      EXPECT_EQ(*summed, filter_invoice_rows(all, args).value()) << args;
    }
  }
}

// Texts that are not well-formed UTF-8 (an older or imported file may hold them) cannot be sent to
// SQLite inside one JSON list; the pages then read them one at a time, with the same answers: a
// draft's snapshot client name with a stray byte, and a draft whose id has one.
TEST(InvoiceRows, IllFormedTextsGiveTheSamePages) {
  EveryInvoiceFixture f;
  f.seed("UPDATE commercial_documents SET client_snapshot=CAST(x'7b226e616d65223a22c3a9ff4f61736973227d' AS TEXT) "
         "WHERE id=?1",
         {f.dated_draft});
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,"
         "created_by) VALUES(CAST(x'6964ff' AS TEXT),'invoice','FAC-Z','c5','{\"name\":\"Oasis\"}','{}','2027-01-12',"
         "'2027-01-13',?1)",
         {f.admin_id()});
  const json all = f.expected_every();
  for (const json& args : {json{{"search", "oasis"}, {"category", "all"}, {"status", "validated"}},
                           json{{"search", "oasis"}, {"status", "draft"}}, json{{"category", "outstanding"}},
                           json{{"search", "\xef\xbf\xbd"}, {"due_status", "upcoming"}}}) {
    const json expected = filter_invoice_rows(all, args).value();
    for (InvoiceSums sums : {InvoiceSums::one_by_one, InvoiceSums::by_pass, InvoiceSums::by_pass_beside}) {
      auto page = page_invoices(f.db(), args, f.today, true, sums);
      ASSERT_TRUE(page) << args << ": " << code_of(page);
      EXPECT_EQ(*page, expected) << args;
    }
  }
  EXPECT_GE(filter_invoice_rows(all, {{"search", "oasis"}}).value()["total"], 2);
}

// Through the gateway: the page of "receivables" and the invoice of "credits.prepare".
TEST(InvoiceRows, OperationsAnswerTheSqlRows) {
  RowsFixture f;
  const json all = f.expected_validated();
  auto page = f.call("receivables", {{"page", 2}, {"page_size", 5}, {"category", "outstanding"}}, f.admin);
  ASSERT_TRUE(page) << code_of(page);
  EXPECT_EQ(*page, filter_invoice_rows(all, {{"page", 2}, {"page_size", 5}, {"category", "outstanding"}}).value());
  auto prepared = f.call("credits.prepare", {{"invoice_id", all[3]["id"]}}, f.admin);
  ASSERT_TRUE(prepared) << code_of(prepared);
  EXPECT_EQ((*prepared)["invoice"], all[3]);
  EXPECT_EQ(code_of(f.call("credits.prepare", {{"invoice_id", "nobody"}}, f.admin)), "INVALID_TRANSITION");
}

}  // namespace
}  // namespace quillance::commercial
