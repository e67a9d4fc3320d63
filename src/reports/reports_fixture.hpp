#pragma once
// For this module's tests: one small business on 2027-01-15 with every kind of record a report
// reads, seeded straight into the database with bound parameters, and the figures the reports
// must give on it (computed by hand in the comments).
//
//  F1 Alpha 2026-11-10 due 2026-12-10: Chaise 2 × 100.00 at 20 % + Pose 1 × 50.00 at 10 % = 295.00;
//     paid 100.00 (cash), 50.00 paid by transfer and reversed, credit note A2 of one chair 120.00:
//     balance 75.00, 36 days late.
//  F2 Beta 2026-12-20 due today: Chaise 1 × 100.00 at 20 % = 120.00, paid by cheque: paid.
//  F3 Alpha 2027-01-05 due yesterday: Conseil 200.00 at 20 % = 240.00, credited in full by A1.
//  F4 Beta 2027-01-12 without due date: Pose 2 × 50.00 at 10 % = 110.00, nothing paid.
//  F5 Alpha 2027-01-14 draft: Chaise 1 × 100.00 at 20 % = 120.00.
//  D1 Alpha 2027-01-13 due 2027-02-13, assembled from a delivery note: Livraison béton 3 × 10.00
//     at 20 % = 36.00.
//  Q1 Alpha 2027-01-02 sent: 80.00 + 16.00; Q2 Beta 2026-12-01 draft without lines.
//  A1 (2027-01-10) and A2 (2027-01-08) validated; A3 (2027-01-14) a draft credit note on F4.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/domain_fixture.hpp"
#include "support/seed_client.hpp"

namespace quillance::reports::testing {

using quillance::testing::code_of;

struct SeedLine {
  const char* item;  // nullptr: no catalogue item
  const char* description;
  std::int64_t quantity_milli;
  std::int64_t price_cents;
  std::int64_t tax_bp;
  const char* source_line = nullptr;  // a credit note's invoice line
};

struct ReportsFixture : quillance::testing::DomainFixture {
  std::string admin = sign_in_admin();
  std::string admin_id = rows("SELECT id FROM users WHERE role_id='admin' LIMIT 1")[0]["id"];

  void client(const std::string& id, const std::string& name) {
    ::quillance::testing::seed_client(db(), {.id = id, .code = "C-" + id, .name = name});
  }

  // A draft document with its lines (ids id-l0, id-l1, …), validated when asked.
  void document(const std::string& id, const std::string& kind, const std::string& client_id, const std::string& date,
                const std::optional<std::string>& due, const std::vector<SeedLine>& lines, const std::string& status,
                const std::string& source_invoice = "") {
    const std::string name = rows("SELECT name FROM clients WHERE id=?1", {client_id})[0]["name"];
    seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,"
         "created_by,source_invoice_id,reason) VALUES(?1,?2,?3,?4,?5,'{}',?6,?7,?8,?9,?10)",
         {id, kind, id, client_id, json{{"name", name}}.dump(), date,
          due ? core::SqlValue(*due) : core::SqlValue(core::SqlNull{}), admin_id,
          source_invoice.empty() ? core::SqlValue(core::SqlNull{}) : core::SqlValue(source_invoice),
          kind == "credit" ? "Retour" : ""});
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const SeedLine& l = lines[i];
      const std::int64_t net = (l.quantity_milli * l.price_cents + 500) / 1000;
      const std::int64_t tax = (net * l.tax_bp + 5000) / 10000;
      seed("INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
           "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents,source_line_id) "
           "VALUES(?1,?2,?3,?4,?5,?6,'u',?7,0,?8,?9,0,?9,?10,?11,?12)",
           {id + "-l" + std::to_string(i), id, static_cast<std::int64_t>(i),
            l.item ? core::SqlValue(std::string(l.item)) : core::SqlValue(core::SqlNull{}), std::string(l.description),
            l.quantity_milli, l.price_cents, l.tax_bp, net, tax, net + tax,
            l.source_line ? core::SqlValue(std::string(l.source_line)) : core::SqlValue(core::SqlNull{})});
    }
    if (status != "draft") seed("UPDATE commercial_documents SET status=?2 WHERE id=?1", {id, status});
  }

  void pay(const std::string& id, const std::string& invoice, const std::string& date, std::int64_t cents,
           const std::string& method, const std::string& created_at) {
    seed("INSERT INTO payments(id,invoice_id,date,amount_cents,method,reference,recorded_by,created_at) "
         "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
         {id, invoice, date, cents, method, "REF-" + id, admin_id, created_at});
  }

  // The invoice's record of having been assembled from a delivery note of a confirmed order. The
  // operations that write these rows check them with triggers this fixture steps around; the
  // reports read the invoice like any other.
  template <class F>
  void without_triggers(F&& writes) {
    int previous = -1;
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &previous);
    writes();
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, previous, &previous);
  }

  void mark_delivery_invoice(const std::string& invoice, const std::string& client_id) {
    without_triggers([&] {
    seed("INSERT INTO sales_orders(id,number,number_year,number_seq,client_id,date,status,revision,client_snapshot,"
         "company_snapshot,created_by,confirmed_by,confirmed_at) VALUES('o1','BC-2027-0001',2027,1,?1,'2027-01-02',"
         "'confirmed',1,'{}','{}',?2,?2,'2027-01-02 10:00:00')",
         {client_id, admin_id});
    seed("INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,transition_by,"
         "created_by) VALUES('b1',?1,'o1','validated',2,printf('%.64c','0'),?2,?2)",
         {invoice, admin_id});
    });
  }

  ReportsFixture() {
    client("c1", "Alpha SARL");
    client("c2", "=Beta \"Co\"");
    seed("INSERT INTO catalog_items(id,reference,type,name,price_cents,tax_bp) VALUES('i1','REF-1','product','Chaise',"
         "10000,2000)");
    document("F1", "invoice", "c1", "2026-11-10", "2026-12-10",
             {{"i1", "Chaise", 2000, 10000, 2000}, {nullptr, "Pose", 1000, 5000, 1000}}, "validated");
    pay("P1", "F1", "2026-12-01", 10000, "cash", "2026-12-01 09:00:00");
    pay("P2", "F1", "2026-12-05", 5000, "transfer", "2026-12-05 09:00:00");
    seed("INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES('R2','P2','Rejet',?1)", {admin_id});
    document("F2", "invoice", "c2", "2026-12-20", "2027-01-15", {{"i1", "Chaise", 1000, 10000, 2000}}, "validated");
    pay("P3", "F2", "2027-01-05", 12000, "cheque", "2027-01-05 09:00:00");
    document("F3", "invoice", "c1", "2027-01-05", "2027-01-14", {{nullptr, "Conseil", 1000, 20000, 2000}}, "validated");
    document("A1", "credit", "c1", "2027-01-10", std::nullopt,
             {{nullptr, "Conseil", 1000, 20000, 2000, "F3-l0"}}, "validated", "F3");
    document("A2", "credit", "c1", "2027-01-08", std::nullopt, {{"i1", "Chaise", 1000, 10000, 2000, "F1-l0"}},
             "validated", "F1");
    document("F4", "invoice", "c2", "2027-01-12", std::nullopt, {{nullptr, "Pose", 2000, 5000, 1000}}, "validated");
    document("A3", "credit", "c2", "2027-01-14", std::nullopt, {{nullptr, "Pose", 1000, 5000, 1000, "F4-l0"}}, "draft",
             "F4");
    document("F5", "invoice", "c1", "2027-01-14", std::nullopt, {{"i1", "Chaise", 1000, 10000, 2000}}, "draft");
    document("D1", "invoice", "c1", "2027-01-13", "2027-02-13", {{nullptr, "Livraison béton", 3000, 1000, 2000}},
             "draft");
    mark_delivery_invoice("D1", "c1");
    // Validated as the delivery-invoice validation leaves it; its own guards are stepped around.
    without_triggers(
        [&] { seed("UPDATE commercial_documents SET status='validated',validated_at='2027-01-13 10:00:00' WHERE id='D1'"); });
    document("Q1", "quotation", "c1", "2027-01-02", std::nullopt, {{nullptr, "Étude", 1000, 8000, 2000}}, "sent");
    document("Q2", "quotation", "c2", "2026-12-01", std::nullopt, {}, "draft");
  }

  // "reports.run" as the administrator; fails the test on an error.
  json run(json args) {
    auto r = call("reports.run", std::move(args), admin);
    EXPECT_TRUE(r) << code_of(r);
    return r ? *r : json::object();
  }
};

// The values of one column of a report's rows, in order.
inline json column_of(const json& report, const char* key) {
  json out = json::array();
  for (const json& row : report["rows"]) out.push_back(row.value(key, json()));
  return out;
}

}  // namespace quillance::reports::testing
