#pragma once
// Routing of operation names. Names compare byte for byte: case matters, nothing is trimmed.
//
// Every name the system serves has one row in the route table (routes.cpp) with every rule the
// gateway keeps for it: which router the system's order sends it to, who checks the session
// and which permissions, in what order, the second export check and the CSV audit record. The
// row says nothing about how the work is done: the last step of a request finds the handler by
// the operation's name in the tables the domain modules publish (operations.cpp).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "state/operation.hpp"

namespace quillance::gateway {

using Token = std::optional<std::string>;
using state::Actor;
using state::AppState;

// The routers of the system's order, first match wins: the five session operations inline, then
// the prefixes "delivery_invoices." and "deliveries." (with "orders.close_remaining"), the order
// group ("orders." and "quotations.conversion_state"), the administrative set, the financial
// set, and everything else.
enum class Router : std::uint8_t { Inline, DeliveryInvoices, Deliveries, OrderGroup, Admin, Financial, Domain };

// Who checks the session before the handler runs.
enum class Checks : std::uint8_t {
  // No session at all: the handler receives the token (application information and sign-in).
  None,
  // The gateway checks the session and the row's permissions in order, before anything else;
  // a name whose handler is not built yet answers "UNKNOWN_OPERATION" only after them.
  Gateway,
  // The handler's own rule: the gateway checks the session (and the row's permissions) just
  // before calling it; a name whose handler is not built yet answers "UNKNOWN_OPERATION"
  // before any check, like a name no router serves.
  Handler,
};

// Where the first permission comes from. Every rule but Listed reads an argument before the
// session is looked at, so a missing or unknown word answers "INVALID_INPUT" even without one.
enum class PermissionRule : std::uint8_t {
  Listed,        // the row's list
  EntityView,    // "clients.view" or "catalog.view" by the argument "entity", exactly one of those two words
  EntityManage,  // "clients.manage" or "catalog.manage" by the argument "entity", the same way
  RecordView,    // the view permission of the trimmed "entity": clients, catalog_items, users, roles
  RecordManage,  // the manage permission of the trimmed "entity"
  KindView,      // the view permission of the trimmed "kind": quotation, invoice, credit
  KindManage,    // the manage permission of the trimmed "kind"
};

// What the gateway does around the handler.
enum class Around : std::uint8_t {
  Nothing,
  MasterCsvAudit,  // after a successful export, the audit record "MASTER_CSV_EXPORTED"
  ReportPage,      // the report with the export flag on, then its page: {"html"}
  ReportCsv,       // the report with the export flag on, "REPORT_CSV_EXPORTED", then {"csv"}
};

using OpenHandler = core::Result<json> (*)(AppState& state, const Token& token, const json& args);

struct Route {
  std::string_view name;
  Router router;
  Checks checks;
  std::array<std::string_view, 4> permissions{};  // each one check_session, in order; "" ends the list
  PermissionRule rule = PermissionRule::Listed;
  bool export_check = false;  // a further check_session with "documents.export"
  Around around = Around::Nothing;
  // The write frame reads the user's role again inside its transaction and requires the row's
  // permissions once more (state::require_permissions, through Actor::recheck_permissions),
  // because what the handler writes depends on the role as it stands when the transaction begins.
  bool rechecks_in_transaction = false;
  OpenHandler open = nullptr;  // Checks::None only
};

// The rows of every catalogued name, one per name.
std::span<const Route> routes();
const Route* find_route(std::string_view name);

// The administrative set, served by the administrative router: the rows of that router, and a
// name without a row that begins with "imports.", "reports." or "commercial.settings".
bool is_admin_operation(std::string_view name);
// The financial set: the rows of that router, and "documents.save" only when args is an object
// whose "kind" is the text "invoice".
bool is_financial_operation(std::string_view name, const json& args);
// The router of a name: its row's (for "documents.save", by its argument); a name without a row
// goes where its prefix would send it, to be refused there.
Router router_for(std::string_view name, const json& args);

// The handlers by name, from every module's table, and the three steps of a report that the
// administrative router assembles itself for pages and CSV files.
using BoundHandler = std::function<core::Result<json>(AppState&, const Actor&, const json&)>;
struct ReportSteps {
  std::function<core::Result<json>(AppState&, const json& args, bool export_all)> run;
  std::function<core::Result<std::string>(AppState&, const json& report, const json& args)> render_html;
  std::function<core::Result<std::string>(const json& report)> to_csv;
};
struct Operations {
  std::unordered_map<std::string, BoundHandler> handlers;
  ReportSteps reports;

  // Adds a module's table; false when a name is already taken.
  bool add(state::OperationTable table);
};

// The handlers of every module's table.
const Operations& default_operations();

core::Result<json> dispatch_operation(AppState& state, const Token& token, const std::string& operation,
                                      const json& args);
core::Result<json> dispatch_operation(const Operations& operations, AppState& state, const Token& token,
                                      const std::string& operation, const json& args);

// The five operations around the session.
core::Result<json> handle_app_info(AppState& state, const Token& token, const json& args);
core::Result<json> handle_auth_setup(AppState& state, const Token& token, const json& args);
core::Result<json> handle_auth_login(AppState& state, const Token& token, const json& args);
core::Result<json> handle_auth_logout(AppState& state, const Token& token, const json& args);
core::Result<json> handle_auth_me(AppState& state, const Token& token, const json& args);

// The key of the login-attempt map: the typed name lower-cased with Unicode case mapping.
std::string login_attempt_key(std::string_view username);

inline constexpr std::int64_t kThrottleFailures = 5;
inline constexpr std::int64_t kThrottleWindow = 59;  // seconds after the last counted failure

}  // namespace quillance::gateway
