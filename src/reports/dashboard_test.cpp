// The dashboard's figures and lists on the fixture's business, an empty file, and what each
// role may see.
#include <gtest/gtest.h>

#include "reports/reports_fixture.hpp"

namespace quillance::reports {
namespace {

using testing::column_of;
using testing::ReportsFixture;

json ids(const json& rows) {
  json out = json::array();
  for (const json& row : rows) out.push_back(row["id"]);
  return out;
}

TEST(Dashboard, FiguresOverValidatedInvoices) {
  ReportsFixture f;
  auto figures = f.call("dashboard", json::object(), f.admin);
  ASSERT_TRUE(figures) << testing::code_of(figures);
  // Drafts count nowhere; only F1 is late (F2 is due today, F4 has no due date, D1 falls due later).
  EXPECT_EQ(*figures, (json{{"invoiced_cents", "80100"},
                            {"credited_cents", "36000"},
                            {"collected_cents", "22000"},
                            {"outstanding_cents", "22100"},
                            {"overdue_count", 1},
                            {"active_clients", 2},
                            {"pending_count", 2}}));
  // A quotation an invoice names as its source is no longer pending, whatever its status says.
  f.without_triggers([&] {
    f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by,"
           "source_devis_id) VALUES('F6','invoice','F6','c1','{}','{}','2027-01-15',?1,'Q1')",
           {f.admin_id});
  });
  f.seed("UPDATE clients SET active=0 WHERE id='c2'");
  auto after = f.call("dashboard", json::object(), f.admin);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["pending_count"], 1);
  EXPECT_EQ((*after)["active_clients"], 1);
}

// The figures are computed per invoice without the invoice view; they must be the view's sums.
TEST(Dashboard, FiguresAreThoseOfTheInvoiceView) {
  ReportsFixture f;
  const json view = f.rows(
      "SELECT coalesce(sum(total_cents),0) invoiced_cents,coalesce(sum(credited_cents),0) credited_cents,"
      "coalesce(sum(paid_cents),0) collected_cents,coalesce(sum(balance_cents),0) outstanding_cents,"
      "coalesce(sum(CASE WHEN balance_cents>0 AND due_date<?1 THEN 1 ELSE 0 END),0) overdue_count FROM "
      "invoice_financials WHERE status='validated'",
      {std::string("2027-01-15")})[0];
  auto figures = f.call("dashboard", json::object(), f.admin);
  ASSERT_TRUE(figures);
  for (const char* key : {"invoiced_cents", "credited_cents", "collected_cents", "outstanding_cents"}) {
    EXPECT_EQ((*figures)[key], view[key].dump()) << key;
  }
  EXPECT_EQ((*figures)["overdue_count"], view["overdue_count"]);
}

TEST(Dashboard, AnEmptyFileAnswersZeros) {
  quillance::testing::DomainFixture f;
  auto figures = f.call("dashboard", json::object(), f.sign_in_with({"dashboard.view"}));
  ASSERT_TRUE(figures);
  EXPECT_EQ(*figures, (json{{"invoiced_cents", "0"},
                            {"credited_cents", "0"},
                            {"collected_cents", "0"},
                            {"outstanding_cents", "0"},
                            {"overdue_count", 0},
                            {"active_clients", 0},
                            {"pending_count", 0}}));
  auto widgets = f.call("dashboard.widgets", json::object(), f.sign_in_admin());
  ASSERT_TRUE(widgets);
  EXPECT_EQ(*widgets, (json{{"recent_invoices", json::array()}, {"upcoming", json::array()}, {"overdue", json::array()},
                            {"recent_payments", json::array()}}));
}

TEST(Dashboard, WidgetsListFiveOfEachInTheirOrder) {
  ReportsFixture f;
  auto w = f.call("dashboard.widgets", json::object(), f.admin);
  ASSERT_TRUE(w) << testing::code_of(w);
  // Six invoices: the oldest is not listed; drafts are.
  EXPECT_EQ(ids((*w)["recent_invoices"]), (json{"F5", "D1", "F4", "F3", "F2"}));
  EXPECT_EQ(ids((*w)["upcoming"]), (json{"D1"}));  // F2 is due today but paid
  EXPECT_EQ(ids((*w)["overdue"]), (json{"F1"}));
  // The reversed payment is listed too, with its status.
  EXPECT_EQ(ids((*w)["recent_payments"]), (json{"P3", "P2", "P1"}));
  EXPECT_EQ((*w)["recent_payments"][1]["payment_status"], "reversed");
  EXPECT_EQ((*w)["overdue"][0]["days_overdue"], 36);
  EXPECT_EQ((*w)["overdue"][0]["display_status"], "overdue");

  // Each invoice row is the view's row with the derived statuses written over it.
  for (const json& row : (*w)["recent_invoices"]) {
    const json view = f.rows("SELECT * FROM invoice_financials WHERE id=?1", {row["id"].get<std::string>()})[0];
    for (const auto& [key, value] : view.items()) EXPECT_EQ(row[key], value) << row["id"] << " " << key;
    EXPECT_TRUE(row.contains("due_status") && row.contains("due_soon") && row.contains("document_status"));
  }

  // Five invoices on one day are ordered by number, highest first.
  for (const char* id : {"G1", "G3", "G2", "G5", "G4"}) {
    f.document(id, "invoice", "c1", "2027-01-15", std::nullopt, {{nullptr, "Étude", 1000, 100, 0}}, "draft");
  }
  auto same_day = f.call("dashboard.widgets", json::object(), f.admin);
  ASSERT_TRUE(same_day);
  EXPECT_EQ(ids((*same_day)["recent_invoices"]), (json{"G5", "G4", "G3", "G2", "G1"}));
}

TEST(Dashboard, ListsFollowTheRole) {
  ReportsFixture f;
  struct Role {
    const char* why;
    std::vector<std::string> permissions;
    bool invoices;
    bool payments;
  };
  const Role roles[] = {
      {"payments only", {"dashboard.view", "payments.view"}, false, true},
      {"invoices only", {"dashboard.view", "invoices.view"}, true, false},
      {"neither", {"dashboard.view"}, false, false},
  };
  for (const auto& r : roles) {
    SCOPED_TRACE(r.why);
    auto w = f.call("dashboard.widgets", json::object(), f.sign_in_with(r.permissions));
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["recent_invoices"].empty(), !r.invoices);
    EXPECT_EQ((*w)["overdue"].empty(), !r.invoices);
    EXPECT_EQ((*w)["recent_payments"].empty(), !r.payments);
  }
  EXPECT_EQ(testing::code_of(f.call("dashboard", json::object(), f.sign_in_with({"invoices.view"}))), "FORBIDDEN");
  EXPECT_EQ(testing::code_of(f.call("dashboard.widgets", json::object(), f.sign_in_with({"payments.view"}))),
            "FORBIDDEN");
}

}  // namespace
}  // namespace quillance::reports
