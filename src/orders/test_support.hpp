/*
 * Seeds documents in the order they depend on each other and builds the JSON drafts that order
 * writes take. A test calls add_basics first, since the quotation and invoice helpers refer to its
 * clients, items and seller by fixed ids. It then calls add_quotation, and add_invoice_from with
 * that quotation's id if an invoice is wanted. Those helpers write through the fixture's database,
 * while draft_line, product_line and draft just build values that a test can alter before sending.
 */
#pragma once
// Rows of other subsystems that the order tests stand on (clients, catalogue items, quotations
// and invoices made from them), seeded with bound parameters as the schema's triggers accept
// them, and draft arguments built field by field.
#include <cstdint>
#include <string>
#include <vector>

#include "core/line_amounts.hpp"
#include "support/domain_fixture.hpp"
#include "support/seed_client.hpp"

namespace quillance::orders::testing {

using quillance::testing::code_of;
using quillance::testing::DomainFixture;

// The first eight characters of an id go into derived codes and numbers: the two clients get
// C-0a6f3c1e and C-1b7e4d2f. A new id should differ from the others within those characters.
inline const std::string kClient = "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20";
inline const std::string kOtherClient = "1b7e4d2f-6c8e-4d3b-8f2a-4e6c8b0d2f31";
inline const std::string kProduct = "2c8f5e3a-7d9f-4e4c-9a3b-5f7d9c1e3a42";
inline const std::string kService = "3d9a6f4b-8e0a-4f5d-8b4c-6a8e0d2f4b53";
inline const std::string kSeller = "seller";

inline void add_client(DomainFixture& f, const std::string& id, const std::string& name, bool active = true) {
  ::quillance::testing::seed_client(f.db(), {.id = id, .code = "C-" + id.substr(0, 8), .name = name, .address = "1 rue des Orangers",
                                .active = active});
}

inline void add_item(DomainFixture& f, const std::string& id, const std::string& type, const std::string& reference,
                     bool active = true) {
  // ?2 is bound once and used twice, so the item's name equals its reference. The flag is widened
  // to a 64-bit integer 1 or 0 for binding.
  f.seed("INSERT INTO catalog_items(id,reference,type,name,unit,price_cents,tax_bp,active) VALUES(?1,?2,?3,?2,'u',1000,2000,?4)",
         {id, reference, type, std::int64_t{active ? 1 : 0}});
}

// The clients, items and the user who writes the seeded documents.
inline void add_basics(DomainFixture& f) {
  // client_snapshot_of repeats these two names by hand; change both places together or the
  // snapshots stop matching the client rows.
  add_client(f, kClient, "Atlas Négoce");
  add_client(f, kOtherClient, "Société Riad");
  add_item(f, kProduct, "product", "REF-P1");
  add_item(f, kService, "service", "REF-S1");
  f.add_user(kSeller, "admin");
}

struct QuoteLine {
  std::string id;
  std::string item_id;  // '' for a descriptive line
  std::string description = "Article";
  std::string unit = "u";
  // Quantities count thousandths, so the default line is one unit at 10000 cents.
  std::int64_t quantity_milli = 1000;
  std::int64_t price_cents = 10000;
  std::int64_t discount_bp = 0;
  std::int64_t tax_bp = 2000;
};

struct Quote {
  std::string id;
  std::string client = kClient;
  std::string status = "accepted";
  std::string date = "2026-11-20";
  std::string due_date = "2026-12-20";  // '' for none
  std::string notes = "Livraison sous huitaine";
  std::string conditions = "30 jours";
  // When empty, add_quotation derives the number from the id.
  std::string number;
  std::vector<QuoteLine> lines;
};

// Chooses between two names: an id other than kClient gets "Société Riad".
inline std::string client_snapshot_of(const std::string& client) {
  return json{{"id", client}, {"name", client == kClient ? "Atlas Négoce" : "Société Riad"}}.dump();
}

// A quotation written as a draft with its lines, then moved to its status.
inline void add_quotation(DomainFixture& f, const Quote& q) {
  // An id starting "12345678-" gives "DEV-12345678". Quotations whose ids share the first eight
  // characters need an explicit number to be told apart.
  const std::string number = q.number.empty() ? "DEV-" + q.id.substr(0, 8) : q.number;
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,"
         "notes,conditions,created_by) VALUES(?1,'quotation',?2,?3,?4,?5,?6,?7,?8,?9,?10)",
         {q.id, number, q.client, client_snapshot_of(q.client), std::string(R"({"name":"Quillance SARL"})"), q.date,
          q.due_date.empty() ? core::SqlValue{core::SqlNull{}} : core::SqlValue{q.due_date}, q.notes, q.conditions,
          kSeller});
  // Positions start at 0 and follow the order of the vector.
  std::int64_t position = 0;
  for (const QuoteLine& l : q.lines) {
    // The five stored amounts are computed from quantity, price, discount and tax, so a test
    // cannot seed a line whose totals disagree with its inputs.
    auto a = core::compute_line_amounts(
        core::LineInput{l.description, l.quantity_milli, l.unit, l.price_cents, l.discount_bp, l.tax_bp});
    // ASSERT_TRUE requires a function returning void and leaves just this helper: the remaining
    // lines and the status update are skipped, and the calling test continues with the failure
    // recorded.
    ASSERT_TRUE(a);
    f.seed("INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
           "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
           "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)",
           {l.id, q.id, position++, l.item_id.empty() ? core::SqlValue{core::SqlNull{}} : core::SqlValue{l.item_id},
            l.description, l.quantity_milli, l.unit, l.price_cents, l.discount_bp, l.tax_bp, a->gross_cents,
            a->discount_cents, a->net_cents, a->tax_cents, a->total_cents});
  }
  if (q.status != "draft") f.seed("UPDATE commercial_documents SET status=?2 WHERE id=?1", {q.id, q.status});
}

// An invoice converted from the quotation: the database records the quotation's 'invoice' route.
inline void add_invoice_from(DomainFixture& f, const std::string& invoice_id, const std::string& quotation_id,
                             const std::string& client = kClient) {
  // source_devis_id is the link to the quotation, which has to be seeded beforehand. This helper
  // inserts no invoice lines.
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by,"
         "source_devis_id) VALUES(?1,'invoice',?2,?3,?4,'{}','2026-11-25',?5,?6)",
         {invoice_id, "FAC-" + invoice_id.substr(0, 8), client, client_snapshot_of(client), kSeller, quotation_id});
}

inline json draft_line(const std::string& description = "Article", std::int64_t quantity_milli = 1000,
                       std::int64_t price_cents = 10000) {
  return json{{"item_type", "descriptive"}, {"description", description}, {"unit", "u"},
              {"quantity_milli", quantity_milli}, {"price_cents", price_cents}, {"discount_bp", 0},
              {"tax_bp", 2000}};
}

// Overrides draft_line's type and adds the item id. 2000 thousandths at 5000 cents come to 10000
// cents, the same as a default draft_line. The type is not looked up from the item, so kService
// needs "service" passed with it.
inline json product_line(const std::string& item = kProduct, const std::string& type = "product") {
  json l = draft_line("Produit catalogue", 2000, 5000);
  l["item_type"] = type;
  l["item_id"] = item;
  return l;
}

inline json draft(const std::string& request_id, json lines, const std::string& date = "2027-01-10",
                  const std::string& client = kClient) {
  return json{{"request_id", request_id}, {"client_id", client}, {"date", date}, {"lines", std::move(lines)}};
}

}  // namespace quillance::orders::testing
