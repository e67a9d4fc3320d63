// The invoices page's list through the gateway: drafts beside validated invoices, the receivables'
// filters and paging, no delay in the rows, and the invoices permission.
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
  for (const json& row : (*all)["rows"]) EXPECT_FALSE(row.contains("days_overdue")) << row.dump();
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
  EXPECT_EQ(code_of(f.call("invoices.index", {{"page_size", 101}}, f.admin)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("invoices.index", {{"date_start", "2025-02-30"}}, f.admin)), "INVALID_DATE");

  EXPECT_TRUE(f.call("invoices.index", json::object(), f.sign_in_with({"invoices.view"})));
  EXPECT_EQ(code_of(f.call("invoices.index", json::object(), f.sign_in_with({"reports.view"}))), "FORBIDDEN");
  (void)quotation;
}

}  // namespace
}  // namespace quillance::commercial
