// The invoices page's list through the gateway: drafts beside validated invoices, the receivables'
// filters with the page's own reading of its arguments, paging brought into range, the days late
// in the rows, and the invoices permission.
#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"

namespace quillance::commercial {
namespace {

using testing::DocumentsFixture;
using testing::code_of;

json ids_of(const json& page) {
  json ids = json::array();
  for (const json& row : page["rows"]) ids.push_back(row["id"]);
  return ids;
}

TEST(InvoicesIndex, ListsDraftsAndValidatedInvoicesFilteredAndPaged) {
  DocumentsFixture f;
  const std::string draft = f.save_id(DocumentsFixture::draft("invoice", "2025-03-16"));
  json late_args = DocumentsFixture::draft("invoice", "2025-01-10");
  late_args["due_date"] = "2025-02-09";
  const std::string late = f.save_id(late_args);
  f.validate(late);
  const std::string quotation = f.quotation_in("sent");

  auto all = f.call("invoices.index", {{"page", 1}, {"page_size", 25}, {"status", "all"}, {"category", "all"}}, f.admin);
  ASSERT_TRUE(all) << code_of(all);
  // Newest first; quotations are not invoices.
  EXPECT_EQ(ids_of(*all), (json{draft, late}));
  EXPECT_EQ((*all)["total"], 2);
  // The invoices page shows how late an invoice is.
  EXPECT_EQ((*all)["rows"][0]["days_overdue"], 0);
  EXPECT_GT((*all)["rows"][1]["days_overdue"].get<std::int64_t>(), 0);
  EXPECT_EQ((*all)["rows"][0]["status"], "draft");
  EXPECT_EQ((*all)["rows"][1]["payment_status"], "unpaid");

  struct Case {
    json args;
    json ids;
  };
  const Case cases[] = {
      {{{"status", "draft"}}, {draft}},  // the invoices page lists drafts, the receivables do not
      {{{"status", "validated"}}, json::array()},  // late: its display status says so
      {{{"status", "overdue"}}, {late}},
      {{{"category", "outstanding"}}, {late}},  // a draft owes nothing yet
      {{{"payment_status", "unpaid"}}, {late}},
      {{{"date_start", "2025-03-01"}}, {draft}},
      {{{"search", "zzz"}}, json::array()},
      {{{"status", ""}, {"category", ""}}, {draft, late}},  // an empty value means any
      {{{"client_id", "all"}}, {draft, late}},              // as "all" does, the client's included
      {{{"status", " overdue "}}, {late}},                   // texts are trimmed
      {{{"date_start", "2025-03-01"}, {"date_end", "2025-01-01"}}, json::array()},  // a period ending before it starts
  };
  for (const auto& c : cases) {
    auto page = f.call("invoices.index", c.args, f.admin);
    ASSERT_TRUE(page) << c.args.dump() << ": " << code_of(page);
    EXPECT_EQ(ids_of(*page), c.ids) << c.args.dump();
  }

  auto second = f.call("invoices.index", {{"page", 2}, {"page_size", 1}}, f.admin);
  ASSERT_TRUE(second);
  EXPECT_EQ(ids_of(*second), (json{late}));
  EXPECT_EQ((*second)["pages"], 2);
  // Paging values are brought into range, never refused.
  struct Paging {
    json args;
    std::int64_t page;
    std::int64_t page_size;
  };
  const Paging paging[] = {
      {{{"page_size", 101}}, 1, 100},
      {{{"page_size", 0}}, 1, 1},
      {{{"page_size", -5}, {"page", 9}}, 2, 1},  // beyond the last page: the last
      {{{"page_size", 10.0}}, 1, 25},             // a fraction: the default
      {{{"page_size", "10"}, {"page", "2"}}, 1, 25},
      {{{"page", 0}}, 1, 25},
  };
  for (const auto& p : paging) {
    auto page = f.call("invoices.index", p.args, f.admin);
    ASSERT_TRUE(page) << p.args.dump() << ": " << code_of(page);
    EXPECT_EQ((*page)["page"], p.page) << p.args.dump();
    EXPECT_EQ((*page)["page_size"], p.page_size) << p.args.dump();
  }
  auto reversed = f.call("invoices.index", {{"date_start", "2025-03-01"}, {"date_end", "2025-01-01"}}, f.admin);
  ASSERT_TRUE(reversed);
  EXPECT_EQ(*reversed, (json{{"rows", json::array()}, {"total", 0}, {"page", 1}, {"page_size", 25}, {"pages", 1}}));
  // Texts must be texts.
  EXPECT_EQ(code_of(f.call("invoices.index", {{"status", 3}}, f.admin)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("invoices.index", {{"search", json::array()}}, f.admin)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("invoices.index", {{"date_start", "2025-02-30"}}, f.admin)), "INVALID_DATE");

  EXPECT_TRUE(f.call("invoices.index", json::object(), f.sign_in_with({"invoices.view"})));
  EXPECT_EQ(code_of(f.call("invoices.index", json::object(), f.sign_in_with({"reports.view"}))), "FORBIDDEN");
  (void)quotation;
}

}  // namespace
}  // namespace quillance::commercial
