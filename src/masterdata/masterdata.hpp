#pragma once
// Master data and settings: clients, catalogue, users, roles, company, preferences, commercial
// settings, tax rates and payment methods. The one header other modules include.
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::masterdata {

// name → handler of every operation this module serves.
state::OperationTable operations();

// The stored 'commercial' settings record as parsed JSON, of any JSON type. "STORAGE_ERROR"
// when the row is missing, unreadable or not JSON. The database verification asks it too.
core::Result<json> load_commercial_settings(core::Connection& db);

// Handlers.
core::Result<json> list_payment_methods(state::AppState& state, const state::Actor& actor, const json& args);

// CSV export of clients and catalogue items, and the empty import templates.
core::Result<json> export_records_csv(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> import_template(state::AppState& state, const state::Actor& actor, const json& args);

}  // namespace quillance::masterdata
