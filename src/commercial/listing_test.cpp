#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "commercial/documents_fixture.hpp"
#include "commercial/handlers.hpp"

namespace quillance::commercial::testing {
namespace {

std::map<std::string, std::string> statuses(DocumentsFixture& f, const std::string& kind) {
  auto r = f.call("documents.list", {{"kind", kind}}, f.admin);
  EXPECT_TRUE(r) << code_of(r);
  std::map<std::string, std::string> out;
  if (r) {
    for (const auto& row : *r) out[row["id"]] = row["display_status"];
  }
  return out;
}

// The quotation list read in parts side by side (any file is large enough here) against the one
// statement's; the number of rows. The caller's connection, which reads parts itself, is left
// with no transaction open: a snapshot held on would keep the log from being checkpointed past
// it and every later reading from being read side by side.
std::size_t parted_is_whole(core::Connection& db) {
  auto whole = list_documents(db, "quotation", std::numeric_limits<std::int64_t>::max());
  auto parted = list_documents(db, "quotation", 0);
  EXPECT_EQ(sqlite3_txn_state(db.get(), nullptr), SQLITE_TXN_NONE);
  EXPECT_TRUE(whole) << code_of(whole);
  EXPECT_TRUE(parted) << code_of(parted);
  if (!whole || !parted) return 0;
  EXPECT_EQ(*parted, *whole);
  return whole->size();
}

// Read in parts side by side, the list is the one statement's: the same rows in the same order,
// where the cuts between parts fall among rows of one date.
TEST(Listing, ReadInPartsTheListIsTheOneStatements) {
  DocumentsFixture f;
  for (const auto& [date, count] : {std::pair{"2026-01-01", 3}, {"2026-02-01", 3}, {"2026-03-01", 1}, {"2026-04-01", 4}}) {
    for (int i = 0; i < count; ++i) f.save_id(DocumentsFixture::draft("quotation", date));
  }
  ASSERT_TRUE(f.call("quotations.convert", {{"id", f.quotation_in("accepted")}}, f.admin));
  EXPECT_EQ(parted_is_whole(f.db()), 12u);
  auto none = list_documents(f.db(), "credit", 0);
  ASSERT_TRUE(none) << code_of(none);
  EXPECT_EQ(*none, json::array());

  // Fewer rows than parts: several cuts fall on one row.
  DocumentsFixture few;
  for (const char* date : {"2026-05-01", "2026-04-01", "2026-06-01"}) few.save_id(DocumentsFixture::draft("quotation", date));
  EXPECT_EQ(parted_is_whole(few.db()), 3u);
}

TEST(Listing, DisplayStatusOfEachDocument) {
  DocumentsFixture f;  // today is 2027-01-15
  const std::string converted = f.quotation_in("accepted");
  ASSERT_TRUE(f.call("quotations.convert", {{"id", converted}}, f.admin));
  const std::string to_order = f.quotation_in("accepted");
  f.seed("INSERT INTO sales_orders(id,client_id,source_quote_id,date,expected_date,revision,client_snapshot,company_snapshot,"
         "notes,conditions,created_by) SELECT 'o1',client_id,id,date,due_date,1,client_snapshot,company_snapshot,notes,"
         "conditions,?2 FROM commercial_documents WHERE id=?1",
         {to_order, f.admin_id()});
  f.seed("INSERT INTO quotation_routes(quote_id,route_kind,order_id,actor_id) VALUES(?1,'order','o1',?2)",
         {to_order, f.admin_id()});
  const std::string sent = f.quotation_in("sent");

  auto invoice = [&](json due) {
    json args = DocumentsFixture::draft("invoice", "2027-01-02");
    args["due_date"] = std::move(due);
    const std::string id = f.save_id(args);
    f.validate(id);
    return id;
  };
  const std::string credited = invoice(nullptr);
  f.credit(credited, 2000);  // its whole line: 24,000 cents
  const std::string credited_and_paid = invoice(nullptr);
  f.pay("pp", credited_and_paid, 12000);
  f.credit(credited_and_paid, 1000);
  const std::string paid = invoice("2027-01-03");
  f.pay("p-paid", paid, 24000);
  const std::string late = invoice("2027-01-14");
  f.pay("p-late", late, 100);
  const std::string due_today = invoice("2027-01-15");
  const std::string partial = invoice(nullptr);
  f.pay("p-part", partial, 100);
  const std::string draft = f.save_id(DocumentsFixture::draft("invoice"));

  auto quotations = statuses(f, "quotation");
  EXPECT_EQ(quotations[converted], "converted");
  EXPECT_EQ(quotations[to_order], "accepted");
  EXPECT_EQ(quotations[sent], "sent");
  auto invoices = statuses(f, "invoice");
  EXPECT_EQ(invoices[credited], "credited");
  EXPECT_EQ(invoices[credited_and_paid], "paid");
  EXPECT_EQ(invoices[paid], "paid");
  EXPECT_EQ(invoices[late], "overdue");
  EXPECT_EQ(invoices[due_today], "validated");
  EXPECT_EQ(invoices[partial], "partial");
  EXPECT_EQ(invoices[draft], "draft");
  auto credits = statuses(f, "credit");
  EXPECT_EQ(credits.size(), 2u);
  for (const auto& [id, status] : credits) EXPECT_EQ(status, "validated");
}

TEST(Listing, RowsOrderKeysAndPermissions) {
  DocumentsFixture f;
  const std::string a = f.save_id(DocumentsFixture::draft("quotation", "2025-03-14"));
  const std::string b = f.save_id(DocumentsFixture::draft("quotation", "2025-03-14", json::array({line_json()}), "c2"));
  const std::string later = f.save_id(DocumentsFixture::draft("quotation", "2025-04-01"));
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES('bare','quotation','DEV-X','c1','{}','{}','2025-01-01',?1)",
         {f.admin_id()});
  f.seed("UPDATE clients SET name='Client Two today' WHERE id='c2'");

  auto r = f.call("documents.list", {{"kind", "  quotation \n"}}, f.admin);
  ASSERT_TRUE(r) << code_of(r);
  ASSERT_EQ(r->size(), 4u);
  // Newest date first; of one date, the later created first.
  EXPECT_EQ((*r)[0]["id"], later);
  EXPECT_EQ((*r)[1]["id"], b);
  EXPECT_EQ((*r)[2]["id"], a);
  EXPECT_EQ((*r)[3]["id"], "bare");
  // Every column, the client's current name, the total and the status shown.
  std::vector<std::string> keys;
  for (auto it = (*r)[1].begin(); it != (*r)[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"client", "client_id", "client_snapshot", "company_snapshot", "conditions",
                                            "created_at", "created_by", "currency", "date", "display_status",
                                            "due_date", "id", "kind", "notes", "number", "reason", "source_devis_id",
                                            "source_invoice_id", "status", "total_cents", "updated_at",
                                            "validated_at"}));
  EXPECT_EQ((*r)[1]["client"], "Client Two today");
  EXPECT_EQ((*r)[1]["total_cents"], 24000);
  EXPECT_TRUE((*r)[3]["total_cents"].is_null());

  const std::string quoter = f.sign_in_with({"quotations.view"});
  EXPECT_EQ(code_of(f.call("documents.list", {{"kind", "quotation"}}, quoter)), "OK");
  EXPECT_EQ(code_of(f.call("documents.list", {{"kind", "credit"}}, quoter)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("documents.list", {{"kind", "order"}}, quoter)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("documents.list", json::object(), quoter)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("documents.list", {{"kind", "Quotation"}}, quoter)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("documents.list", {{"kind", "quotation"}})), "UNAUTHORIZED");
}

TEST(Listing, RowsAgreeWithTheBalancesTheViewsDefine) {
  DocumentsFixture f;
  f.seed_money_situations();
  const std::string converted = f.quotation_in("accepted");
  ASSERT_TRUE(f.call("quotations.convert", {{"id", converted}}, f.admin));
  f.quotation_in("sent");
  // The list as the views define it, read row by row through them.
  constexpr const char* kThroughTheViews =
      "SELECT d.*,c.name AS client,t.total_cents,CASE WHEN d.kind='quotation' AND EXISTS(SELECT 1 FROM commercial_documents i WHERE "
      "i.source_devis_id=d.id) THEN 'converted' WHEN d.kind='invoice' AND d.status='validated' THEN CASE WHEN "
      "b.credited_cents>=1 AND b.credited_cents=b.total_cents THEN 'credited' WHEN b.balance_cents=0 THEN 'paid' WHEN "
      "d.due_date<date(?2) THEN 'overdue' WHEN b.paid_cents>0 THEN 'partial' ELSE 'validated' END ELSE d.status END "
      "display_status FROM commercial_documents d JOIN clients c ON c.id=d.client_id LEFT JOIN document_totals t ON "
      "t.document_id=d.id LEFT JOIN invoice_balances b ON b.id=d.id WHERE d.kind=?1 ORDER BY d.date DESC,d.rowid DESC";
  for (const char* kind : {"invoice", "quotation", "credit"}) {
    SCOPED_TRACE(kind);
    auto listed = f.call("documents.list", {{"kind", kind}}, f.admin);
    ASSERT_TRUE(listed) << code_of(listed);
    const json expected = f.rows(kThroughTheViews, {std::string(kind), std::string("2027-01-15")});
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(*listed, expected);
  }
  // Every status a list shows appears among the invoices.
  std::set<std::string> seen;
  const auto invoices = f.call("documents.list", {{"kind", "invoice"}}, f.admin);
  ASSERT_TRUE(invoices);
  for (const auto& row : *invoices) seen.insert(row["display_status"]);
  EXPECT_EQ(seen, (std::set<std::string>{"credited", "draft", "overdue", "paid", "partial", "validated"}));
}

// Both snapshots come back as the very texts stored, whatever their form: the list reads them,
// it never parses, re-serialises or resolves them. A company snapshot taken since the logo has
// its own table names the logo by digest; the list hands that reference out, not the logo.
TEST(Listing, SnapshotsAreTheStoredTexts) {
  DocumentsFixture f;
  const std::string logo = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoq"
                           "wgAxcko4d223NoAAAAASUVORK5CYII=";
  ASSERT_TRUE(f.call("company.save", {{"record", {{"name", "Atlas & Fils"}, {"logo", logo}}}}, f.admin));
  const std::string referenced_quotation = f.save_id(DocumentsFixture::draft("quotation", "2025-05-02"));
  const std::string referenced_invoice = f.save_id(DocumentsFixture::draft("invoice", "2025-05-02"));
  f.validate(referenced_invoice);
  f.credit(referenced_invoice, 1000, false);  // a credit note copies the invoice's snapshots
  struct Case {
    const char* id;
    const char* kind;
    const char* client_snapshot;
    const char* company_snapshot;
  } seeded[] = {
      // As written before the logo had its table: the logo's bytes inside the snapshot.
      {"embedded", "quotation", R"({"id":"c1","name":"Client One"})",
       R"({"logo":"data:image/png;base64,iVBORw0KGgo=","name":"Atlas"})"},
      // Spacing, key order, escapes and a number form that a parse and dump would all change.
      {"odd-form", "quotation", "{ \"name\" : \"Cli\\u00e9nt\\/One\" ,\"id\":\"c1\", \"n\": 1.50 }",
       "{\"name\":\"\u0627\u0644\u0623\u0637\u0644\u0633\",\"logo\":\"sha256:00\",\"a\":[ ]}"},
      // A reference whose logo row is missing: the list does not look it up, so it answers.
      {"dangling", "invoice", R"({"id":"c1"})", R"({"logo":"sha256:0123456789abcdef","name":"Atlas"})"},
  };
  for (const auto& c : seeded) {
    f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
           "VALUES(?1,?2,?3,'c1',?4,?5,'2025-04-01',?6)",
           {std::string(c.id), std::string(c.kind), std::string("N-") + c.id, std::string(c.client_snapshot),
            std::string(c.company_snapshot), f.admin_id()});
  }
  const json stored = f.rows("SELECT id,client_snapshot,company_snapshot FROM commercial_documents");
  std::map<std::string, json> by_id;
  for (const auto& row : stored) by_id[row["id"]] = row;
  ASSERT_EQ(by_id.size(), 6u);
  const std::string reference = by_id[referenced_quotation]["company_snapshot"];
  ASSERT_NE(reference.find("\"logo\":\"sha256:"), std::string::npos) << reference;
  ASSERT_EQ(reference.find("data:image"), std::string::npos);

  auto check = [&](const json& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row["id"].get<std::string>());
      const json& want = by_id.at(row["id"]);
      ASSERT_TRUE(row["client_snapshot"].is_string());
      ASSERT_TRUE(row["company_snapshot"].is_string());
      EXPECT_EQ(row["client_snapshot"], want["client_snapshot"]);
      EXPECT_EQ(row["company_snapshot"], want["company_snapshot"]);
    }
  };
  std::size_t listed = 0;
  for (const char* kind : {"quotation", "invoice", "credit"}) {
    SCOPED_TRACE(kind);
    auto r = f.call("documents.list", {{"kind", kind}}, f.admin);
    ASSERT_TRUE(r) << code_of(r);
    check(*r);
    listed += r->size();
    // The same from the list read in parts side by side.
    auto parted = list_documents(f.db(), kind, 0);
    ASSERT_TRUE(parted) << code_of(parted);
    check(*parted);
  }
  EXPECT_EQ(listed, 6u);
  // The detail of the same document resolves the reference; only the list shows it.
  auto detail = f.call("documents.detail", {{"id", referenced_invoice}}, f.admin);
  ASSERT_TRUE(detail) << code_of(detail);
  EXPECT_NE(detail->dump().find(logo), std::string::npos);
}

}  // namespace
}  // namespace quillance::commercial::testing
