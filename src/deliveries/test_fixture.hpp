#pragma once
// The delivery tests' fixture: the common one, plus confirmed sales orders seeded as the schema
// accepts them (a draft with its lines, the year's order counter advanced, then the
// confirmation), and the argument objects of the delivery operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/domain_fixture.hpp"
#include "support/seed_client.hpp"

namespace quillance::deliveries::testing {

using quillance::testing::code_of;

inline constexpr const char* kClientName = "Atlas Matériaux";

struct SeededOrder {
  std::string id;
  std::string number;
  std::vector<std::string> lines;  // order line ids by position
};

struct DeliveryFixture : quillance::testing::DomainFixture {
  std::string admin;
  std::string client_id = core::new_id();

  DeliveryFixture() {
    add_role("seller-role", {"orders.view"});
    add_user("seller", "seller-role");
    admin = sign_in_admin();
    ::quillance::testing::seed_client(db(), {.id = client_id, .code = "C001", .name = kClientName});
  }

  std::string client_snapshot(const std::string& name = kClientName) const {
    return json{{"id", client_id}, {"name", name}}.dump();
  }
  static std::string company_snapshot() { return json{{"name", "Quillance SARL"}}.dump(); }

  // A directly drafted order with one descriptive line per quantity (thousandths).
  SeededOrder draft_order(const std::vector<std::int64_t>& quantities, const std::string& date = "2027-01-10",
                          const std::string& client_name = kClientName) {
    SeededOrder o{core::new_id(), "", {}};
    seed(
        "INSERT INTO sales_orders(id,client_id,date,status,revision,client_snapshot,company_snapshot,created_by) "
        "VALUES(?1,?2,?3,'draft',1,?4,?5,'seller')",
        {o.id, client_id, date, client_snapshot(client_name), company_snapshot()});
    std::int64_t position = 0;
    for (auto q : quantities) {
      o.lines.push_back(core::new_id());
      seed(
          "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
          "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
          "VALUES(?1,?2,?3,'descriptive','',?4,'u',?5,0,0,0,0,0,0,0,0)",
          {o.lines.back(), o.id, position, "Line " + std::to_string(position), q});
      ++position;
    }
    return o;
  }

  // The same order confirmed under the next number of its year.
  SeededOrder confirmed_order(const std::vector<std::int64_t>& quantities, const std::string& date = "2027-01-10",
                              const std::string& client_name = kClientName) {
    SeededOrder o = draft_order(quantities, date, client_name);
    const std::int64_t year = std::stoll(date.substr(0, 4));
    std::int64_t& last = order_sequences_[year];
    if (last == 0) {
      seed("INSERT INTO sales_document_sequences VALUES('order',?1,1)", {year});
    } else {
      seed("UPDATE sales_document_sequences SET last_value=last_value+1 WHERE kind='order' AND year=?1", {year});
    }
    ++last;
    char number[32];
    std::snprintf(number, sizeof number, "BC-%04lld-%04lld", static_cast<long long>(year),
                  static_cast<long long>(last));
    o.number = number;
    seed(
        "UPDATE sales_orders SET status='confirmed',revision=2,number=?1,number_year=?2,number_seq=?3,"
        "confirmed_by='seller',confirmed_at=CURRENT_TIMESTAMP WHERE id=?4",
        {o.number, year, last, o.id});
    return o;
  }

  // Arguments of "deliveries.create": (order line, quantity) pairs, a fresh request id.
  static json draft_args(const std::string& order_id, const std::vector<std::pair<std::string, std::int64_t>>& lines,
                         const std::string& date = "2027-01-15") {
    json l = json::array();
    for (const auto& [order_line_id, quantity] : lines) {
      l.push_back({{"order_line_id", order_line_id}, {"quantity_milli", quantity}});
    }
    return {{"request_id", core::new_id()}, {"order_id", order_id}, {"date", date}, {"lines", l}};
  }
  static json confirm_args(const std::string& id, std::int64_t revision,
                           const std::string& recipient = "Karim Alaoui") {
    return {{"request_id", core::new_id()},
            {"id", id},
            {"expected_revision", revision},
            {"recipient_name", recipient},
            {"received_date", "2027-01-15"}};
  }
  static json reason_args(const std::string& id, std::int64_t revision, const std::string& reason = "Returned goods") {
    return {{"request_id", core::new_id()}, {"id", id}, {"expected_revision", revision}, {"reason", reason}};
  }

  // A draft of the order as the administrator; its id.
  std::string create_draft(const SeededOrder& o, const std::vector<std::pair<std::size_t, std::int64_t>>& lines,
                           const std::string& date = "2027-01-15") {
    std::vector<std::pair<std::string, std::int64_t>> by_id;
    for (const auto& [index, quantity] : lines) by_id.emplace_back(o.lines.at(index), quantity);
    auto r = call("deliveries.create", draft_args(o.id, by_id, date), admin);
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["delivery"]["id"].get<std::string>() : std::string();
  }
  // A confirmed note of the order as the administrator; its id (revision 2).
  std::string confirmed_note(const SeededOrder& o, const std::vector<std::pair<std::size_t, std::int64_t>>& lines,
                             const std::string& date = "2027-01-15") {
    const std::string id = create_draft(o, lines, date);
    auto r = call("deliveries.confirm", confirm_args(id, 1), admin);
    EXPECT_TRUE(r) << code_of(r);
    return id;
  }

  // The remaining quantities of the order's lines by position, read from the schema's view.
  std::vector<std::int64_t> remaining(const SeededOrder& o) {
    std::vector<std::int64_t> out;
    for (const auto& line : o.lines) {
      out.push_back(count("SELECT remaining_milli FROM delivery_remaining WHERE order_line_id=?1", {line}));
    }
    return out;
  }

  // An invoice from delivery notes that reserves the note, created as a clerk creates it, so
  // that the file keeps passing the checks of invoicing from delivery notes. Returns the batch id.
  std::string reserve_in_invoice(const SeededOrder&, const std::string& note_id) {
    auto r = call("delivery_invoices.create",
                  {{"request_id", core::new_id()}, {"delivery_ids", {note_id}}, {"date", "2027-01-15"}}, admin);
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["batch"]["id"].get<std::string>() : std::string();
  }
  // The batch's release, as a clerk releases it.
  void release_invoice(const std::string& batch_id, const std::string& reason = "Wrong client") {
    const json batch = rows("SELECT invoice_id,revision FROM invoice_delivery_batches WHERE id=?1", {batch_id});
    ASSERT_EQ(batch.size(), 1u);
    auto r = call("delivery_invoices.release",
                  {{"request_id", core::new_id()},
                   {"invoice_id", batch[0]["invoice_id"]},
                   {"expected_revision", batch[0]["revision"]},
                   {"reason", reason}},
                  admin);
    EXPECT_TRUE(r) << code_of(r);
  }

 private:
  std::map<std::int64_t, std::int64_t> order_sequences_;
};

}  // namespace quillance::deliveries::testing
