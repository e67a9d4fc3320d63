#pragma once
// Where the handlers of the other subsystems plug into the gateway: one table per router. An
// empty slot answers "UNKNOWN_OPERATION" once the gateway's own checks for the name have passed,
// so a catalogued operation whose subsystem is not built yet behaves like an unknown name.
// Plugging a handler in is one assignment in default_handler_tables().
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "recovery/app_state.hpp"

namespace quillance::gateway {

using Token = std::optional<std::string>;
using recovery::Actor;
using recovery::AppState;

// A router or handler that checks the session itself: (state, token, operation, args).
using TokenRouter = std::function<core::Result<json>(AppState&, const Token&, const std::string&, json)>;
// A handler that receives the actor the gateway checked: (state, actor, operation, args).
using ActorHandler = std::function<core::Result<json>(AppState&, const Actor&, const std::string&, json)>;

// Handlers of the administrative router, each with the inputs it is given.
struct AdminHandlers {
  std::function<core::Result<json>(core::Connection&)> dashboard_summary;
  std::function<core::Result<json>(core::Connection&, const Actor&)> dashboard_widgets;
  std::function<core::Result<json>(core::Connection&, const json& args)> index_invoices;
  std::function<core::Result<json>()> list_report_kinds;
  std::function<core::Result<json>(core::Connection&, const json& args, bool export_all)> run_report;
  std::function<core::Result<std::string>(core::Connection&, const json& report, const json& args)> render_report_html;
  std::function<core::Result<std::string>(const json& report)> report_to_csv;
  std::function<core::Result<json>(core::Connection&, const std::string& operation, const json& args)> index_records;
  std::function<core::Result<json>(core::Connection&, const json& args)> export_records_csv;
  std::function<core::Result<json>(core::Connection&)> load_commercial_settings;
  std::function<core::Result<json>(core::Connection&, const Actor&, const json& args)> save_commercial_settings;
  std::function<core::Result<json>(core::Connection&, const Actor&, const std::string& operation, const json& args)>
      save_or_delete_tax_rate;
  std::function<core::Result<json>(core::Connection&, const Actor&, const std::string& operation, const json& args)>
      save_or_delete_payment_method;
  std::function<core::Result<json>(const json& args)> import_template;
  std::function<core::Result<json>(core::Connection&, const json& args)> preview_import;
  std::function<core::Result<json>(core::Connection&, const Actor&, const json& args)> commit_import;
};

// Handlers of the order group; the gateway checks the permissions of the last four itself.
struct OrderHandlers {
  TokenRouter listing;    // "orders.index", "quotations.conversion_state"
  TokenRouter render;     // "orders.render", "orders.print"
  ActorHandler detail;    // "orders.detail"
  ActorHandler draft;     // "orders.create", "orders.update"
  ActorHandler preview;   // "orders.preview"
  ActorHandler lifecycle; // "orders.confirm", "orders.from_quotation"
};

struct HandlerTables {
  TokenRouter delivery_invoices;  // names beginning "delivery_invoices."
  TokenRouter deliveries;         // names beginning "deliveries.", and "orders.close_remaining"
  OrderHandlers orders;
  AdminHandlers admin;
  TokenRouter financial;  // the financial set
  TokenRouter domain;     // everything else
};

// The handlers of the subsystems built so far.
const HandlerTables& default_handler_tables();

}  // namespace quillance::gateway
