#include "gateway/routing.hpp"

#include <array>

#include "recovery/sessions.hpp"

namespace quillance::gateway {

namespace {

bool starts_with(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 12> kAdminNames = {
    "tax.save",       "tax.delete",     "dashboard",           "dashboard.widgets",    "records.csv",
    "records.index",  "payments.index", "invoices.index",      "commercial.defaults",  "payment_methods.list",
    "payment_methods.save", "payment_methods.delete"};

constexpr std::array<std::string_view, 17> kFinancialNames = {
    "reports",          "receivables",      "quotations.convert", "invoices.validate", "documents.detail",
    "documents.render", "documents.preview", "commercial.print",  "credits.prepare",   "credits.preview",
    "credits.save",     "credits.create",   "credits.validate",   "payments.list",     "payments.record",
    "payments.reverse", "payments.invoices"};

core::Result<json> unknown() { return core::fail("UNKNOWN_OPERATION"); }

core::Result<json> call(const TokenRouter& router, AppState& state, const Token& token, const std::string& operation,
                        json args) {
  if (!router) return unknown();
  return router(state, token, operation, std::move(args));
}

// The order group: the gateway itself checks the permissions of the operations whose handlers
// receive a checked actor, each check a full check_session, in the order listed.
core::Result<json> dispatch_orders(const OrderHandlers& h, AppState& state, const Token& token,
                                   const std::string& operation, json args) {
  if (operation == "orders.index" || operation == "quotations.conversion_state") {
    return call(h.listing, state, token, operation, std::move(args));
  }
  if (operation == "orders.print" || operation == "orders.render") {
    return call(h.render, state, token, operation, std::move(args));
  }
  struct Row {
    std::string_view name;
    std::array<std::string_view, 3> permissions;
    std::size_t count;
    const ActorHandler OrderHandlers::*handler;
  };
  static constexpr std::array<Row, 6> rows = {{
      {"orders.detail", {"orders.view"}, 1, &OrderHandlers::detail},
      {"orders.create", {"orders.manage"}, 1, &OrderHandlers::draft},
      {"orders.update", {"orders.manage"}, 1, &OrderHandlers::draft},
      {"orders.preview", {"orders.manage"}, 1, &OrderHandlers::preview},
      {"orders.confirm", {"orders.confirm", "orders.view"}, 2, &OrderHandlers::lifecycle},
      {"orders.from_quotation", {"orders.manage", "quotations.view", "quotations.validate"}, 3,
       &OrderHandlers::lifecycle},
  }};
  for (const auto& row : rows) {
    if (row.name != operation) continue;
    std::optional<Actor> actor;
    for (std::size_t i = 0; i < row.count; ++i) {
      auto checked = recovery::check_session(state, token, row.permissions[i]);
      if (!checked) return std::unexpected(checked.error());
      actor = std::move(*checked);
    }
    const ActorHandler& handler = h.*(row.handler);
    if (!handler) return unknown();
    return handler(state, *actor, operation, std::move(args));
  }
  return unknown();  // any other "orders." name, before any session check
}

}  // namespace

bool is_phase3_operation(std::string_view name) {
  if (starts_with(name, "imports.") || starts_with(name, "reports.")) return true;
  if (starts_with(name, "commercial.settings")) return true;
  return one_of(name, kAdminNames);
}

bool is_phase2_operation(std::string_view name, const json& args) {
  if (one_of(name, kFinancialNames)) return true;
  if (name != "documents.save" || !args.is_object()) return false;
  auto it = args.find("kind");
  return it != args.end() && it->is_string() && it->get_ref<const std::string&>() == "invoice";
}

core::Result<json> dispatch_operation(AppState& state, const Token& token, const std::string& operation, json args) {
  return dispatch_operation(default_handler_tables(), state, token, operation, std::move(args));
}

core::Result<json> dispatch_operation(const HandlerTables& tables, AppState& state, const Token& token,
                                      const std::string& operation, json args) {
  if (operation == "app.info") return handle_app_info(state);
  if (operation == "auth.logout") return handle_auth_logout(state, token);
  if (operation == "auth.me") return handle_auth_me(state, token);
  if (operation == "auth.setup") return handle_auth_setup(state, args);
  if (operation == "auth.login") return handle_auth_login(state, args);
  if (starts_with(operation, "delivery_invoices.")) {
    return call(tables.delivery_invoices, state, token, operation, std::move(args));
  }
  if (starts_with(operation, "deliveries.") || operation == "orders.close_remaining") {
    return call(tables.deliveries, state, token, operation, std::move(args));
  }
  if (starts_with(operation, "orders.") || operation == "quotations.conversion_state") {
    return dispatch_orders(tables.orders, state, token, operation, std::move(args));
  }
  if (is_phase3_operation(operation)) return dispatch_admin(tables, state, token, operation, std::move(args));
  if (is_phase2_operation(operation, args)) return call(tables.financial, state, token, operation, std::move(args));
  return call(tables.domain, state, token, operation, std::move(args));
}

}  // namespace quillance::gateway
