/*
 * Turns an operation name, a token and JSON arguments into a handler's reply or an error code.
 * dispatch_operation finds the row, permissions_of works out what it demands, check_access proves
 * that against the session, and only then does the handler or the report assembly run with the
 * resulting actor. That order is visible to callers, because it decides which error they get
 * first. Names without a row are placed by prefix in router_for, and only administrative ones have
 * a session checked before they are refused.
 */
#include "gateway/routing.hpp"


#include "commercial/commercial.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "masterdata/masterdata.hpp"
#include "state/sessions.hpp"

namespace quillance::gateway {

namespace {

core::Result<json> unknown() { return core::fail("UNKNOWN_OPERATION"); }

// The entity argument chooses between exactly two permissions; it never reaches SQL as text.
std::optional<std::string_view> entity_of(const json& args) {
  // Arrays and null count as a missing entity, which permissions_of answers with "INVALID_INPUT".
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("entity");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const auto& e = it->get_ref<const std::string&>();
  // The view returned is of a literal, not of the text inside args, so it does not depend on how
  // long args lives.
  if (e == "clients") return std::string_view("clients");
  if (e == "catalog_items") return std::string_view("catalog_items");
  return std::nullopt;
}

// Absent and null look alike to the caller, which keeps every key in an audit context: a search
// without a status is recorded as {"search":"Ben","status":null}.
json member_or_null(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? json(nullptr) : *it;
}

// The permissions to check in order. A rule that reads an argument refuses a bad word before
// the session is looked at, so such a request answers "INVALID_INPUT" even without a token.
core::Result<std::vector<std::string>> permissions_of(const Route& route, const json& args) {
  std::vector<std::string> out;
  switch (route.rule) {
    case PermissionRule::Listed:
      break;
    case PermissionRule::EntityView:
    case PermissionRule::EntityManage: {
      auto e = entity_of(args);
      if (!e) return core::fail("INVALID_INPUT");
      // entity_of yields only two words, so false means "catalog_items". A third word added there
      // would get the catalogue permissions unless this choice is extended too.
      const bool clients = *e == "clients";
      if (route.rule == PermissionRule::EntityView) out.emplace_back(clients ? "clients.view" : "catalog.view");
      else out.emplace_back(clients ? "clients.manage" : "catalog.manage");
      break;
    }
    case PermissionRule::RecordView:
    case PermissionRule::RecordManage: {
      auto word = core::required_text(args, "entity");
      if (!word) return core::pass(word);
      // The view and manage permissions can be the same: listing " users " already asks for
      // "users.manage".
      auto p = masterdata::entity_permissions(*word, route.rule == PermissionRule::RecordManage);
      if (!p) return core::pass(p);
      out.emplace_back(*p);
      break;
    }
    case PermissionRule::KindView:
    case PermissionRule::KindManage: {
      auto kind = core::required_text(args, "kind");
      if (!kind) return core::pass(kind);
      // For example, kind "invoice" under KindManage gives "invoices.manage".
      auto p = commercial::document_permission(*kind, route.rule == PermissionRule::KindManage ? "manage" : "view");
      if (!p) return core::pass(p);
      out.push_back(std::move(*p));
      break;
    }
  }
  // Listed permissions come after the one from the rule. Empty entries are the unused slots of the
  // fixed array and are skipped; passed on, each would become a check of its own.
  for (auto p : route.permissions) {
    if (!p.empty()) out.emplace_back(p);
  }
  return out;
}

// One check_session per permission, in order (one without permission when there is none), then
// the export check. The actor of the last check is the one handed on.
core::Result<Actor> check_access(AppState& state, const Token& token, const std::vector<std::string>& permissions,
                                 bool export_check) {
  std::optional<Actor> actor;
  // Without this branch a row with no permissions would run its handler with no session check at
  // all.
  if (permissions.empty()) {
    auto checked = state::check_session(state, token, std::nullopt);
    if (!checked) return core::pass(checked);
    actor = std::move(*checked);
  }
  // The first failed check ends the request, so later permissions are not looked at.
  for (const auto& p : permissions) {
    auto checked = state::check_session(state, token, p);
    if (!checked) return core::pass(checked);
    actor = std::move(*checked);
  }
  if (export_check) {
    auto checked = state::check_session(state, token, "documents.export");
    if (!checked) return core::pass(checked);
    actor = std::move(*checked);
  }
  // The actor is set by now: either the list was empty and the first branch filled it, or the loop
  // ran at least once.
  return std::move(*actor);
}

// An administrative name without a row still has its group's permission checked first, so it
// answers "UNAUTHORIZED" without a valid session.
core::Result<json> unlisted_admin(AppState& state, const Token& token, std::string_view name, const json& args) {
  // A temporary row lets the normal permission code serve a name the table lacks.
  Route rule{.name = name, .router = Router::Admin, .checks = Checks::Gateway};
  // "imports.other" with entity "users" therefore answers "INVALID_INPUT" before the session is
  // read, while with "clients" it goes on to require "clients.manage".
  if (name.starts_with("imports.")) rule.rule = PermissionRule::EntityManage;
  else if (name.starts_with("reports.")) rule.permissions = {"reports.view"};
  else rule.permissions = {"settings.manage"};
  auto permissions = permissions_of(rule, args);
  if (!permissions) return core::pass(permissions);
  if (auto actor = check_access(state, token, *permissions, false); !actor) return core::pass(actor);
  // Passing the check changes only the error, from a session or permission refusal to this one.
  return unknown();
}

core::Result<json> run_report_outputs(const ReportSteps& steps, AppState& state, const Actor& actor, const Route& route,
                                      const json& args) {
  // Calling an empty std::function would throw. All three steps are required together, even for a
  // page, which does not use to_csv.
  if (!steps.run || !steps.render_html || !steps.to_csv) return unknown();
  auto report = steps.run(state, args, true);
  if (!report) return report;
  // Anything other than ReportPage is treated as CSV below, so the caller must pass only those two
  // kinds.
  if (route.around == Around::ReportPage) {
    auto html = steps.render_html(state, *report, args);
    if (!html) return core::pass(html);
    return json{{"html", std::move(*html)}};
  }
  const json kind = member_or_null(args, "report");
  // Text is recorded bare, so "sales" stays sales; other values are recorded as JSON, 7 as "7" and
  // a missing report as "null". The replace handler keeps dump from throwing on invalid UTF-8.
  const std::string entity_id =
      kind.is_string() ? kind.get<std::string>() : kind.dump(-1, ' ', false, json::error_handler_t::replace);
  const json context = {{"filters", member_or_null(*report, "filters")}, {"rows", member_or_null(*report, "total")}};
  // If the record cannot be written, the caller gets that error and no CSV.
  if (auto audit = core::write_audit_with_context(state.db, actor.id, "REPORT_CSV_EXPORTED", "report", entity_id, context);
      !audit) {
    return core::pass(audit);
  }
  auto csv = steps.to_csv(*report);
  if (!csv) return core::pass(csv);
  return json{{"csv", std::move(*csv)}};
}

}  // namespace

// The row outranks the prefix: "invoices.index" is administrative without any of the prefixes, and
// "reports" is not, because its row is financial.
bool is_admin_operation(std::string_view name) {
  if (const Route* route = find_route(name)) return route->router == Router::Admin;
  // A name without a row still belongs to the administrative set by its prefix, so that it is
  // refused only after the set's session check.
  return name.starts_with("imports.") || name.starts_with("reports.") || name.starts_with("commercial.settings");
}

bool is_financial_operation(std::string_view name, const json& args) {
  // Tested before the table, whose row for this name says Domain. The kind is not trimmed, so "
  // invoice" stays on the domain road.
  if (name == "documents.save") {
    if (!args.is_object()) return false;
    auto it = args.find("kind");
    return it != args.end() && it->is_string() && it->get_ref<const std::string&>() == "invoice";
  }
  const Route* route = find_route(name);
  return route != nullptr && route->router == Router::Financial;
}

Router router_for(std::string_view name, const json& args) {
  if (const Route* route = find_route(name)) {
    // Among Domain rows only "documents.save" can answer true here.
    if (route->router == Router::Domain && is_financial_operation(name, args)) return Router::Financial;
    return route->router;
  }
  // Only names without a row get this far, so "orders.close_remaining" has already gone to
  // Deliveries by its row and not to the order group by its prefix.
  if (name.starts_with("delivery_invoices.")) return Router::DeliveryInvoices;
  if (name.starts_with("deliveries.")) return Router::Deliveries;
  if (name.starts_with("orders.")) return Router::OrderGroup;
  if (is_admin_operation(name)) return Router::Admin;
  return Router::Domain;
}

bool Operations::add(state::OperationTable table) {
  for (const auto& op : table) {
    // emplace keeps the handler already present. Entries added before the clash stay in the map
    // when this returns false.
    if (!handlers.emplace(std::string(op.name), op.handler).second) return false;
  }
  return true;
}

core::Result<json> dispatch_operation(AppState& state, const Token& token, const std::string& operation,
                                      const json& args) {
  return dispatch_operation(default_operations(), state, token, operation, args);
}

core::Result<json> dispatch_operation(const Operations& operations, AppState& state, const Token& token,
                                      const std::string& operation, const json& args) {
  const Route* route = find_route(operation);
  if (route == nullptr) {
    // Only the administrative set checks anything before refusing a name it does not serve.
    if (router_for(operation, args) == Router::Admin) return unlisted_admin(state, token, operation, args);
    return unknown();
  }
  // These names have no entry in the handler map, so they must leave before the lookup.
  if (route->checks == Checks::None) return route->open(state, token, args);

  auto found = operations.handlers.find(operation);
  const BoundHandler* handler = found == operations.handlers.end() ? nullptr : &found->second;
  const bool composed = route->around == Around::ReportPage || route->around == Around::ReportCsv;
  // Report pages and CSV have no handler either and get past this line only because their rows use
  // Checks::Gateway.
  if (route->checks == Checks::Handler && handler == nullptr) return unknown();

  auto permissions = permissions_of(*route, args);
  if (!permissions) return core::pass(permissions);
  auto actor = check_access(state, token, *permissions, route->export_check);
  if (!actor) return core::pass(actor);
  // Done after check_access, which creates the actor. Permissions taken from an argument would be
  // included, the separate export check would not.
  if (route->rechecks_in_transaction) actor->recheck_permissions.assign(permissions->begin(), permissions->end());
  actor->session_token = token;

  // Must come before the null test below, which would refuse every assembled report.
  if (composed) return run_report_outputs(operations.reports, state, *actor, *route, args);
  if (handler == nullptr) return unknown();
  auto result = (*handler)(state, *actor, args);
  // A failed export returns here and leaves no audit record.
  if (!result || route->around != Around::MasterCsvAudit) return result;
  const json context = {{"search", member_or_null(args, "search")}, {"status", member_or_null(args, "status")}};
  // entity_of is read without a test because permissions_of has already refused any other word.
  // MasterCsvAudit therefore belongs only on rows with an Entity rule.
  if (auto audit =
          core::write_audit_with_context(state.db, actor->id, "MASTER_CSV_EXPORTED", *entity_of(args), "", context);
      !audit) {
    return core::pass(audit);
  }
  return result;
}

}  // namespace quillance::gateway
