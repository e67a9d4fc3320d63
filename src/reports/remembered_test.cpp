// The whole-business figures kept on the state between requests: after every kind of write, of
// this connection or of another one, the reports and the dashboard served from them give what
// the plain statements give on the data as it now stands.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "core/query.hpp"
#include "reports/kinds.hpp"
#include "reports/remembered.hpp"
#include "reports/reports.hpp"
#include "reports/reports_fixture.hpp"

namespace quillance::reports {
namespace {

using testing::ReportsFixture;

constexpr const char* kToday = "2027-01-15";

// The fixture's business with what the kept figures must follow apart: a client named two ways,
// an invoice without lines, a rate of one line only, and a draft that is validated later.
struct ChangingBusiness : ReportsFixture {
  ChangingBusiness() {
    client("c3", "Gamma");
    document("G1", "invoice", "c3", "2025-03-01", "2025-04-01",
             {{"i1", "Chaise", 2000, 10000, 2000}, {nullptr, "Pose", 1000, 5000, 550}}, "validated");
    seed("UPDATE clients SET name='Gamma SA' WHERE id='c3'");
    document("G2", "invoice", "c3", "2025-06-15", "2025-07-15", {}, "validated");
    document("G3", "invoice", "c3", "2026-05-01", "2026-06-01", {{nullptr, "Pose", 4000, 5000, 1000}}, "validated");
    document("G4", "invoice", "c3", "2026-06-01", std::nullopt, {{"i1", "Chaise", 1000, 10000, 2000}}, "draft");
  }

  // The filters of the state's form as the runner binds them.
  static std::vector<core::SqlValue> bound(const json& filters, bool as_of) {
    std::vector<core::SqlValue> v{std::string(), std::string(), std::string(), filters.value("status", ""),
                                  filters.value("tax_bp", std::int64_t{-1})};
    if (as_of) v.emplace_back(std::string(kToday));
    return v;
  }

  // Every kind that reads the whole business, on every filter a kept figure takes, against its
  // plain statement: the rows of a grouped kind, the count and sums of an invoice list.
  void expect_plain_answers() {
    const std::vector<std::pair<const char*, json>> filter_sets = {
        {"none", json::object()},
        {"stored status validated", {{"status", "validated"}}},
        {"drafts only", {{"status", "draft"}}},
        {"a rate several invoices have", {{"tax_bp", 2000}}},
        {"a rate of one line", {{"tax_bp", 550}}},
    };
    for (const char* name : {"invoices", "outstanding", "unpaid", "clients", "products", "vat", "turnover"}) {
      const ReportKind* kind = find_report_kind(name);
      ASSERT_NE(kind, nullptr);
      for (const auto& [why, filters] : filter_sets) {
        SCOPED_TRACE(std::string(name) + ", " + why);
        json args = filters;
        args["report"] = name;
        args["page_size"] = 100;
        auto kept = run_report(*state, args, false);
        ASSERT_TRUE(kept) << testing::code_of(kept);
        const auto values = bound(filters, kind->uses_as_of);
        if (kind->grouped) {
          EXPECT_EQ((*kept)["rows"], rows(kind->sql, values));
          EXPECT_EQ((*kept)["total"], rows(kind->sql, values).size());
        } else {
          std::string sums = "SELECT count(*) AS n";
          for (auto c : kind->columns) {
            if (c.ends_with("_cents")) sums += ",coalesce(sum(" + std::string(c) + "),0) " + std::string(c);
          }
          json plain = rows(sums + " FROM (" + std::string(kind->sql) + ")", values)[0];
          EXPECT_EQ((*kept)["total"], plain["n"]);
          plain.erase("n");
          EXPECT_EQ((*kept)["summary"], plain);
        }
      }
    }
    for (const char* today : {"2025-05-01", kToday}) {
      SCOPED_TRACE(today);
      auto kept = dashboard_summary(*state, today);
      ASSERT_TRUE(kept) << testing::code_of(kept);
      const json view = rows(
          "SELECT CAST(coalesce(sum(total_cents),0) AS TEXT) invoiced_cents,CAST(coalesce(sum(credited_cents),0) AS "
          "TEXT) credited_cents,CAST(coalesce(sum(paid_cents),0) AS TEXT) collected_cents,"
          "CAST(coalesce(sum(balance_cents),0) AS TEXT) outstanding_cents,coalesce(sum(CASE WHEN balance_cents>0 AND "
          "due_date<?1 THEN 1 ELSE 0 END),0) overdue_count,(SELECT count(*) FROM clients WHERE active=1) "
          "active_clients,(SELECT count(*) FROM commercial_documents d WHERE kind='quotation' AND status "
          "IN('draft','sent') AND NOT EXISTS(SELECT 1 FROM commercial_documents i WHERE i.source_devis_id=d.id)) "
          "pending_count FROM invoice_financials WHERE status='validated'",
          {std::string(today)})[0];
      EXPECT_EQ(*kept, view);
    }
  }

  // A write of another connection to the same file.
  void foreign(std::string_view sql) {
    auto other = core::Connection::open(sqlite3_db_filename(db().get(), "main"), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other);
    ASSERT_EQ(sqlite3_exec(other->get(), "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other->get(), std::string(sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other->get());
  }
};

// How a write should reach the kept figures: followed from the change log, or read whole again.
enum class Reading { Followed, Whole };

struct Case {
  const char* why;
  std::function<void(ChangingBusiness&)> write;
  Reading invoices;
  Reading lines;
  // The clients' names took a newly validated invoice in without being read again.
  bool names_followed = false;
};

TEST(RememberedFigures, AnswerAsThePlainStatementsAfterEveryWrite) {
  ChangingBusiness f;
  f.expect_plain_answers();
  const auto first = remembered_runs(*f.state);
  // The first requests read both collections whole, once; the others reuse them.
  EXPECT_EQ(first.invoices_whole, 1u);
  EXPECT_EQ(first.lines_whole, 1u);

  const std::vector<Case> cases = {
      {"a payment lowers one invoice's balance",
       [](ChangingBusiness& b) { b.pay("P30", "G3", "2027-01-15", 5000, "cash", "2027-01-15 10:00:00"); },
       Reading::Followed, Reading::Followed},
      {"that payment reversed: its invoice owes it again",
       [](ChangingBusiness& b) {
         b.seed("INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES('R30','P30','Rejet',?1)",
                {b.admin_id});
       },
       Reading::Followed, Reading::Followed},
      {"a credit note validated: its source invoice's credited sum and the products' lines",
       [](ChangingBusiness& b) {
         b.document("AG3", "credit", "c3", "2027-01-15", std::nullopt, {{nullptr, "Pose", 1000, 5000, 1000, "G3-l0"}},
                    "validated", "G3");
       },
       Reading::Followed, Reading::Followed},
      {"a draft invoice's line changed: its total moves, no report of validated lines does",
       [](ChangingBusiness& b) { b.seed("UPDATE commercial_document_lines SET quantity_milli=3000,net_cents=30000,"
                                        "gross_cents=30000,tax_cents=6000,total_cents=36000 WHERE id='G4-l0'"); },
       Reading::Followed, Reading::Followed},
      {"that draft validated under the client's new name: it joins every figure and the clients' names",
       [](ChangingBusiness& b) {
         b.seed("UPDATE commercial_documents SET status='validated',client_snapshot='{\"name\":\"Aardvark\"}' WHERE "
                "id='G4'");
       },
       Reading::Followed, Reading::Followed},
      {"an invoice validated for a client whose invoices all bear one name: the client keeps its place",
       [](ChangingBusiness& b) {
         b.document("F6", "invoice", "c2", "2027-01-15", "2027-02-15", {{nullptr, "Pose", 1000, 5000, 1000}},
                    "validated");
       },
       Reading::Followed, Reading::Followed, true},
      {"a new client's invoice with a rate nobody had, paid in full",
       [](ChangingBusiness& b) {
         b.client("c4", "Delta");
         b.document("H1", "invoice", "c4", "2027-01-15", "2027-02-15", {{nullptr, "Étude", 1000, 10000, 700}},
                    "validated");
         b.pay("P31", "H1", "2027-01-15", 10700, "card", "2027-01-15 11:00:00");
       },
       Reading::Followed, Reading::Followed, true},
      {"another connection records a payment: nothing this connection saw says so",
       [](ChangingBusiness& b) {
         b.foreign("INSERT INTO payments(id,invoice_id,date,amount_cents,method,reference,recorded_by,created_at) "
                   "SELECT 'P32','G1','2027-01-15',1000,'cash','',id,'2027-01-15 12:00:00' FROM users LIMIT 1");
       },
       Reading::Whole, Reading::Whole},
      {"a payment rolled back leaves the figures as they were",
       [](ChangingBusiness& b) {
         b.seed("BEGIN");
         b.pay("P33", "G1", "2027-01-15", 1000, "cash", "2027-01-15 13:00:00");
         b.seed("ROLLBACK");
       },
       Reading::Followed, Reading::Followed},
      {"a catalogue reference renamed: the products show the new one",
       [](ChangingBusiness& b) { b.seed("UPDATE catalog_items SET reference='REF-9' WHERE id='i1'"); },
       Reading::Followed, Reading::Followed},
      {"a validated invoice's line changed behind its guards: its lines are counted again from scratch",
       [](ChangingBusiness& b) {
         b.without_triggers([&] {
           b.seed("UPDATE commercial_document_lines SET net_cents=9000,gross_cents=9000,tax_cents=1800,total_cents="
                  "10800 WHERE id='F2-l0'");
         });
       },
       Reading::Followed, Reading::Whole},
      {"a validated credit note's line changed behind its guards: its source invoice's credited sum follows",
       [](ChangingBusiness& b) {
         b.without_triggers([&] {
           b.seed("UPDATE commercial_document_lines SET net_cents=4000,gross_cents=4000,tax_cents=400,total_cents=4400 "
                  "WHERE id='AG3-l0'");
         });
       },
       Reading::Followed, Reading::Whole},
      {"the schema changed: the log starts afresh",
       [](ChangingBusiness& b) { b.seed("CREATE TABLE scratch(x)"); },
       Reading::Whole, Reading::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto before = remembered_runs(*f.state);
    c.write(f);
    f.expect_plain_answers();
    const auto after = remembered_runs(*f.state);
    // Read whole once where the change cannot be followed, else only followed.
    EXPECT_EQ(after.invoices_whole - before.invoices_whole, c.invoices == Reading::Whole ? 1u : 0u);
    EXPECT_EQ(after.lines_whole - before.lines_whole, c.lines == Reading::Whole ? 1u : 0u);
    EXPECT_EQ(after.names_followed - before.names_followed, c.names_followed ? 1u : 0u);
  }
}

// Inside a transaction the figures include its writes, as the statements see them, and nothing
// of it is kept: once it rolls back the reports say what the file holds.
TEST(RememberedFigures, InsideATransactionNothingIsKept) {
  ChangingBusiness f;
  f.expect_plain_answers();
  f.seed("BEGIN");
  f.pay("P40", "G3", "2027-01-15", 20000, "cash", "2027-01-15 10:00:00");
  f.expect_plain_answers();
  f.seed("ROLLBACK");
  f.expect_plain_answers();
  const json outstanding = f.run({{"report", "outstanding"}});
  EXPECT_EQ(outstanding["summary"]["paid_cents"],
            f.rows("SELECT sum(paid_cents) s FROM invoice_financials WHERE status='validated' AND balance_cents>0")[0]["s"]);
}

// A restore puts another file under the state and starts its log afresh: the kept figures are
// read whole from it, never carried over.
TEST(RememberedFigures, AnotherFileUnderTheStateIsReadWhole) {
  ChangingBusiness f;
  f.expect_plain_answers();
  const auto before = remembered_runs(*f.state);
  ASSERT_TRUE(f.state->change_log->restart(f.db()));
  f.expect_plain_answers();
  const auto after = remembered_runs(*f.state);
  EXPECT_EQ(after.invoices_whole - before.invoices_whole, 1u);
  EXPECT_EQ(after.lines_whole - before.lines_whole, 1u);
}

}  // namespace
}  // namespace quillance::reports
