#pragma once
// The fixture of this module's tests: a data folder opened as the program opens it, an
// administrator, a client, sales orders drafted and confirmed through "orders.create" and
// "orders.confirm", delivery notes through "deliveries.create" and "deliveries.confirm", and
// invoices from delivery notes assembled row by row in the order the schema expects (invoice and
// lines, batch, allocations, links, line links, then the reservation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ids.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "support/domain_fixture.hpp"
#include "support/seed_client.hpp"

namespace quillance::delivery_invoices::testing {

using quillance::testing::code_of;
inline std::string code_of(const core::Status& r) { return r ? std::string("OK") : r.error().code; }

// One line of an order as the interface drafts it.
struct OrderLineSpec {
  std::int64_t quantity_milli = 1000;
  std::int64_t price_cents = 1000;
  std::int64_t discount_bp = 0;
  std::int64_t tax_bp = 2000;
  std::string description = "Article";
};

struct Order {
  std::string id;
  std::string number;
  std::vector<std::string> lines;  // order line ids by position
};

struct Assembled {
  std::string invoice_id;
  std::string batch_id;
  std::vector<std::string> invoice_lines;  // by position
};

struct Fixture : quillance::testing::DomainFixture {
  std::string admin_token;
  std::string admin_id;
  // Fixed, so that printed pages are the same at every run.
  std::string client_id = "0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20";

  Fixture() {
    admin_token = sign_in_admin();
    admin_id = state->sessions.at(admin_token).user_id;
    ::quillance::testing::seed_client(db(), {.id = client_id, .code = "C001", .name = "Atlas Matériaux",
                                .address = "12 rue Ibn Batouta, Casablanca"});
  }

  core::Connection& db() { return state->db; }

  json call_ok(const std::string& operation, json args) {
    auto r = call(operation, std::move(args), admin_token);
    EXPECT_TRUE(r) << operation << ": " << code_of(r);
    return r ? *r : json();
  }

  // A confirmed order with these lines.
  Order confirmed_order(const std::vector<OrderLineSpec>& specs, const std::string& date = "2027-01-10") {
    json lines = json::array();
    for (const auto& s : specs) {
      lines.push_back({{"item_type", "descriptive"}, {"description", s.description}, {"unit", "u"},
                       {"quantity_milli", s.quantity_milli}, {"price_cents", s.price_cents},
                       {"discount_bp", s.discount_bp}, {"tax_bp", s.tax_bp}});
    }
    json created = call_ok("orders.create", {{"request_id", core::new_id()}, {"client_id", client_id},
                                             {"date", date}, {"lines", lines}});
    Order o;
    if (!created.is_object()) return o;
    o.id = created["order"]["id"].get<std::string>();
    json confirmed =
        call_ok("orders.confirm", {{"request_id", core::new_id()}, {"id", o.id}, {"expected_revision", 1}});
    if (confirmed.is_object()) o.number = confirmed["order"]["number"].get<std::string>();
    for (const json& row : rows("SELECT id FROM sales_order_lines WHERE order_id=?1 ORDER BY position", {o.id})) {
      o.lines.push_back(row["id"].get<std::string>());
    }
    return o;
  }

  // A draft note of (order line index, quantity) pairs; its id.
  std::string draft_note(const Order& o, const std::vector<std::pair<std::size_t, std::int64_t>>& lines,
                         const std::string& date = "2027-01-15") {
    json l = json::array();
    for (const auto& [index, quantity] : lines) {
      l.push_back({{"order_line_id", o.lines.at(index)}, {"quantity_milli", quantity}});
    }
    json r = call_ok("deliveries.create",
                     {{"request_id", core::new_id()}, {"order_id", o.id}, {"date", date}, {"lines", l}});
    return r.is_object() ? r["delivery"]["id"].get<std::string>() : std::string();
  }

  // A confirmed note; its id.
  std::string confirmed_note(const Order& o, const std::vector<std::pair<std::size_t, std::int64_t>>& lines,
                             const std::string& date = "2027-01-15") {
    const std::string id = draft_note(o, lines, date);
    call_ok("deliveries.confirm", {{"request_id", core::new_id()},
                                   {"id", id},
                                   {"expected_revision", 1},
                                   {"recipient_name", "Karim Alaoui"},
                                   {"received_date", date}});
    return id;
  }

  void reverse_note(const std::string& id, std::int64_t revision = 2) {
    call_ok("deliveries.reverse",
            {{"request_id", core::new_id()}, {"id", id}, {"expected_revision", revision}, {"reason", "Retour"}});
  }

  // An invoice from the notes, built and stored as the creation does it, left 'reserved'.
  // Fails the test when any step is refused.
  Assembled assemble(std::vector<std::string> delivery_ids, bool reserve = true) {
    Assembled a;
    auto built = build_invoice_lines_from_deliveries(db(), delivery_ids, true);
    EXPECT_TRUE(built) << code_of(built);
    if (!built) return a;
    a.invoice_id = core::new_id();
    a.batch_id = core::new_id();
    seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES(?1,'invoice',?2,?3,?4,?5,'2027-01-20',?6)",
         {a.invoice_id, "FAC-2027-" + std::to_string(1000 + ++invoices_), built->client_id, built->client_snapshot,
          built->company_snapshot, admin_id});
    json mapping = json::array();
    std::int64_t position = 0;
    for (const json& line : built->lines) {
      a.invoice_lines.push_back(core::new_id());
      seed("INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
           "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
           "VALUES(?1,?2,?3,NULL,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
           {a.invoice_lines.back(), a.invoice_id, position++, line["description"].get<std::string>(),
            line["quantity_milli"].get<std::int64_t>(), line["unit"].get<std::string>(),
            line["price_cents"].get<std::int64_t>(), line["discount_bp"].get<std::int64_t>(),
            line["tax_bp"].get<std::int64_t>(), line["gross_cents"].get<std::int64_t>(),
            line["discount_cents"].get<std::int64_t>(), line["net_cents"].get<std::int64_t>(),
            line["tax_cents"].get<std::int64_t>(), line["total_cents"].get<std::int64_t>()});
      mapping.push_back({{"delivery_line_id", line["delivery_line_id"]}, {"invoice_line_id", a.invoice_lines.back()}});
    }
    std::stable_sort(mapping.begin(), mapping.end(), [](const json& x, const json& y) {
      return x["delivery_line_id"].get<std::string>() < y["delivery_line_id"].get<std::string>();
    });
    auto digest = compute_source_digest(db(), *built, a.invoice_id, mapping);
    EXPECT_TRUE(digest) << code_of(digest);
    seed("INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,transition_by,"
         "created_by) VALUES(?1,?2,?3,'assembling',1,?4,?5,?5)",
         {a.batch_id, a.invoice_id, built->order_id, digest ? *digest : std::string(64, '0'), admin_id});
    for (std::size_t i = 0; i < built->lines.size(); ++i) {
      auto r = record_rounding_allocation(db(), a.invoice_id, a.invoice_lines[i], built->lines[i]);
      EXPECT_TRUE(r) << code_of(r);
    }
    for (std::size_t i = 0; i < delivery_ids.size(); ++i) {
      seed("INSERT INTO invoice_delivery_links VALUES(?1,?2,?3,?4,?5)",
           {a.batch_id, a.invoice_id, built->order_id, delivery_ids[i], static_cast<std::int64_t>(i)});
    }
    for (std::size_t i = 0; i < built->lines.size(); ++i) {
      const json& line = built->lines[i];
      seed("INSERT INTO invoice_delivery_line_links VALUES(?1,?2,?3,?4,?5,?6,?7)",
           {a.batch_id, a.invoice_id, built->order_id, line["delivery_id"].get<std::string>(),
            line["delivery_line_id"].get<std::string>(), line["order_line_id"].get<std::string>(),
            a.invoice_lines[i]});
    }
    if (reserve) {
      seed("UPDATE invoice_delivery_batches SET state='reserved',revision=2 WHERE id=?1", {a.batch_id});
    }
    return a;
  }

  void release(const Assembled& a) {
    seed("UPDATE invoice_delivery_batches SET state='released',revision=revision+1,reason='Erreur de saisie' "
         "WHERE id=?1",
         {a.batch_id});
  }

  // Lets a test change rows the schema freezes, to build states only a damaged file can be in:
  // drops every BEFORE UPDATE trigger of the table.
  void allow_updates(const std::string& table) { drop_triggers(table, "%BEFORE UPDATE%"); }
  void allow_deletes(const std::string& table) { drop_triggers(table, "%BEFORE DELETE%"); }
  void drop_triggers(const std::string& table, const std::string& pattern) {
    for (const json& t : rows("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name=?1 AND sql LIKE ?2",
                              {table, pattern})) {
      seed("DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
    }
  }

  // The five amounts of an invoice line, in the order gross, discount, net, tax, total.
  std::vector<std::int64_t> amounts_of(const std::string& invoice_line_id) {
    json r = rows("SELECT gross_cents,discount_cents,net_cents,tax_cents,total_cents FROM commercial_document_lines "
                  "WHERE id=?1",
                  {invoice_line_id});
    if (r.empty()) return {};
    return {r[0]["gross_cents"].get<std::int64_t>(), r[0]["discount_cents"].get<std::int64_t>(),
            r[0]["net_cents"].get<std::int64_t>(), r[0]["tax_cents"].get<std::int64_t>(),
            r[0]["total_cents"].get<std::int64_t>()};
  }

 private:
  int invoices_ = 0;
};

// The failure text of one statement run as it is (the code a trigger raised, or SQLite's own
// message), "OK" when it succeeds; used where the storage-error mapping would hide the code.
inline std::string raw_outcome(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params) {
  auto st = db.prepare(sql);
  if (!st) return st.error().message;
  if (auto b = st->bind_all(params); !b) return "BIND";
  auto r = st->run();
  return r ? std::string("OK") : r.error().message;
}

}  // namespace quillance::delivery_invoices::testing
