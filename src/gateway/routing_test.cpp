#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gateway/routing.hpp"
#include "gateway/test_fixture.hpp"

namespace quillance::gateway::testing {
namespace {

// Handlers for every catalogued name, each answering {"route": its own name}, so a reply tells
// which handler the gateway chose; the report steps answer with what they were given.
Operations probe_operations() {
  Operations o;
  for (const Route& route : routes()) {
    if (route.checks == Checks::None || route.around == Around::ReportPage || route.around == Around::ReportCsv) continue;
    const std::string name(route.name);
    o.handlers[name] = [name](AppState&, const Actor&, const json& args) -> core::Result<json> {
      if (name == "records.csv" && args.value("search", "") == "fail") return core::fail("EXPORT_LIMIT");
      return json{{"route", name}};
    };
  }
  o.reports.run = [](AppState&, const json& args, bool export_all) -> core::Result<json> {
    if (args.value("report", "") == "nope") return core::fail("INVALID_INPUT");
    return json{{"route", export_all ? "run_report(export)" : "run_report"}, {"filters", {{"from", "2026-01-01"}}}, {"total", 3}};
  };
  o.reports.render_html = [](AppState&, const json& report, const json&) -> core::Result<std::string> {
    return "render_report_html(" + report["route"].get<std::string>() + ")";
  };
  o.reports.to_csv = [](const json& report) -> core::Result<std::string> {
    return "report_to_csv(" + report["route"].get<std::string>() + ")";
  };
  return o;
}

// What a reply says about the route it took.
std::string route_of(const core::Result<json>& r) {
  if (!r) return r.error().code;
  if (r->contains("route")) return (*r)["route"].get<std::string>();
  if (r->contains("html")) return (*r)["html"].get<std::string>();
  if (r->contains("csv")) return (*r)["csv"].get<std::string>();
  return r->dump();
}

struct Row {
  std::string name;
  json args;
  Router router;                         // where the system's order sends it
  bool gateway_session;                  // the gateway itself requires a valid session
  std::vector<std::string> permissions;  // checked by the gateway, in order (second check last)
};

// The reply of the probe handlers: the handler named like the operation, or the assembled report.
std::string expected_reply(const std::string& name) {
  if (name == "reports.render" || name == "reports.print") return "render_report_html(run_report(export))";
  if (name == "reports.csv") return "report_to_csv(run_report(export))";
  return name;
}

const json kClients = {{"entity", "clients"}};
const json kItems = {{"entity", "catalog_items"}};

std::vector<Row> catalogue() {
  return {
      // Master data and settings
      {"records.list", kClients, Router::Domain, false, {"clients.view"}},
      {"records.list", kItems, Router::Domain, false, {"catalog.view"}},
      {"records.list", {{"entity", " users "}}, Router::Domain, false, {"users.manage"}},
      {"records.list", {{"entity", "roles"}}, Router::Domain, false, {"roles.manage"}},
      {"records.save", kItems, Router::Domain, false, {"catalog.manage"}},
      {"records.save", {{"entity", "users"}}, Router::Domain, false, {"users.manage"}},
      {"records.archive", kClients, Router::Domain, false, {"clients.manage"}},
      {"records.delete", {{"entity", "roles"}}, Router::Domain, false, {"roles.manage"}},
      {"records.index", kClients, Router::Admin, true, {"clients.view"}},
      {"records.index", kItems, Router::Admin, true, {"catalog.view"}},
      {"records.csv", kClients, Router::Admin, true, {"clients.view", "documents.export"}},
      {"records.csv", kItems, Router::Admin, true, {"catalog.view", "documents.export"}},
      {"company.get", json::object(), Router::Domain, false, {"company.manage"}},
      {"company.save", json::object(), Router::Domain, false, {"company.manage"}},
      {"settings.get", json::object(), Router::Domain, false, {"settings.manage"}},
      {"settings.save", json::object(), Router::Domain, false, {"settings.manage"}},
      {"tax.list", json::object(), Router::Domain, false, {}},
      {"tax.save", json::object(), Router::Admin, true, {"settings.manage"}},
      {"tax.delete", json::object(), Router::Admin, true, {"settings.manage"}},
      {"payment_methods.list", json::object(), Router::Admin, true, {}},
      {"payment_methods.save", json::object(), Router::Admin, true,
       {"settings.manage"}},
      {"payment_methods.delete", json::object(), Router::Admin, true,
       {"settings.manage"}},
      {"commercial.defaults", json::object(), Router::Admin, true, {}},
      {"commercial.settings.get", json::object(), Router::Admin, true, {"settings.manage"}},
      {"commercial.settings.save", json::object(), Router::Admin, true, {"settings.manage"}},
      {"imports.template", kClients, Router::Admin, true, {"clients.manage"}},
      {"imports.template", kItems, Router::Admin, true, {"catalog.manage"}},
      {"imports.preview", kClients, Router::Admin, true, {"clients.manage"}},
      {"imports.commit", kItems, Router::Admin, true, {"catalog.manage"}},
      {"payments.index", json::object(), Router::Admin, true, {"payments.view"}},
      // Commercial documents and payments
      {"documents.list", {{"kind", "quotation"}}, Router::Domain, false, {"quotations.view"}},
      {"documents.list", {{"kind", "\tinvoice "}}, Router::Domain, false, {"invoices.view"}},
      {"documents.list", {{"kind", "credit"}}, Router::Domain, false, {"credits.view"}},
      {"documents.save", {{"kind", "invoice"}}, Router::Financial, false, {"invoices.manage"}},
      {"documents.save", {{"kind", "quotation"}}, Router::Domain, false, {"quotations.manage"}},
      {"documents.save", {{"kind", " invoice"}}, Router::Domain, false, {"invoices.manage"}},
      {"documents.save", {{"kind", "credit"}}, Router::Domain, false, {"credits.manage"}},
      {"documents.detail", json::object(), Router::Financial, false, {}},
      {"documents.render", json::object(), Router::Financial, false, {}},
      {"documents.preview", json::object(), Router::Financial, false, {}},
      {"commercial.print", json::object(), Router::Financial, false, {}},
      {"quotations.transition", json::object(), Router::Domain, false, {"quotations.validate"}},
      {"quotations.convert", json::object(), Router::Financial, false, {"invoices.manage", "quotations.validate"}},
      {"invoices.validate", json::object(), Router::Financial, false, {"invoices.validate"}},
      {"credits.prepare", json::object(), Router::Financial, false, {"credits.manage", "invoices.view"}},
      {"credits.preview", json::object(), Router::Financial, false, {"credits.manage", "invoices.view"}},
      {"credits.save", json::object(), Router::Financial, false, {"credits.manage", "invoices.view"}},
      {"credits.create", json::object(), Router::Financial, false, {"credits.manage", "invoices.view"}},
      {"credits.validate", json::object(), Router::Financial, false, {"credits.manage"}},
      {"payments.record", json::object(), Router::Financial, false, {"payments.manage"}},
      {"payments.reverse", json::object(), Router::Financial, false, {"payments.manage"}},
      {"payments.invoices", json::object(), Router::Financial, false, {"payments.manage"}},
      {"payments.list", json::object(), Router::Financial, false, {"payments.view"}},
      {"receivables", json::object(), Router::Financial, false, {"invoices.view"}},
      {"reports", json::object(), Router::Financial, false, {"reports.view"}},
      // Sales orders
      {"orders.index", json::object(), Router::OrderGroup, false, {"orders.view"}},
      {"orders.detail", json::object(), Router::OrderGroup, true, {"orders.view"}},
      {"orders.create", json::object(), Router::OrderGroup, true, {"orders.manage"}},
      {"orders.update", json::object(), Router::OrderGroup, true, {"orders.manage"}},
      {"orders.preview", json::object(), Router::OrderGroup, true, {"orders.manage"}},
      {"orders.from_quotation", json::object(), Router::OrderGroup, true,
       {"orders.manage", "quotations.view", "quotations.validate"}},
      {"orders.confirm", json::object(), Router::OrderGroup, true, {"orders.confirm", "orders.view"}},
      {"orders.render", json::object(), Router::OrderGroup, false, {"orders.view"}},
      {"orders.print", json::object(), Router::OrderGroup, false, {"orders.view", "documents.export"}},
      {"quotations.conversion_state", json::object(), Router::OrderGroup, false, {"quotations.view"}},
      // Delivery notes
      {"deliveries.index", json::object(), Router::Deliveries, false, {"deliveries.view"}},
      {"deliveries.detail", json::object(), Router::Deliveries, false, {"deliveries.view"}},
      {"deliveries.sources", json::object(), Router::Deliveries, false, {"deliveries.view", "orders.view"}},
      {"deliveries.create", json::object(), Router::Deliveries, false, {"deliveries.manage", "orders.view"}},
      {"deliveries.update", json::object(), Router::Deliveries, false, {"deliveries.manage", "orders.view"}},
      {"deliveries.confirm", json::object(), Router::Deliveries, false, {"deliveries.confirm", "deliveries.view"}},
      {"deliveries.cancel", json::object(), Router::Deliveries, false, {"deliveries.manage", "deliveries.view"}},
      {"deliveries.reverse", json::object(), Router::Deliveries, false, {"deliveries.reverse", "deliveries.view"}},
      {"deliveries.render", json::object(), Router::Deliveries, false, {"deliveries.view"}},
      {"deliveries.print", json::object(), Router::Deliveries, false, {"deliveries.view", "documents.export"}},
      {"orders.close_remaining", json::object(), Router::Deliveries, false, {"orders.cancel", "orders.view"}},
      // Invoicing from delivery notes
      {"delivery_invoices.sources", json::object(), Router::DeliveryInvoices, false,
       {"deliveries.view", "invoices.view"}},
      {"delivery_invoices.detail", json::object(), Router::DeliveryInvoices, false,
       {"deliveries.view", "invoices.view"}},
      {"delivery_invoices.preview", json::object(), Router::DeliveryInvoices, false,
       {"deliveries.invoice", "deliveries.view", "invoices.manage"}},
      {"delivery_invoices.create", json::object(), Router::DeliveryInvoices, false,
       {"deliveries.invoice", "deliveries.view", "invoices.manage"}},
      {"delivery_invoices.release", json::object(), Router::DeliveryInvoices, false,
       {"deliveries.invoice", "deliveries.view", "invoices.manage"}},
      {"delivery_invoices.reacquire", json::object(), Router::DeliveryInvoices, false,
       {"deliveries.invoice", "deliveries.view", "invoices.manage"}},
      {"delivery_invoices.validate", json::object(), Router::DeliveryInvoices, false,
       {"deliveries.invoice", "invoices.validate", "deliveries.view", "invoices.manage"}},
      // Reports and dashboard
      {"dashboard", json::object(), Router::Admin, true, {"dashboard.view"}},
      {"dashboard.widgets", json::object(), Router::Admin, true, {"dashboard.view"}},
      {"invoices.index", json::object(), Router::Admin, true, {"invoices.view"}},
      {"reports.catalog", json::object(), Router::Admin, true, {"reports.view"}},
      {"reports.run", {{"report", "sales"}}, Router::Admin, true, {"reports.view"}},
      {"reports.render", {{"report", "sales"}}, Router::Admin, true, {"reports.view"}},
      {"reports.print", {{"report", "sales"}}, Router::Admin, true,
       {"reports.view", "documents.export"}},
      {"reports.csv", {{"report", "sales"}}, Router::Admin, true,
       {"reports.view", "documents.export"}},
      // Backup
      {"backup.create", json::object(), Router::Domain, false, {"backup.manage"}},
      {"backup.restore", json::object(), Router::Domain, false, {"backup.manage"}},
  };
}

std::string permissions_json(const std::vector<std::string>& perms) { return json(perms).dump(); }

TEST(Routing, EveryCataloguedNameReachesItsRouteWithItsPermissions) {
  const Operations probes = probe_operations();
  const Operations empty;
  Fixture f;
  std::set<std::string> names;
  int role_counter = 0;
  auto user_with = [&](const std::vector<std::string>& perms) {
    const std::string id = "r" + std::to_string(++role_counter);
    f.add_role(id, permissions_json(perms));
    f.add_user(id, id);
    return f.sign_in(id);
  };
  const std::string nothing = user_with({});

  for (const auto& row : catalogue()) {
    names.insert(row.name);
    SCOPED_TRACE(row.name + " " + row.args.dump());
    EXPECT_EQ(router_for(row.name, row.args), row.router);
    const std::string reply = expected_reply(row.name);
    // Without a token: a handler always runs behind a session check, whoever makes it.
    EXPECT_EQ(route_of(dispatch_operation(probes, *f.state, std::nullopt, row.name, row.args)), "UNAUTHORIZED");
    // Before its handler exists, a name the gateway checks nothing of is refused as unknown
    // without a session; one the gateway checks itself is refused only after its checks.
    EXPECT_EQ(route_of(dispatch_operation(empty, *f.state, std::nullopt, row.name, row.args)),
              row.gateway_session ? "UNAUTHORIZED" : "UNKNOWN_OPERATION");
    // With exactly the permissions the gateway checks.
    auto exact = dispatch_operation(probes, *f.state, user_with(row.permissions), row.name, row.args);
    EXPECT_EQ(route_of(exact), reply);
    // Missing any one of them.
    for (std::size_t i = 0; i < row.permissions.size(); ++i) {
      auto fewer = row.permissions;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      auto refused = dispatch_operation(probes, *f.state, user_with(fewer), row.name, row.args);
      EXPECT_EQ(route_of(refused), "FORBIDDEN") << "without " << row.permissions[i];
    }
    if (row.permissions.empty()) {
      EXPECT_EQ(route_of(dispatch_operation(probes, *f.state, nothing, row.name, row.args)), reply);
    }
  }
  for (const char* inline_name : {"app.info", "auth.login", "auth.logout", "auth.setup", "auth.me"}) {
    names.insert(inline_name);
    EXPECT_EQ(router_for(inline_name, nullptr), Router::Inline);
  }
  EXPECT_EQ(names.size(), 86u);
}

TEST(Routing, EveryCataloguedNameHasOneRowAndAtMostOneHandler) {
  std::set<std::string_view> rows;
  for (const Route& route : routes()) {
    EXPECT_TRUE(rows.insert(route.name).second) << route.name << " has two rows";
    EXPECT_EQ(find_route(route.name), &route);
    // The row's router is the one the system's order gives the name ("documents.save" is
    // routed by its kind, and both of its routers treat it alike).
    if (route.name != "documents.save") {
      EXPECT_EQ(router_for(route.name, json::object()), route.router) << route.name;
    }
    EXPECT_EQ(route.checks == Checks::None, route.open != nullptr) << route.name;
  }
  EXPECT_EQ(rows.size(), 86u);
  std::set<std::string> catalogued;
  for (const auto& row : catalogue()) catalogued.insert(row.name);
  for (auto name : rows) {
    if (router_for(name, nullptr) != Router::Inline) {
      EXPECT_TRUE(catalogued.contains(std::string(name))) << name;
    }
  }
  // Every handler a module publishes serves a catalogued name, and no name has two.
  const Operations& built = default_operations();
  for (const auto& [name, handler] : built.handlers) {
    const Route* route = find_route(name);
    ASSERT_NE(route, nullptr) << name << " has a handler but no row";
    EXPECT_NE(route->checks, Checks::None) << name;
    EXPECT_TRUE(route->around != Around::ReportPage && route->around != Around::ReportCsv) << name;
  }
  Operations twice;
  const state::Operation one[] = {{"tax.list", nullptr}};
  EXPECT_TRUE(twice.add(one));
  EXPECT_FALSE(twice.add(one));
}

TEST(Routing, NamesOutsideTheCatalogue) {
  const Operations probes = probe_operations();
  const Operations empty;
  Fixture f;
  f.add_user("boss", "admin");
  const auto admin = f.sign_in("boss");
  struct Case {
    std::string name;
    json args;
    Router router;
    std::string anonymous;  // the reply without a token, whatever handlers exist
  } cases[] = {
      // Names match byte for byte: these reach the domain router, which serves no such name.
      {"Auth.login", json::object(), Router::Domain, "UNKNOWN_OPERATION"},
      {"APP.INFO", json::object(), Router::Domain, "UNKNOWN_OPERATION"},
      {" app.info", json::object(), Router::Domain, "UNKNOWN_OPERATION"},
      // The order group refuses its unknown names before looking at the session.
      {"orders.", json::object(), Router::OrderGroup, "UNKNOWN_OPERATION"},
      {"orders.cancel", json::object(), Router::OrderGroup, "UNKNOWN_OPERATION"},
      // A prefix without its point is not the prefix.
      {"delivery_invoices", json::object(), Router::Domain, "UNKNOWN_OPERATION"},
      {"deliveries", json::object(), Router::Domain, "UNKNOWN_OPERATION"},
      {"delivery_invoices.anything", json::object(), Router::DeliveryInvoices, "UNKNOWN_OPERATION"},
      // Administrative names without a row still have their group's permission checked.
      {"reports.", json::object(), Router::Admin, "UNAUTHORIZED"},
      {"commercial.settings", json::object(), Router::Admin, "UNAUTHORIZED"},
      {"commercial.setting", json::object(), Router::Domain, "UNKNOWN_OPERATION"},
      {"imports.preview", {{"entity", "users"}}, Router::Admin, "INVALID_INPUT"},
      {"imports.other", {{"entity", "users"}}, Router::Admin, "INVALID_INPUT"},
      {"records.index", {{"entity", "users"}}, Router::Admin, "INVALID_INPUT"},
      {"records.csv", json::array(), Router::Admin, "INVALID_INPUT"},
      {"records.index", {{"entity", "clients"}}, Router::Admin, "UNAUTHORIZED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    EXPECT_EQ(router_for(c.name, c.args), c.router);
    EXPECT_EQ(route_of(dispatch_operation(probes, *f.state, std::nullopt, c.name, c.args)), c.anonymous);
    // With the tables of a build where no subsystem handler exists yet, every name that passes
    // the gateway's own checks answers UNKNOWN_OPERATION.
    auto r = dispatch_operation(empty, *f.state, admin, c.name, c.args);
    const std::string expected = c.anonymous == "INVALID_INPUT" ? "INVALID_INPUT" : "UNKNOWN_OPERATION";
    EXPECT_EQ(route_of(r), expected);
  }
  // "documents.save" is routed by its kind; only the text "invoice" makes it financial. On the
  // domain road a kind that names no document kind is refused before anything else.
  struct Kind {
    json args;
    Router router;
    std::string reply;
  } kinds[] = {{{{"kind", "invoice"}}, Router::Financial, "documents.save"},
               {{{"kind", " invoice"}}, Router::Domain, "documents.save"},
               {{{"kind", "Invoice"}}, Router::Domain, "INVALID_INPUT"},
               {{{"kind", 1}}, Router::Domain, "INVALID_INPUT"},
               {json::object(), Router::Domain, "INVALID_INPUT"},
               {json::array({"invoice"}), Router::Domain, "INVALID_INPUT"}};
  for (const auto& k : kinds) {
    EXPECT_EQ(router_for("documents.save", k.args), k.router) << k.args.dump();
    EXPECT_EQ(route_of(dispatch_operation(probes, *f.state, admin, "documents.save", k.args)), k.reply) << k.args.dump();
  }
  // Administrative names without a row are refused only after the permission check.
  EXPECT_EQ(route_of(dispatch_operation(probes, *f.state, admin, "reports.", json::object())), "UNKNOWN_OPERATION");
  EXPECT_EQ(route_of(dispatch_operation(probes, *f.state, admin, "commercial.settings", json::object())),
            "UNKNOWN_OPERATION");
}

// Without a session, what is refused first. The master-data and document operations that take
// their permission from `entity` or `kind` read that word before the session: a missing, blank,
// wrongly typed or unknown word answers "INVALID_INPUT"; a word they know reaches the session
// check. Every other operation answers "UNAUTHORIZED" whatever its arguments. Through the whole
// request entry and the real handlers.
TEST(Routing, WhatIsCheckedBeforeTheSession) {
  Fixture f;
  const json too_long = std::string(2001, 'a');
  struct Case {
    const char* operation;
    json args;
    const char* code;
  } cases[] = {
      // The document kinds: only quotation, invoice and credit, trimmed, in lower case.
      {"documents.list", {{"kind", "order"}}, "INVALID_INPUT"},
      {"documents.list", {{"kind", "Quotation"}}, "INVALID_INPUT"},
      {"documents.list", {{"kind", "   "}}, "INVALID_INPUT"},
      {"documents.list", {{"kind", nullptr}}, "INVALID_INPUT"},
      {"documents.list", {{"kind", json::array({"quotation"})}}, "INVALID_INPUT"},
      {"documents.list", {{"kind", "quo\x01tation"}}, "INVALID_INPUT"},  // a control character
      {"documents.list", json::object(), "INVALID_INPUT"},
      {"documents.list", nullptr, "INVALID_INPUT"},  // arguments that are no object
      {"documents.list", {{"kind", " quotation\n"}}, "UNAUTHORIZED"},
      {"documents.list", {{"kind", "credit"}}, "UNAUTHORIZED"},
      // "documents.save" on the domain road reads its kind first too; the exact text "invoice"
      // takes the financial road, where the session comes first, and refuses nothing before it.
      {"documents.save", {{"kind", "delivery"}}, "INVALID_INPUT"},
      {"documents.save", {{"kind", 7}}, "INVALID_INPUT"},
      {"documents.save", json::object(), "INVALID_INPUT"},
      {"documents.save", {{"kind", "credit"}}, "UNAUTHORIZED"},  // refused later, by the save itself
      {"documents.save", {{"kind", "invoice"}}, "UNAUTHORIZED"},
      {"documents.save", {{"kind", "invoice "}, {"lines", 3}}, "UNAUTHORIZED"},  // the document is read after
      // The entity words of records.list, .save, .archive and .delete: clients, catalog_items,
      // users and roles, trimmed; the rest of the arguments is read after the session.
      {"records.list", {{"entity", "suppliers"}}, "INVALID_INPUT"},
      {"records.list", {{"entity", "Clients"}}, "INVALID_INPUT"},
      {"records.list", {{"entity", too_long}}, "INVALID_INPUT"},
      {"records.list", {{"entity", " roles "}}, "UNAUTHORIZED"},
      {"records.save", {{"entity", "catalog"}}, "INVALID_INPUT"},
      {"records.save", {{"entity", "users"}, {"record", 5}}, "UNAUTHORIZED"},
      {"records.archive", {{"entity", ""}, {"id", "x"}}, "INVALID_INPUT"},
      {"records.archive", {{"entity", "users"}}, "UNAUTHORIZED"},  // ARCHIVE_VIA_EDIT comes after the session
      {"records.delete", json::array(), "INVALID_INPUT"},
      {"records.delete", {{"entity", "catalog_items"}}, "UNAUTHORIZED"},
      // records.index takes only the two exact words, untrimmed.
      {"records.index", {{"entity", "users"}}, "INVALID_INPUT"},
      {"records.index", {{"entity", " clients"}}, "INVALID_INPUT"},
      {"records.index", {{"entity", "clients"}}, "UNAUTHORIZED"},
      // Operations with a fixed permission check nothing before the session.
      {"quotations.transition", {{"id", 1}, {"status", "nope"}}, "UNAUTHORIZED"},
      {"documents.detail", json::object(), "UNAUTHORIZED"},
      {"company.save", nullptr, "UNAUTHORIZED"},
      {"tax.list", {{"kind", "order"}}, "UNAUTHORIZED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.args.dump());
    EXPECT_EQ(code_of(f.call(c.operation, c.args, std::nullopt)), c.code);
    // A token that names no session is no session either.
    EXPECT_EQ(code_of(f.call(c.operation, c.args, std::string("no-such-session"))), c.code);
  }
}

TEST(Routing, SetTestsArePureAndExact) {
  EXPECT_TRUE(is_admin_operation("imports."));
  EXPECT_FALSE(is_admin_operation("imports"));
  EXPECT_TRUE(is_admin_operation("reports.x"));
  EXPECT_FALSE(is_admin_operation("reports"));
  EXPECT_TRUE(is_admin_operation("commercial.settings"));
  EXPECT_TRUE(is_admin_operation("commercial.settingsX"));
  EXPECT_FALSE(is_admin_operation("commercial.setting"));
  EXPECT_FALSE(is_admin_operation("tax.list"));
  EXPECT_TRUE(is_financial_operation("documents.save", {{"kind", "invoice"}}));
  EXPECT_FALSE(is_financial_operation("documents.save", {{"kind", "invoice "}}));
  EXPECT_FALSE(is_financial_operation("documents.save", nullptr));
  EXPECT_TRUE(is_financial_operation("payments.list", nullptr));
  EXPECT_FALSE(is_financial_operation("payments.index", nullptr));
}

TEST(AdminRouter, PaymentMethodsListedByPositionThenCode) {
  Fixture f;
  f.add_role("plain", "[]");
  f.add_user("u1", "plain");
  // Two methods share a position, so the code decides between them.
  f.seed("UPDATE payment_methods SET position=?1 WHERE code IN('transfer','card')", {std::int64_t{4}});
  f.seed("UPDATE payment_methods SET active=0 WHERE code='other'");
  auto r = dispatch_operation(default_operations(), *f.state, f.sign_in("u1"), "payment_methods.list", json::object());
  ASSERT_TRUE(r) << r.error().code;
  std::vector<std::string> codes;
  for (const auto& m : *r) codes.push_back(m.at("code").get<std::string>());
  EXPECT_EQ(codes, (std::vector<std::string>{"cash", "cheque", "card", "transfer", "wallet", "other"}));
  // Every column of the table, inactive methods included.
  EXPECT_EQ(r->at(0).dump(), R"({"active":1,"code":"cash","label_ar":"نقداً","label_fr":"Espèces","position":0})");
  EXPECT_EQ(r->at(5).at("active"), 0);
}

TEST(AdminRouter, CsvExportsWriteTheirAuditRecordOnlyAfterSuccess) {
  const Operations tables = probe_operations();
  Fixture f;
  f.add_role("viewer", R"(["clients.view","reports.view"])");
  f.add_role("exporter", R"(["clients.view","reports.view","documents.export"])");
  f.add_user("v", "viewer");
  f.add_user("e", "exporter");
  const auto viewer = f.sign_in("v");
  const auto exporter = f.sign_in("e");
  auto audits = [&] { return f.count("SELECT count(*) FROM audit_logs"); };

  EXPECT_EQ(route_of(dispatch_operation(tables, *f.state, viewer, "records.csv", kClients)), "FORBIDDEN");
  EXPECT_EQ(route_of(dispatch_operation(tables, *f.state, viewer, "reports.csv", {{"report", "sales"}})), "FORBIDDEN");
  EXPECT_EQ(route_of(dispatch_operation(tables, *f.state, exporter, "records.csv",
                                        {{"entity", "clients"}, {"search", "fail"}})),
            "EXPORT_LIMIT");
  EXPECT_EQ(route_of(dispatch_operation(tables, *f.state, exporter, "reports.csv", {{"report", "nope"}})),
            "INVALID_INPUT");
  EXPECT_EQ(audits(), 0);

  EXPECT_EQ(route_of(dispatch_operation(tables, *f.state, exporter, "records.csv",
                                        {{"entity", "clients"}, {"search", "Ben"}})),
            "records.csv");
  EXPECT_EQ(route_of(dispatch_operation(tables, *f.state, exporter, "reports.csv", {{"report", "sales"}})),
            "report_to_csv(run_report(export))");
  auto st = f.state->db.prepare(
      "SELECT actor_id,action,entity_type,entity_id,context FROM audit_logs ORDER BY rowid");
  ASSERT_TRUE(st);
  std::vector<std::string> rows;
  while (*st->step()) {
    std::string line;
    for (int i = 0; i < 5; ++i) line += st->column_text(i) + "|";
    rows.push_back(line);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"(e|MASTER_CSV_EXPORTED|clients||{"search":"Ben","status":null}|)",
                      R"(e|REPORT_CSV_EXPORTED|report|sales|{"filters":{"from":"2026-01-01"},"rows":3}|)"}));
}

}  // namespace
}  // namespace quillance::gateway::testing
