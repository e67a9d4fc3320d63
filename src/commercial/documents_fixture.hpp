/*
 * Prepares documents for tests by two routes: requests such as "documents.save" run through the
 * real handlers, while validation, payments, reversals and credit notes are inserted with SQL. A
 * typical test builds arguments with line_json and draft, saves them, validates the result, then
 * attaches payments or credits to the returned id. Everything acts on the one database of the base
 * fixture, with the admin session as the default caller. Amounts are in cents, quantities in
 * thousandths of a unit and rates in basis points.
 */
#pragma once
// For this module's tests: the domain fixture with clients, catalogue items and documents seeded
// straight into the database, and the requests the document tests send most.
#include <string>
#include <vector>

#include "support/domain_fixture.hpp"
#include "support/seed_client.hpp"

namespace quillance::commercial::testing {

using quillance::testing::code_of;

// One line of 2 units at 100.00 with 20 % tax: 24,000 cents in all.
inline json line_json(std::string description = "Article", std::int64_t quantity = 2000, std::int64_t price = 10000,
                      std::int64_t discount = 0, std::int64_t tax = 2000) {
  return {{"description", std::move(description)}, {"quantity_milli", quantity}, {"unit", "u"},
          {"price_cents", price},                  {"discount_bp", discount},    {"tax_bp", tax}};
}

// The base fixture is constructed first and `admin` next, so the constructor body runs with a
// database and an admin session ready. It seeds c1, the client draft() names by default, and c2.
struct DocumentsFixture : quillance::testing::DomainFixture {
  std::string admin = sign_in_admin();

  DocumentsFixture() {
    seed_client("c1", "Client One");
    seed_client("c2", "Client Two");
  }

  // The member hides the free function of the same name, so the call inside must be fully
  // qualified to reach it.
  void seed_client(const std::string& id, const std::string& name, bool active = true) {
    ::quillance::testing::seed_client(db(), {.id = id, .code = "CODE-" + id, .name = name, .active = active});
  }
  void seed_item(const std::string& id, bool active = true) {
    seed("INSERT INTO catalog_items(id,reference,type,name,price_cents,tax_bp,active) VALUES(?1,?2,'product',?3,100,2000,?4)",
         {id, "REF-" + id, "Item " + id, std::int64_t{active ? 1 : 0}});
  }
  // Replaces the whole stored record rather than merging into it, and changes nothing if the
  // settings table has no 'commercial' row.
  void set_commercial_settings(const json& record) {
    seed("UPDATE settings SET value=?1 WHERE key='commercial'", {record.dump()});
  }

  // Holds neither an id nor a due date. A caller adds "id" to save over an existing draft, or
  // "due_date" to give an invoice one.
  static json draft(const std::string& kind, const std::string& date = "2025-03-14", json lines = json::array({line_json()}),
                    const std::string& client = "c1") {
    return {{"kind", kind}, {"client_id", client}, {"date", date}, {"lines", std::move(lines)}};
  }

  // A saved draft's reply (DocumentView for quotations, DocumentDetail for invoices).
  json save(const json& args, const std::string& token = "") {
    // An empty token stands for the admin session, so an explicitly empty token cannot be used to
    // test a missing session.
    auto r = call("documents.save", args, token.empty() ? admin : token);
    EXPECT_TRUE(r) << code_of(r) << " " << args.dump().substr(0, 200);
    // EXPECT_TRUE records a refused save without stopping the test, so an empty object is
    // returned; save_id then throws when it reads the missing id as a string.
    return r ? *r : json::object();
  }
  std::string save_id(const json& args) { return save(args)["document"]["id"].get<std::string>(); }

  // Reaches the status by real transitions: "draft" needs none, "sent" one, and any other status
  // goes through "sent" first. A refused transition is recorded as a failure, but the id is still
  // returned.
  std::string quotation_in(const std::string& status, const std::string& client = "c1") {
    const std::string id = save_id(draft("quotation", "2025-03-14", json::array({line_json()}), client));
    if (status == "draft") return id;
    EXPECT_TRUE(call("quotations.transition", {{"id", id}, {"status", "sent"}}, admin));
    if (status != "sent") {
      EXPECT_TRUE(call("quotations.transition", {{"id", id}, {"status", status}}, admin));
    }
    return id;
  }

  // Validates a draft directly, as the validation operation will.
  void validate(const std::string& id) {
    // There is no condition on kind or current status, so the same update serves invoices and
    // credit notes, and an unknown id changes no row.
    seed("UPDATE commercial_documents SET status='validated',validated_at=CURRENT_TIMESTAMP WHERE id=?1", {id});
  }
  void pay(const std::string& payment_id, const std::string& invoice_id, std::int64_t cents,
           const std::string& created_at = "2027-01-15 09:00:00") {
    // The payment date is fixed; only created_at varies, and that is what orders the payments in
    // an invoice's detail.
    seed("INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by,created_at) "
         "VALUES(?1,?2,'2027-01-15',?3,'cash',?4,?5)",
         {payment_id, invoice_id, cents, admin_id(), created_at});
  }
  // A validated credit note crediting `quantity` of the invoice's first line.
  std::string credit(const std::string& invoice_id, std::int64_t quantity, bool validated = true) {
    // The note is stored without a status, then its line is added, and validation comes last, so
    // it is never validated while still lacking its line. Passing validated=false stops before
    // that step and leaves a draft.
    const std::string id = core::new_id();
    // The client and both snapshots are copied from the invoice, so the note carries the same
    // parties even if the client's own record has changed since.
    const json inv = rows("SELECT client_id,client_snapshot,company_snapshot FROM commercial_documents WHERE id=?1",
                          {invoice_id})[0];
    seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by,"
         "source_invoice_id,reason) VALUES(?1,'credit',?2,?3,?4,?5,'2027-01-15',?6,?7,'Retour')",
         {id, "AV-" + id.substr(0, 8), inv["client_id"].get<std::string>(), inv["client_snapshot"].get<std::string>(),
          inv["company_snapshot"].get<std::string>(), admin_id(), invoice_id});
    // The invoice must have a line at position 0 with a non-zero quantity, since that quantity is
    // the divisor below.
    const json src = rows("SELECT * FROM commercial_document_lines WHERE document_id=?1 AND position=0", {invoice_id})[0];
    // Amounts prorated as the credit notes do: (A × q + Q/2) div Q for a first credit.
    const std::int64_t q_all = src["quantity_milli"];
    // Adding half the divisor before the integer division rounds to the nearest cent: 5 cents for
    // 1,000 of 3,000 milli gives (5,000 + 1,500) / 3,000 = 2.
    auto part = [&](const char* key) { return (src[key].get<std::int64_t>() * quantity + q_all / 2) / q_all; };
    // Each part is rounded on its own, and gross and total are then summed from the parts instead
    // of being prorated, so gross less discount equals net, and net plus tax equals total, to the
    // cent.
    const std::int64_t net = part("net_cents"), tax = part("tax_cents"), disc = part("discount_cents");
    seed("INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
         "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents,source_line_id) "
         "VALUES(?1,?2,0,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)",
         {core::new_id(), id, src["item_id"].is_null() ? core::SqlValue(core::SqlNull{}) : core::SqlValue(src["item_id"].get<std::string>()),
          src["description"].get<std::string>(), quantity, src["unit"].get<std::string>(),
          src["price_cents"].get<std::int64_t>(), src["discount_bp"].get<std::int64_t>(), src["tax_bp"].get<std::int64_t>(),
          net + disc, disc, net, tax, net + tax, src["id"].get<std::string>()});
    if (validated) validate(id);
    return id;
  }
  // Invoices in every money situation a list tells apart, with today 2027-01-15: drafts (one
  // without lines), unpaid, late, partly paid, paid, a reversed payment, credited in full, in
  // part and paid for the rest, with a draft credit note, costing nothing, without a due date.
  void seed_money_situations() {
    // `due` is JSON so that nullptr can be passed to save an invoice with a null due date.
    auto invoice = [&](json due, json lines = json::array({line_json()})) {
      json args = draft("invoice", "2026-12-01", std::move(lines));
      args["due_date"] = std::move(due);
      return save_id(args);
    };
    auto validated = [&](json due, json lines = json::array({line_json()})) {
      const std::string id = invoice(std::move(due), std::move(lines));
      validate(id);
      return id;
    };
    invoice("2027-01-03");
    // Inserted directly with no lines. Its snapshot name "Snap" differs from c2's current name, so
    // a result shows which of the two was read.
    seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES('lineless','invoice','FAC-X','c2','{\"name\":\"Snap\"}','{}','2027-01-05',?1)",
         {admin_id()});
    // These three fall due one day before, on, and eight days after the assumed today; the fourth
    // has no due date.
    validated("2027-01-14");
    validated("2027-01-15");
    validated("2027-01-23");
    validated(nullptr);
    const std::string partly = validated("2027-02-01");
    pay("m1", partly, 1000);
    const std::string late_partly = validated("2027-01-10");
    pay("m2", late_partly, 1000);
    const std::string paid = validated("2027-01-01");
    pay("m3", paid, 24000);
    // The full payment is reversed and only the later 500 cents count, leaving 23,500 of 24,000
    // due.
    const std::string reversed = validated("2027-01-20");
    pay("m4", reversed, 24000);
    seed("INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES('r-m4','m4','Rejet',?1)", {admin_id()});
    pay("m5", reversed, 500);
    // Crediting all 2,000 milli cancels the 24,000 cents without a payment.
    credit(validated("2027-01-01"), 2000);
    // Half the quantity credits 12,000 cents and the payment covers the other 12,000, so neither
    // settles the invoice alone.
    const std::string half = validated("2027-01-01");
    credit(half, 1000);
    pay("m6", half, 12000);
    const std::string with_draft_credit = validated(nullptr);
    credit(with_draft_credit, 1000);
    // Worth 6,000 cents, but as a draft it must not lower the 12,000 left by the validated note.
    credit(with_draft_credit, 500, /*validated=*/false);
    // Two notes on the same line must add up: 6,000 cents each, leaving 12,000 to pay.
    const std::string twice = validated("2026-12-01");
    credit(twice, 500);
    credit(twice, 500);
    // One unit at price zero: past its due date, yet with nothing owed.
    validated("2027-01-01", json::array({line_json("gratuit", 1000, 0)}));
  }

  // LIMIT 1 has no ORDER BY, so the answer is well defined only while a single user holds the
  // admin role.
  std::string admin_id() { return rows("SELECT id FROM users WHERE role_id='admin' LIMIT 1")[0]["id"]; }
};

}  // namespace quillance::commercial::testing
