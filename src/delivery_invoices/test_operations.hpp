#pragma once
// The fixture of the operation tests: the module's fixture with a signed-in administrator whose
// id is a canonical UUID (as the recovery ledger wants every actor), the seven operations called
// through the gateway, and damage written past the schema's guards with the triggers switched off
// for the moment of the write, so that the file's schema stays the expected one and only its data
// is damaged.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/ids.hpp"
#include "delivery_invoices/test_fixture.hpp"
#include "gateway/gateway.hpp"

namespace quillance::delivery_invoices::testing {

struct OpsFixture : Fixture {
  OpsFixture() {
    admin_id = core::new_id();
    add_user(admin_id, "admin");
    admin_token = sign_in(admin_id);
  }

  json create_args(std::vector<std::string> notes, const std::string& request_id = core::new_id()) {
    return json{{"request_id", request_id}, {"delivery_ids", notes}, {"date", "2027-01-20"}};
  }
  json action_args(const std::string& invoice_id, std::int64_t revision, const std::string& reason = "",
                   const std::string& request_id = core::new_id()) {
    return json{{"request_id", request_id}, {"invoice_id", invoice_id}, {"expected_revision", revision},
                {"reason", reason}};
  }
  // A created invoice's id (empty when the creation was refused).
  std::string create(std::vector<std::string> notes) {
    json r = call_ok("delivery_invoices.create", create_args(std::move(notes)));
    return r.is_object() ? r["batch"]["invoice_id"].get<std::string>() : std::string();
  }
  std::string code(const std::string& operation, json args, const std::string& token) {
    return code_of(call(operation, std::move(args), token));
  }
  std::string code(const std::string& operation, json args) { return code(operation, std::move(args), admin_token); }

  // Statements run in one transaction with the triggers off; fails the test on any error.
  void damage(const std::vector<std::pair<std::string, std::vector<core::SqlValue>>>& writes) {
    // The call reports the setting after it, so the one in force is read first.
    int previous = -1, ignored = -1;
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &previous);
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &ignored);
    seed("BEGIN");
    for (const auto& [sql, params] : writes) seed(sql, params);
    seed("COMMIT");
    sqlite3_db_config(db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, previous, &ignored);
  }

  // What opening the data folder again answers.
  std::string reopen_code() {
    state.reset();
    auto opened = gateway::open_app_state(dir.file("data"));
    if (!opened) return opened.error().code;
    state = std::move(*opened);
    return "OK";
  }
};

// Four batches of one order, in the order the check meets them: x reserved (two notes, two order
// lines), y released, z reserved, w validated.
struct FourBatches {
  OpsFixture f;
  Order order;
  std::string a, b, c, d, e;
  std::string x, y, z, w;

  FourBatches() {
    order = f.confirmed_order({{6000, 1235, 1000, 2000, "Ciment CPJ 45"}, {2000, 45000, 0, 1400, "Transport"}});
    a = f.confirmed_note(order, {{0, 1500}});
    b = f.confirmed_note(order, {{0, 1500}, {1, 1000}});
    c = f.confirmed_note(order, {{0, 1000}});
    d = f.confirmed_note(order, {{0, 1000}});
    e = f.confirmed_note(order, {{1, 1000}});
    x = f.create({a, b});
    y = f.create({c});
    f.call_ok("delivery_invoices.release", f.action_args(y, 2, "Erreur de saisie"));
    z = f.create({d});
    w = f.create({e});
    f.call_ok("delivery_invoices.validate", f.action_args(w, 2));
  }

  std::string batch_of(const std::string& invoice) {
    return f.rows("SELECT id FROM invoice_delivery_batches WHERE invoice_id=?1", {invoice})[0]["id"];
  }
};

}  // namespace quillance::delivery_invoices::testing
