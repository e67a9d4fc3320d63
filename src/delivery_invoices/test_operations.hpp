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

}  // namespace quillance::delivery_invoices::testing
