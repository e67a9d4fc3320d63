// The other forms a report's statement takes for speed: the whole-business count and sums, the
// statement for one client and the grouped kinds read once. Each must give what the plain
// statement gives, on a business varied enough that a wrong rewrite shows: several clients and
// years, invoices without lines or of zero total, paid in full, overpaid or in part, payments
// reversed, credit notes with and without lines, drafts, and an invoice made from a delivery note.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/query.hpp"
#include "reports/kinds.hpp"
#include "reports/reports.hpp"
#include "reports/reports_fixture.hpp"
#include "reports/whole.hpp"

namespace quillance::reports {
namespace {

using testing::ReportsFixture;

struct VariedBusiness : ReportsFixture {
  VariedBusiness() {
    client("c3", "Gamma");
    // Paid in full by two payments after a third was reversed.
    document("G1", "invoice", "c3", "2025-03-01", "2025-04-01",
             {{"i1", "Chaise", 2000, 10000, 2000}, {nullptr, "Pose", 1000, 5000, 1000}}, "validated");
    pay("P10", "G1", "2025-03-10", 20000, "cash", "2025-03-10 09:00:00");
    pay("P11", "G1", "2025-03-11", 7000, "card", "2025-03-11 09:00:00");
    seed("INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES('R11','P11','Erreur',?1)",
         {admin_id});
    pay("P12", "G1", "2025-03-12", 9500, "card", "2025-03-12 09:00:00");
    // Validated without any line: no total of its own, nothing paid or credited counts.
    document("G2", "invoice", "c3", "2025-06-15", "2025-07-15", {}, "validated");
    // A line at no price: a total of 0, so no balance.
    document("G3", "invoice", "c3", "2025-07-01", std::nullopt, {{nullptr, "Geste", 1000, 0, 2000}}, "validated");
    // Overpaid: a negative balance.
    document("G4", "invoice", "c3", "2026-02-01", "2026-03-01", {{"i1", "Chaise", 1000, 10000, 2000}}, "validated");
    pay("P13", "G4", "2026-02-10", 15000, "transfer", "2026-02-10 09:00:00");
    document("AG4", "credit", "c3", "2026-02-12", std::nullopt, {{"i1", "Chaise", 500, 10000, 2000, "G4-l0"}}, "draft",
             "G4");
    // Paid in part and credited in part by two notes, one of them without lines.
    document("G5", "invoice", "c3", "2026-03-01", "2026-04-01",
             {{nullptr, "Conseil", 2000, 10000, 1000}, {"i1", "Chaise", 3000, 10000, 2000}}, "validated");
    pay("P14", "G5", "2026-03-05", 5000, "cheque", "2026-03-05 09:00:00");
    document("AG5", "credit", "c3", "2026-03-20", std::nullopt,
             {{nullptr, "Conseil", 1000, 10000, 1000, "G5-l0"}, {"i1", "Chaise", 1000, 10000, 2000, "G5-l1"}},
             "validated", "G5");
    document("AG6", "credit", "c3", "2026-03-21", std::nullopt, {}, "validated", "G5");
    // A draft invoice of the same client, and one of another year left unpaid.
    document("G6", "invoice", "c3", "2026-05-01", std::nullopt, {{nullptr, "Pose", 1000, 5000, 1000}}, "draft");
    document("G7", "invoice", "c3", "2024-12-31", "2025-01-31", {{nullptr, "Pose", 4000, 5000, 1000}}, "validated");
  }
};

// The filters as the runner binds them, the as-of date last for the kinds that read it.
std::vector<core::SqlValue> bound(const json& filters, bool as_of) {
  std::vector<core::SqlValue> v{filters.value("date_start", ""), filters.value("date_end", ""),
                                filters.value("client_id", ""), filters.value("status", ""),
                                filters.value("tax_bp", std::int64_t{-1})};
  if (as_of) v.emplace_back(std::string("2027-01-15"));
  return v;
}

// Filter sets, each a why: the whole forms take every filter as the plain statement does, even
// those the runner never hands them, so that a condition dropped or misplaced shows here.
const std::vector<std::pair<const char*, json>> kFilterSets = {
    {"none", json::object()},
    {"stored status validated", {{"status", "validated"}}},
    {"drafts only", {{"status", "draft"}}},
    {"'all' is no status filter", {{"status", "all"}}},
    {"invoices having a 20 % line", {{"tax_bp", 2000}}},
    {"invoices having a 10 % line", {{"tax_bp", 1000}}},
    {"a rate no line has", {{"tax_bp", 550}}},
    {"one client with every case", {{"client_id", "c3"}}},
    {"another client", {{"client_id", "c1"}}},
    {"an unknown client", {{"client_id", "nobody"}}},
    {"one year", {{"date_start", "2025-01-01"}, {"date_end", "2025-12-31"}}},
    {"from a day on, with a rate", {{"date_start", "2026-01-01"}, {"tax_bp", 2000}}},
};

std::string plain_totals(std::string_view sql) {
  return "SELECT count(*) AS n,coalesce(sum(net_cents),0) net_cents,coalesce(sum(tax_cents),0) tax_cents,"
         "coalesce(sum(total_cents),0) total_cents,coalesce(sum(credited_cents),0) credited_cents,"
         "coalesce(sum(paid_cents),0) paid_cents,coalesce(sum(balance_cents),0) balance_cents FROM (" +
         std::string(sql) + ")";
}

TEST(ReportTotals, WholeBusinessSumsEqualThoseOfThePlainStatement) {
  VariedBusiness f;
  int compared = 0;
  for (const auto& kind : report_kinds()) {
    if (kind.whole_totals_sql.empty()) continue;
    for (const auto& [why, filters] : kFilterSets) {
      SCOPED_TRACE(std::string(kind.name) + ", " + why);
      const auto values = bound(filters, kind.uses_as_of);
      auto whole = core::query_json(f.db(), kind.whole_totals_sql, values);
      auto plain = core::query_json(f.db(), plain_totals(kind.sql), values);
      ASSERT_TRUE(whole) << testing::code_of(whole);
      ASSERT_TRUE(plain) << testing::code_of(plain);
      EXPECT_EQ(*whole, *plain);
      ++compared;
    }
  }
  // The kinds that read every invoice when unfiltered have a whole form.
  EXPECT_EQ(compared, 3 * static_cast<int>(kFilterSets.size()));
}

// The count and every "_cents" column summed over the plain statement, as the runner wraps it.
std::string wrapped_totals(const ReportKind& kind) {
  std::string terms = "count(*) AS n";
  for (auto c : kind.columns) {
    if (c.ends_with("_cents")) terms += ",coalesce(sum(" + std::string(c) + "),0) " + std::string(c);
  }
  return "SELECT " + terms + " FROM (" + std::string(kind.sql) + ")";
}

TEST(ReportTotals, OwnTotalsStatementEqualsTheWrappedStatement) {
  VariedBusiness f;
  int compared = 0;
  for (const auto& kind : report_kinds()) {
    if (kind.totals_sql.empty()) continue;
    for (const auto& [why, filters] : kFilterSets) {
      SCOPED_TRACE(std::string(kind.name) + ", " + why);
      const auto values = bound(filters, kind.uses_as_of);
      auto own = core::query_json(f.db(), kind.totals_sql, values);
      auto plain = core::query_json(f.db(), wrapped_totals(kind), values);
      ASSERT_TRUE(own) << testing::code_of(own);
      ASSERT_TRUE(plain) << testing::code_of(plain);
      EXPECT_EQ(*own, *plain);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// The whole-business sums agree with the invoice view itself, not only with the per-invoice form.
TEST(ReportTotals, WholeBusinessSumsAgreeWithTheInvoiceView) {
  VariedBusiness f;
  const ReportKind* outstanding = find_report_kind("outstanding");
  ASSERT_NE(outstanding, nullptr);
  auto whole = core::query_json(f.db(), outstanding->whole_totals_sql, bound(json::object(), true));
  ASSERT_TRUE(whole);
  const json view = f.rows(
      "SELECT count(*) AS n,sum(total_cents) total_cents,sum(credited_cents) credited_cents,sum(paid_cents) "
      "paid_cents,sum(balance_cents) balance_cents FROM invoice_financials WHERE status='validated' AND "
      "balance_cents>0")[0];
  for (const char* key : {"n", "total_cents", "credited_cents", "paid_cents", "balance_cents"}) {
    EXPECT_EQ((*whole)[0][key], view[key]) << key;
  }
}

TEST(ReportTotals, OneClientStatementGivesThePlainStatementsRows) {
  VariedBusiness f;
  int compared = 0;
  for (const auto& kind : report_kinds()) {
    if (kind.one_client_sql.empty()) continue;
    for (const char* client : {"c1", "c2", "c3", "nobody"}) {
      for (const auto& [why, filters] : kFilterSets) {
        json args = filters;
        args["client_id"] = client;
        SCOPED_TRACE(std::string(kind.name) + ", " + client + ", " + why);
        const auto values = bound(args, kind.uses_as_of);
        auto one = core::query_json(f.db(), kind.one_client_sql, values);
        auto plain = core::query_json(f.db(), kind.sql, values);
        ASSERT_TRUE(one) << testing::code_of(one);
        ASSERT_TRUE(plain) << testing::code_of(plain);
        EXPECT_EQ(*one, *plain);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// A grouped kind is read once and paged here: its pages, one row each, make up its whole list in
// order, each with the same total and summary as the whole list, and a page past the end is the
// last one.
TEST(ReportTotals, GroupedKindsPageAndSumAsOneStatementWould) {
  VariedBusiness f;
  for (const auto& kind : report_kinds()) {
    if (!kind.grouped) continue;
    for (const json& extra : {json::object(), json{{"client_id", "c3"}}, json{{"tax_bp", 2000}}}) {
      SCOPED_TRACE(std::string(kind.name) + " " + extra.dump());
      json args = extra;
      args["report"] = kind.name;
      args["page_size"] = 100;
      const json all = f.run(args);
      auto plain = core::query_json(f.db(), kind.sql, bound(extra, kind.uses_as_of));
      ASSERT_TRUE(plain);
      EXPECT_EQ(all["rows"], *plain);
      EXPECT_EQ(all["total"], plain->size());
      if (kind.name != "turnover") {
        for (auto c : kind.columns) {
          if (!c.ends_with("_cents")) continue;
          auto sum = core::query_json(f.db(), "SELECT coalesce(sum(" + std::string(c) + "),0) s FROM (" +
                                                  std::string(kind.sql) + ")",
                                      bound(extra, kind.uses_as_of));
          ASSERT_TRUE(sum);
          EXPECT_EQ(all["summary"][std::string(c)], (*sum)[0]["s"]) << c;
        }
      }
      json rows = json::array();
      const auto n = static_cast<std::int64_t>(plain->size());
      for (std::int64_t page = 1; page <= n; ++page) {
        args["page_size"] = 1;
        args["page"] = page;
        const json one = f.run(args);
        EXPECT_EQ(one["page"], page);
        EXPECT_EQ(one["pages"], n);
        EXPECT_EQ(one["total"], n);
        EXPECT_EQ(one["summary"], all["summary"]);
        for (const json& row : one["rows"]) rows.push_back(row);
      }
      EXPECT_EQ(rows, all["rows"]);
      args["page"] = n + 5;
      const json past = f.run(args);
      EXPECT_EQ(past["page"], std::max<std::int64_t>(n, 1));
      if (n > 0) {
        EXPECT_EQ(past["rows"], json::array({all["rows"][static_cast<std::size_t>(n - 1)]}));
      }
    }
  }
}


// The varied business, and a client named three ways over time, two of its invoices on one day:
// the clients' report shows the name of one of them and sorts the client by it. Another client's
// invoice has no name at all, which sorts first.
struct RenamedClients : VariedBusiness {
  RenamedClients() {
    client("c4", "Delta");
    document("H1", "invoice", "c4", "2026-04-01", "2026-05-01", {{"i1", "Chaise", 1000, 10000, 2000}}, "validated");
    seed("UPDATE clients SET name='Delta SA' WHERE id='c4'");
    document("H2", "invoice", "c4", "2026-04-01", "2026-05-01", {{nullptr, "Pose", 1000, 5000, 1000}}, "validated");
    seed("UPDATE clients SET name='Aardvark' WHERE id='c4'");
    document("H3", "invoice", "c4", "2026-01-01", "2026-02-01", {{nullptr, "Pose", 3000, 5000, 550}}, "validated");
    pay("P20", "H3", "2026-01-05", 1000, "cash", "2026-01-05 09:00:00");
    document("H4", "invoice", "c4", "2026-06-01", std::nullopt, {{nullptr, "Pose", 1000, 5000, 1000}}, "draft");
    client("c5", "Epsilon");
    document("K1", "invoice", "c5", "2026-02-01", "2026-03-01", {{"i1", "Chaise", 500, 10000, 2000}}, "validated");
    without_triggers([&] { seed("UPDATE commercial_documents SET client_snapshot='{}' WHERE id='K1'"); });
  }
};

// The filters a whole pass is given: any but a client or a period.
const std::vector<std::pair<const char*, json>> kWholeFilterSets = {
    {"none", json::object()},
    {"stored status validated", {{"status", "validated"}}},
    {"drafts only", {{"status", "draft"}}},
    {"'all' is no status filter", {{"status", "all"}}},
    {"a rate several invoices have", {{"tax_bp", 2000}}},
    {"a rate of one line of a partly paid invoice", {{"tax_bp", 550}}},
    {"a rate no line has", {{"tax_bp", 700}}},
};

TEST(ReportWholePasses, GiveThePlainStatementsAnswers) {
  RenamedClients f;
  int rows_compared = 0, totals_compared = 0;
  for (const auto& kind : report_kinds()) {
    for (const auto& [why, filters] : kWholeFilterSets) {
      SCOPED_TRACE(std::string(kind.name) + ", " + why);
      const auto values = bound(filters, kind.uses_as_of);
      const WholeScope scope{filters.value("status", ""), filters.value("tax_bp", std::int64_t{-1})};
      if (has_whole_rows(kind.name)) {
        auto whole = whole_rows(f.db(), kind.name, scope);
        auto plain = core::query_json(f.db(), kind.sql, values);
        ASSERT_TRUE(whole) << testing::code_of(whole);
        ASSERT_TRUE(plain) << testing::code_of(plain);
        EXPECT_EQ(*whole, *plain);
        ++rows_compared;
      }
      if (has_whole_totals(kind.name)) {
        auto whole = whole_invoice_totals(f.db(), kind.name, scope);
        auto plain = core::query_json(f.db(), plain_totals(kind.sql), values);
        ASSERT_TRUE(whole) << testing::code_of(whole);
        ASSERT_TRUE(plain) << testing::code_of(plain);
        EXPECT_EQ(*whole, (*plain)[0]);
        ++totals_compared;
      }
    }
  }
  const auto sets = static_cast<int>(kWholeFilterSets.size());
  EXPECT_EQ(rows_compared, 3 * sets);  // vat, products, clients
  EXPECT_EQ(totals_compared, 3 * sets);  // invoices, outstanding, unpaid
  // The comparison of the clients' rows means something only if a client's invoices disagree on
  // its name, and one has none.
  EXPECT_EQ(f.rows("SELECT count(DISTINCT json_extract(client_snapshot,'$.name')) n FROM commercial_documents WHERE "
                   "client_id='c4' AND status='validated'")[0]["n"],
            3);
  EXPECT_EQ(f.rows("SELECT count(*) n FROM commercial_documents WHERE json_extract(client_snapshot,'$.name') IS "
                   "NULL")[0]["n"],
            1);
}

// Read side by side (every file large enough for it here), the two collections are what one
// connection reads: the same invoices with the same sums and rates in the same order, the same
// product groups in the order their first lines come, with the same stored cells and sums.
// Documents whose identifiers fall in every part of the amounts' pass, on its bounds included.
TEST(ReportWholePasses, ReadSideBySideTheCollectionsAreThoseOfOneConnection) {
  RenamedClients f;
  for (const auto& [id, own] : {std::pair{"0", "Pose 0"}, {"5z", "Pose 5z"}, {"6", "Pose 6"}, {"ab", "Pose ab"},
                                {"b", "Pose b"}, {"zz", "Pose zz"}}) {
    f.document(id, "invoice", "c5", "2026-02-02", "2026-03-02",
               {{"i1", "Chaise", 1000, 10000, 2000}, {nullptr, own, 500, 5000, 1000}, {nullptr, "Pose", 1000, 5000, 550}},
               "validated");
  }
  f.pay("P30", "0", "2026-02-05", 3000, "cash", "2026-02-05 09:00:00");
  f.pay("P31", "zz", "2026-02-05", 4000, "card", "2026-02-05 09:00:00");
  f.document("Azz", "credit", "c5", "2026-02-06", std::nullopt, {{"i1", "Chaise", 500, 10000, 2000, "zz-l0"}},
             "validated", "zz");

  auto alone = read_invoices(f.db(), std::numeric_limits<std::int64_t>::max());
  auto beside = read_invoices(f.db(), 0);
  ASSERT_TRUE(alone) << testing::code_of(alone);
  ASSERT_TRUE(beside) << testing::code_of(beside);
  ASSERT_EQ(alone->size(), beside->size());
  for (const auto& [id, a] : *alone) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(beside->contains(id));
    const InvoiceSums& b = beside->at(id);
    EXPECT_EQ(std::tie(a.status, a.client_id, a.due_date, a.has_due, a.has_lines, a.overflow, a.n, a.x, a.paid, a.cr,
                       a.rates),
              std::tie(b.status, b.client_id, b.due_date, b.has_due, b.has_lines, b.overflow, b.n, b.x, b.paid, b.cr,
                       b.rates));
  }
  EXPECT_EQ(alone->at("zz").cr, 6000);
  EXPECT_EQ(alone->at("6").rates, (std::vector<std::int64_t>{550, 1000, 2000}));

  auto lines_alone = read_line_groups(f.db(), std::numeric_limits<std::int64_t>::max());
  auto lines_beside = read_line_groups(f.db(), 0);
  ASSERT_TRUE(lines_alone) << testing::code_of(lines_alone);
  ASSERT_TRUE(lines_beside) << testing::code_of(lines_beside);
  ASSERT_EQ(lines_alone->groups.size(), lines_beside->groups.size());
  for (std::size_t i = 0; i < lines_alone->groups.size(); ++i) {
    const LineGroup &a = lines_alone->groups[i], &b = lines_beside->groups[i];
    EXPECT_EQ(std::tie(a.has_item, a.item, a.description, a.unit), std::tie(b.has_item, b.item, b.description, b.unit));
    EXPECT_EQ(a.description_cell.to_json(), b.description_cell.to_json());
  }
  EXPECT_EQ(lines_alone->index, lines_beside->index);
  ASSERT_EQ(lines_alone->sums.size(), lines_beside->sums.size());
  for (const auto& [at, a] : lines_alone->sums) {
    ASSERT_TRUE(lines_beside->sums.contains(at));
    const LineSums& b = lines_beside->sums.at(at);
    EXPECT_TRUE(a.v == b.v && a.invoice_lines == b.invoice_lines && a.credit_lines == b.credit_lines);
  }
  EXPECT_EQ(lines_alone->documents, lines_beside->documents);
  EXPECT_GE(lines_alone->groups.size(), 8u);
}

// The dashboard's figures against the invoice view's own sums, on days before, among and after
// the due dates, so that every invoice falls on either side of "overdue" on some day.
TEST(ReportWholePasses, DashboardFiguresAreTheInvoiceViewsSums) {
  RenamedClients f;
  for (const char* today : {"2024-01-01", "2025-04-01", "2026-03-01", "2026-05-01", "2027-01-15", "2030-01-01"}) {
    SCOPED_TRACE(today);
    auto whole = whole_dashboard_figures(f.db(), today);
    ASSERT_TRUE(whole) << testing::code_of(whole);
    const json view = f.rows(
        "SELECT coalesce(sum(total_cents),0) invoiced_cents,coalesce(sum(credited_cents),0) credited_cents,"
        "coalesce(sum(paid_cents),0) collected_cents,coalesce(sum(balance_cents),0) outstanding_cents,"
        "coalesce(sum(CASE WHEN balance_cents>0 AND due_date<?1 THEN 1 ELSE 0 END),0) overdue_count FROM "
        "invoice_financials WHERE status='validated'",
        {std::string(today)})[0];
    EXPECT_EQ(*whole, view);
  }
}

}  // namespace
}  // namespace quillance::reports
