#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gateway/routing.hpp"
#include "gateway/test_fixture.hpp"

namespace quillance::gateway::testing {
namespace {

// Handler tables whose every slot answers {"route": its own name}, so a reply tells which
// handler the gateway chose.
HandlerTables probe_tables() {
  HandlerTables t;
  auto token_probe = [](std::string label) {
    return [label](AppState&, const Token&, const std::string&, json) -> core::Result<json> {
      return json{{"route", label}};
    };
  };
  auto actor_probe = [](std::string label) {
    return [label](AppState&, const Actor&, const std::string&, json) -> core::Result<json> {
      return json{{"route", label}};
    };
  };
  t.delivery_invoices = token_probe("delivery_invoices");
  t.deliveries = token_probe("deliveries");
  t.financial = token_probe("financial");
  t.domain = token_probe("domain");
  t.orders.listing = token_probe("orders.listing");
  t.orders.render = token_probe("orders.render");
  t.orders.detail = actor_probe("orders.detail");
  t.orders.draft = actor_probe("orders.draft");
  t.orders.preview = actor_probe("orders.preview");
  t.orders.lifecycle = actor_probe("orders.lifecycle");
  auto r = [](const char* label) { return json{{"route", label}}; };
  auto& a = t.admin;
  a.dashboard_summary = [r](core::Connection&) -> core::Result<json> { return r("dashboard_summary"); };
  a.dashboard_widgets = [r](core::Connection&, const Actor&) -> core::Result<json> { return r("dashboard_widgets"); };
  a.index_invoices = [r](core::Connection&, const json&) -> core::Result<json> { return r("index_invoices"); };
  a.list_report_kinds = [r]() -> core::Result<json> { return r("list_report_kinds"); };
  a.run_report = [](core::Connection&, const json& args, bool export_all) -> core::Result<json> {
    if (args.value("report", "") == "nope") return core::fail("INVALID_INPUT");
    return json{{"route", export_all ? "run_report(export)" : "run_report"},
                {"filters", {{"from", "2026-01-01"}}},
                {"total", 3}};
  };
  a.render_report_html = [](core::Connection&, const json& report, const json&) -> core::Result<std::string> {
    return "render_report_html(" + report["route"].get<std::string>() + ")";
  };
  a.report_to_csv = [](const json& report) -> core::Result<std::string> {
    return "report_to_csv(" + report["route"].get<std::string>() + ")";
  };
  a.index_records = [](core::Connection&, const std::string& op, const json&) -> core::Result<json> {
    return json{{"route", "index_records(" + op + ")"}};
  };
  a.export_records_csv = [r](core::Connection&, const json& args) -> core::Result<json> {
    if (args.value("search", "") == "fail") return core::fail("EXPORT_LIMIT");
    return r("export_records_csv");
  };
  a.load_commercial_settings = [r](core::Connection&) -> core::Result<json> { return r("load_commercial_settings"); };
  a.save_commercial_settings = [r](core::Connection&, const Actor&, const json&) -> core::Result<json> {
    return r("save_commercial_settings");
  };
  a.save_or_delete_tax_rate = [](core::Connection&, const Actor&, const std::string& op,
                                 const json&) -> core::Result<json> {
    return json{{"route", "save_or_delete_tax_rate(" + op + ")"}};
  };
  a.save_or_delete_payment_method = [](core::Connection&, const Actor&, const std::string& op,
                                       const json&) -> core::Result<json> {
    return json{{"route", "save_or_delete_payment_method(" + op + ")"}};
  };
  a.import_template = [r](const json&) -> core::Result<json> { return r("import_template"); };
  a.preview_import = [r](core::Connection&, const json&) -> core::Result<json> { return r("preview_import"); };
  a.commit_import = [r](core::Connection&, const Actor&, const json&) -> core::Result<json> {
    return r("commit_import");
  };
  return t;
}

// What a reply says about the route it took.
std::string route_of(const core::Result<json>& r) {
  if (!r) return r.error().code;
  if (r->is_array()) return "payment_methods.list(query)";
  if (r->contains("route")) return (*r)["route"].get<std::string>();
  if (r->contains("html")) return (*r)["html"].get<std::string>();
  if (r->contains("csv")) return (*r)["csv"].get<std::string>();
  return r->dump();
}

struct Row {
  std::string name;
  json args;
  std::string route;
  bool gateway_session;                 // the gateway itself requires a valid session
  std::vector<std::string> permissions;  // checked by the gateway, in order (second check last)
};

const json kClients = {{"entity", "clients"}};
const json kItems = {{"entity", "catalog_items"}};

std::vector<Row> catalogue() {
  return {
      // Master data and settings
      {"records.list", json::object(), "domain", false, {}},
      {"records.save", json::object(), "domain", false, {}},
      {"records.archive", json::object(), "domain", false, {}},
      {"records.delete", json::object(), "domain", false, {}},
      {"records.index", kClients, "index_records(records.index)", true, {"clients.view"}},
      {"records.index", kItems, "index_records(records.index)", true, {"catalog.view"}},
      {"records.csv", kClients, "export_records_csv", true, {"clients.view", "documents.export"}},
      {"records.csv", kItems, "export_records_csv", true, {"catalog.view", "documents.export"}},
      {"company.get", json::object(), "domain", false, {}},
      {"company.save", json::object(), "domain", false, {}},
      {"settings.get", json::object(), "domain", false, {}},
      {"settings.save", json::object(), "domain", false, {}},
      {"tax.list", json::object(), "domain", false, {}},
      {"tax.save", json::object(), "save_or_delete_tax_rate(tax.save)", true, {"settings.manage"}},
      {"tax.delete", json::object(), "save_or_delete_tax_rate(tax.delete)", true, {"settings.manage"}},
      {"payment_methods.list", json::object(), "payment_methods.list(query)", true, {}},
      {"payment_methods.save", json::object(), "save_or_delete_payment_method(payment_methods.save)", true,
       {"settings.manage"}},
      {"payment_methods.delete", json::object(), "save_or_delete_payment_method(payment_methods.delete)", true,
       {"settings.manage"}},
      {"commercial.defaults", json::object(), "load_commercial_settings", true, {}},
      {"commercial.settings.get", json::object(), "load_commercial_settings", true, {"settings.manage"}},
      {"commercial.settings.save", json::object(), "save_commercial_settings", true, {"settings.manage"}},
      {"imports.template", kClients, "import_template", true, {"clients.manage"}},
      {"imports.template", kItems, "import_template", true, {"catalog.manage"}},
      {"imports.preview", kClients, "preview_import", true, {"clients.manage"}},
      {"imports.commit", kItems, "commit_import", true, {"catalog.manage"}},
      {"payments.index", json::object(), "index_records(payments.index)", true, {"payments.view"}},
      // Commercial documents and payments
      {"documents.list", json::object(), "domain", false, {}},
      {"documents.save", {{"kind", "invoice"}}, "financial", false, {}},
      {"documents.save", {{"kind", "quotation"}}, "domain", false, {}},
      {"documents.detail", json::object(), "financial", false, {}},
      {"documents.render", json::object(), "financial", false, {}},
      {"documents.preview", json::object(), "financial", false, {}},
      {"commercial.print", json::object(), "financial", false, {}},
      {"quotations.transition", json::object(), "domain", false, {}},
      {"quotations.convert", json::object(), "financial", false, {}},
      {"invoices.validate", json::object(), "financial", false, {}},
      {"credits.prepare", json::object(), "financial", false, {}},
      {"credits.preview", json::object(), "financial", false, {}},
      {"credits.save", json::object(), "financial", false, {}},
      {"credits.create", json::object(), "financial", false, {}},
      {"credits.validate", json::object(), "financial", false, {}},
      {"payments.record", json::object(), "financial", false, {}},
      {"payments.reverse", json::object(), "financial", false, {}},
      {"payments.invoices", json::object(), "financial", false, {}},
      {"payments.list", json::object(), "financial", false, {}},
      {"receivables", json::object(), "financial", false, {}},
      {"reports", json::object(), "financial", false, {}},
      // Sales orders
      {"orders.index", json::object(), "orders.listing", false, {}},
      {"orders.detail", json::object(), "orders.detail", true, {"orders.view"}},
      {"orders.create", json::object(), "orders.draft", true, {"orders.manage"}},
      {"orders.update", json::object(), "orders.draft", true, {"orders.manage"}},
      {"orders.preview", json::object(), "orders.preview", true, {"orders.manage"}},
      {"orders.from_quotation", json::object(), "orders.lifecycle", true,
       {"orders.manage", "quotations.view", "quotations.validate"}},
      {"orders.confirm", json::object(), "orders.lifecycle", true, {"orders.confirm", "orders.view"}},
      {"orders.render", json::object(), "orders.render", false, {}},
      {"orders.print", json::object(), "orders.render", false, {}},
      {"quotations.conversion_state", json::object(), "orders.listing", false, {}},
      // Delivery notes
      {"deliveries.index", json::object(), "deliveries", false, {}},
      {"deliveries.detail", json::object(), "deliveries", false, {}},
      {"deliveries.sources", json::object(), "deliveries", false, {}},
      {"deliveries.create", json::object(), "deliveries", false, {}},
      {"deliveries.update", json::object(), "deliveries", false, {}},
      {"deliveries.confirm", json::object(), "deliveries", false, {}},
      {"deliveries.cancel", json::object(), "deliveries", false, {}},
      {"deliveries.reverse", json::object(), "deliveries", false, {}},
      {"deliveries.render", json::object(), "deliveries", false, {}},
      {"deliveries.print", json::object(), "deliveries", false, {}},
      {"orders.close_remaining", json::object(), "deliveries", false, {}},
      // Invoicing from delivery notes
      {"delivery_invoices.sources", json::object(), "delivery_invoices", false, {}},
      {"delivery_invoices.detail", json::object(), "delivery_invoices", false, {}},
      {"delivery_invoices.preview", json::object(), "delivery_invoices", false, {}},
      {"delivery_invoices.create", json::object(), "delivery_invoices", false, {}},
      {"delivery_invoices.release", json::object(), "delivery_invoices", false, {}},
      {"delivery_invoices.reacquire", json::object(), "delivery_invoices", false, {}},
      {"delivery_invoices.validate", json::object(), "delivery_invoices", false, {}},
      // Reports and dashboard
      {"dashboard", json::object(), "dashboard_summary", true, {"dashboard.view"}},
      {"dashboard.widgets", json::object(), "dashboard_widgets", true, {"dashboard.view"}},
      {"invoices.index", json::object(), "index_invoices", true, {"invoices.view"}},
      {"reports.catalog", json::object(), "list_report_kinds", true, {"reports.view"}},
      {"reports.run", {{"report", "sales"}}, "run_report", true, {"reports.view"}},
      {"reports.render", {{"report", "sales"}}, "render_report_html(run_report(export))", true, {"reports.view"}},
      {"reports.print", {{"report", "sales"}}, "render_report_html(run_report(export))", true,
       {"reports.view", "documents.export"}},
      {"reports.csv", {{"report", "sales"}}, "report_to_csv(run_report(export))", true,
       {"reports.view", "documents.export"}},
      // Backup
      {"backup.create", json::object(), "domain", false, {}},
      {"backup.restore", json::object(), "domain", false, {}},
  };
}

std::string permissions_json(const std::vector<std::string>& perms) { return json(perms).dump(); }

TEST(Routing, EveryCataloguedNameReachesItsRouteWithItsPermissions) {
  const HandlerTables tables = probe_tables();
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
    const bool session_needed = row.gateway_session || !row.permissions.empty();
    // Without a token.
    auto anonymous = dispatch_operation(tables, f.state, std::nullopt, row.name, row.args);
    EXPECT_EQ(route_of(anonymous), session_needed ? "UNAUTHORIZED" : row.route);
    // With exactly the permissions the gateway checks.
    auto exact = dispatch_operation(tables, f.state, user_with(row.permissions), row.name, row.args);
    EXPECT_EQ(route_of(exact), row.route);
    // Missing any one of them.
    for (std::size_t i = 0; i < row.permissions.size(); ++i) {
      auto fewer = row.permissions;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      auto refused = dispatch_operation(tables, f.state, user_with(fewer), row.name, row.args);
      EXPECT_EQ(route_of(refused), "FORBIDDEN") << "without " << row.permissions[i];
    }
    if (row.permissions.empty()) {
      EXPECT_EQ(route_of(dispatch_operation(tables, f.state, nothing, row.name, row.args)), row.route);
    }
  }
  for (const char* inline_name : {"app.info", "auth.login", "auth.logout", "auth.setup", "auth.me"}) {
    names.insert(inline_name);
  }
  EXPECT_EQ(names.size(), 86u);
}

TEST(Routing, NamesOutsideTheCatalogue) {
  const HandlerTables tables = probe_tables();
  const HandlerTables empty;
  Fixture f;
  f.add_user("boss", "admin");
  const auto admin = f.sign_in("boss");
  struct Case {
    std::string name;
    json args;
    std::string with_probes;  // no token
  } cases[] = {
      {"Auth.login", json::object(), "domain"},
      {"APP.INFO", json::object(), "domain"},
      {" app.info", json::object(), "domain"},
      {"orders.", json::object(), "UNKNOWN_OPERATION"},
      {"orders.cancel", json::object(), "UNKNOWN_OPERATION"},
      {"delivery_invoices", json::object(), "domain"},
      {"deliveries", json::object(), "domain"},
      {"delivery_invoices.anything", json::object(), "delivery_invoices"},
      {"reports.", json::object(), "UNAUTHORIZED"},
      {"commercial.settings", json::object(), "UNAUTHORIZED"},
      {"commercial.setting", json::object(), "domain"},
      {"documents.save", {{"kind", "Invoice"}}, "domain"},
      {"documents.save", {{"kind", 1}}, "domain"},
      {"documents.save", json::object(), "domain"},
      {"documents.save", json::array({"invoice"}), "domain"},
      {"imports.preview", {{"entity", "users"}}, "INVALID_INPUT"},
      {"records.index", {{"entity", "users"}}, "INVALID_INPUT"},
      {"records.csv", json::array(), "INVALID_INPUT"},
      {"records.index", {{"entity", "clients"}}, "UNAUTHORIZED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    EXPECT_EQ(route_of(dispatch_operation(tables, f.state, std::nullopt, c.name, c.args)), c.with_probes);
    // With the tables of a build where no subsystem handler exists yet, every name that passes
    // the gateway's own checks answers UNKNOWN_OPERATION.
    auto r = dispatch_operation(empty, f.state, admin, c.name, c.args);
    const std::string expected = c.with_probes == "INVALID_INPUT" ? "INVALID_INPUT" : "UNKNOWN_OPERATION";
    EXPECT_EQ(route_of(r), expected);
  }
  // Administrative names without a row are refused only after the permission check.
  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, admin, "reports.", json::object())), "UNKNOWN_OPERATION");
  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, admin, "commercial.settings", json::object())),
            "UNKNOWN_OPERATION");
}

TEST(Routing, SetTestsArePureAndExact) {
  EXPECT_TRUE(is_phase3_operation("imports."));
  EXPECT_FALSE(is_phase3_operation("imports"));
  EXPECT_TRUE(is_phase3_operation("reports.x"));
  EXPECT_FALSE(is_phase3_operation("reports"));
  EXPECT_TRUE(is_phase3_operation("commercial.settings"));
  EXPECT_TRUE(is_phase3_operation("commercial.settingsX"));
  EXPECT_FALSE(is_phase3_operation("commercial.setting"));
  EXPECT_FALSE(is_phase3_operation("tax.list"));
  EXPECT_TRUE(is_phase2_operation("documents.save", {{"kind", "invoice"}}));
  EXPECT_FALSE(is_phase2_operation("documents.save", {{"kind", "invoice "}}));
  EXPECT_FALSE(is_phase2_operation("documents.save", nullptr));
  EXPECT_TRUE(is_phase2_operation("payments.list", nullptr));
  EXPECT_FALSE(is_phase2_operation("payments.index", nullptr));
}

TEST(AdminRouter, PaymentMethodsListedByPositionThenCode) {
  Fixture f;
  f.add_role("plain", "[]");
  f.add_user("u1", "plain");
  auto r = dispatch_operation(probe_tables(), f.state, f.sign_in("u1"), "payment_methods.list", json::object());
  ASSERT_TRUE(r) << r.error().code;
  EXPECT_EQ(r->dump(), R"([{"code":"card","label_fr":"Carte","position":1},{"code":"check","label_fr":"Chèque","position":1},)"
                       R"({"code":"cash","label_fr":"Espèces","position":2}])");
}

TEST(AdminRouter, CsvExportsWriteTheirAuditRecordOnlyAfterSuccess) {
  const HandlerTables tables = probe_tables();
  Fixture f;
  f.add_role("viewer", R"(["clients.view","reports.view"])");
  f.add_role("exporter", R"(["clients.view","reports.view","documents.export"])");
  f.add_user("v", "viewer");
  f.add_user("e", "exporter");
  const auto viewer = f.sign_in("v");
  const auto exporter = f.sign_in("e");
  auto audits = [&] { return f.count("SELECT count(*) FROM audit_logs"); };

  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, viewer, "records.csv", kClients)), "FORBIDDEN");
  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, viewer, "reports.csv", {{"report", "sales"}})), "FORBIDDEN");
  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, exporter, "records.csv",
                                        {{"entity", "clients"}, {"search", "fail"}})),
            "EXPORT_LIMIT");
  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, exporter, "reports.csv", {{"report", "nope"}})),
            "INVALID_INPUT");
  EXPECT_EQ(audits(), 0);

  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, exporter, "records.csv",
                                        {{"entity", "clients"}, {"search", "Ben"}})),
            "export_records_csv");
  EXPECT_EQ(route_of(dispatch_operation(tables, f.state, exporter, "reports.csv", {{"report", "sales"}})),
            "report_to_csv(run_report(export))");
  auto st = f.state.db.prepare(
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
