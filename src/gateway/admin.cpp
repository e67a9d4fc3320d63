/*
 * Routes administrative operations, named by strings such as "reports.csv", to the handlers of an
 * injected table. A request first has its permission worked out from the operation name and, for
 * imports and record lists, from its entity argument; the session is then checked against that
 * permission, and only then does a handler run. Exports and printing check the session a second
 * time for "documents.export", and the two CSV exports leave an audit record before their result
 * is returned. Errors pass back to the caller as they are, and a name without a route or a handler
 * answers UNKNOWN_OPERATION.
 */
#include <optional>
#include <string>
#include <string_view>

#include "core/audit.hpp"
#include "core/query.hpp"
#include "gateway/routing.hpp"
#include "recovery/sessions.hpp"

namespace quillance::gateway {

namespace {

bool starts_with(std::string_view name, std::string_view prefix) {
  // The prefixes passed in end with a dot, so "reports.run" matches "reports." while a bare
  // "reports" does not.
  return name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix;
}

core::Result<json> unknown() { return core::fail("UNKNOWN_OPERATION"); }

// The entity argument chooses between exactly two permissions; it never reaches SQL as text.
std::optional<std::string_view> entity_of(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("entity");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const auto& e = it->get_ref<const std::string&>();
  // The views returned point at literals, not into the request's JSON, so they stay valid after
  // args is gone.
  if (e == "clients") return std::string_view("clients");
  if (e == "catalog_items") return std::string_view("catalog_items");
  return std::nullopt;
}

// A missing key and a non-object both give null, so an audit context keeps the same keys whatever
// the request left out.
json member_or_null(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? json(nullptr) : *it;
}

// None: a valid session is enough. Error: the entity argument is refused.
core::Result<std::optional<std::string_view>> permission_for(std::string_view op, const json& args) {
  using P = std::optional<std::string_view>;
  // Covers the whole family, "imports.template" included: without a known entity, each is refused
  // with INVALID_INPUT before the session is looked at.
  if (starts_with(op, "imports.")) {
    auto e = entity_of(args);
    if (!e) return core::fail("INVALID_INPUT");
    return P(*e == "clients" ? "clients.manage" : "catalog.manage");
  }
  if (starts_with(op, "reports.")) return P("reports.view");
  if (op == "records.index" || op == "records.csv") {
    auto e = entity_of(args);
    if (!e) return core::fail("INVALID_INPUT");
    return P(*e == "clients" ? "clients.view" : "catalog.view");
  }
  if (op == "dashboard" || op == "dashboard.widgets") return P("dashboard.view");
  if (op == "invoices.index") return P("invoices.view");
  if (op == "payments.index") return P("payments.view");
  // An empty optional asks for a session but no particular permission; the same settings read
  // through "commercial.settings.get" fall to the last line and need "settings.manage".
  if (op == "commercial.defaults" || op == "payment_methods.list") return P();
  // The fallback is a strict one: a new operation left out of this list needs "settings.manage"
  // until it is given its own permission here.
  return P("settings.manage");
}

// An empty table entry answers UNKNOWN_OPERATION; calling it unchecked would be an error.
template <class F, class... A>
core::Result<json> run(const F& handler, A&&... a) {
  if (!handler) return unknown();
  return handler(std::forward<A>(a)...);
}

}  // namespace

core::Result<json> dispatch_admin(const HandlerTables& tables, AppState& state, const Token& token,
                                  const std::string& op, json args) {
  auto permission = permission_for(op, args);
  if (!permission) return std::unexpected(permission.error());
  auto actor = recovery::check_session(state, token, *permission);
  if (!actor) return std::unexpected(actor.error());

  const AdminHandlers& h = tables.admin;
  core::Connection& db = state.db;

  if (op == "dashboard") return run(h.dashboard_summary, db);
  if (op == "dashboard.widgets") return run(h.dashboard_widgets, db, *actor);
  if (op == "invoices.index") return run(h.index_invoices, db, args);
  if (op == "records.index" || op == "payments.index") return run(h.index_records, db, op, args);
  if (op == "records.csv") {
    // The first check covered only viewing the list; taking the data out needs this permission as
    // well.
    if (auto second = recovery::check_session(state, token, "documents.export"); !second) {
      return std::unexpected(second.error());
    }
    if (!h.export_records_csv) return unknown();
    auto exported = h.export_records_csv(db, args);
    if (!exported) return exported;
    const json context = {{"search", member_or_null(args, "search")}, {"status", member_or_null(args, "status")}};
    // The dereference relies on permission_for having already refused any request whose entity is
    // not one of the two. If the audit cannot be written, the export is withheld.
    if (auto audit = core::write_audit_with_context(db, actor->id, "MASTER_CSV_EXPORTED", *entity_of(args), "",
                                                    context);
        !audit) {
      return std::unexpected(audit.error());
    }
    return exported;
  }
  if (op == "commercial.defaults" || op == "commercial.settings.get") return run(h.load_commercial_settings, db);
  if (op == "commercial.settings.save") return run(h.save_commercial_settings, db, *actor, args);
  if (op == "tax.save" || op == "tax.delete") return run(h.save_or_delete_tax_rate, db, *actor, op, args);
  if (op == "payment_methods.list") {
    return core::query_json(db, "SELECT * FROM payment_methods ORDER BY position,code", {});
  }
  if (op == "payment_methods.save" || op == "payment_methods.delete") {
    return run(h.save_or_delete_payment_method, db, *actor, op, args);
  }
  if (op == "imports.template") return run(h.import_template, args);
  if (op == "imports.preview") return run(h.preview_import, db, args);
  if (op == "imports.commit") return run(h.commit_import, db, *actor, args);
  if (op == "reports.catalog") return run(h.list_report_kinds);
  if (op == "reports.run") return run(h.run_report, db, args, false);
  if (op == "reports.render" || op == "reports.print") {
    if (op == "reports.print") {
      if (auto second = recovery::check_session(state, token, "documents.export"); !second) {
        return std::unexpected(second.error());
      }
    }
    // Both handlers are tested before the report runs, so a missing renderer costs no query.
    if (!h.run_report || !h.render_report_html) return unknown();
    auto report = h.run_report(db, args, true);
    if (!report) return report;
    auto html = h.render_report_html(db, *report, args);
    if (!html) return std::unexpected(html.error());
    return json{{"html", std::move(*html)}};
  }
  if (op == "reports.csv") {
    if (auto second = recovery::check_session(state, token, "documents.export"); !second) {
      return std::unexpected(second.error());
    }
    if (!h.run_report || !h.report_to_csv) return unknown();
    auto report = h.run_report(db, args, true);
    if (!report) return report;
    const json kind = member_or_null(args, "report");
    // A report name that is not a string is recorded as its JSON text, so a missing one becomes
    // "null"; the replace mode keeps invalid UTF-8 from throwing.
    const std::string entity_id = kind.is_string() ? kind.get<std::string>() : kind.dump(-1, ' ', false, json::error_handler_t::replace);
    const json context = {{"filters", member_or_null(*report, "filters")}, {"rows", member_or_null(*report, "total")}};
    if (auto audit = core::write_audit_with_context(db, actor->id, "REPORT_CSV_EXPORTED", "report", entity_id, context);
        !audit) {
      return std::unexpected(audit.error());
    }
    auto csv = h.report_to_csv(*report);
    if (!csv) return std::unexpected(csv.error());
    return json{{"csv", std::move(*csv)}};
  }
  return unknown();
}

}  // namespace quillance::gateway
