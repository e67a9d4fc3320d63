// The route table: one row per operation name the system serves, with every rule the gateway
// keeps for it. The handlers themselves are found by name in the modules' tables.
#include <algorithm>

#include "gateway/routing.hpp"

namespace quillance::gateway {

namespace {

using enum Router;
using enum Checks;
using P = std::array<std::string_view, 4>;

// Such a row must carry a handler: dispatch_operation calls route->open without testing it, before
// it reads permissions or looks in the handler tables, so permissions given here would never be
// checked.
constexpr Route open(std::string_view name, OpenHandler handler) {
  return Route{.name = name, .router = Inline, .checks = None, .open = handler};
}
// The gateway checks nothing of its own: the handler's rule, run just before the handler.
constexpr Route handled(std::string_view name, Router router, P permissions = {}) {
  // The Checks value changes only when a missing handler is reported. Once the handler exists,
  // dispatch_operation runs the same permissions_of and check_access for these rows as for checked
  // ones. An empty permission list still costs one session check, so "tax.list" refuses a caller
  // without a session.
  return Route{.name = name, .router = router, .checks = Handler, .permissions = permissions};
}
// P has four slots, and "delivery_invoices.validate" fills them all; a fifth permission would not
// compile until the array is widened here and in Route. The order is kept, so the first permission
// the user lacks decides where the checks stop.
constexpr Route checked(std::string_view name, Router router, P permissions) {
  return Route{.name = name, .router = router, .checks = Gateway, .permissions = permissions};
}
// The handler's rule, with the permission taken from an argument before the session is checked.
constexpr Route by_argument(std::string_view name, PermissionRule rule) {
  // The list stays empty, so the permission comes from the rule alone. Domain is only the row's
  // default road: router_for moves "documents.save" to Financial when its kind is exactly
  // "invoice".
  Route r = handled(name, Domain);
  r.rule = rule;
  return r;
}
// Passing {} does not open the operation to everyone: "payment_methods.list" still needs a valid
// session, just no particular permission.
constexpr Route admin(std::string_view name, P permissions) { return checked(name, Admin, permissions); }
// Unlike the Record and Kind rules, the Entity rules do not trim the word: " clients" is refused
// here, while "records.list" accepts " roles ". The word is judged first, then the session, and a
// missing handler last.
constexpr Route by_entity(std::string_view name, PermissionRule rule) {
  return Route{.name = name, .router = Admin, .checks = Gateway, .rule = rule};
}
// A write whose frame requires the row's permissions again inside its transaction.
constexpr Route rechecked(Route r) {
  // The flag makes dispatch_operation copy the resolved permissions into the actor it hands to the
  // handler. The row is taken by value, so this can wrap any of the builders above and still be
  // evaluated at compile time.
  r.rechecks_in_transaction = true;
  return r;
}
// The export permission is checked after the row's own: "reports.csv" needs "reports.view", then
// "documents.export". It stays out of the permission list, so it would not be among those copied
// for a recheck. "reports.render" sets its around value directly instead, because showing the page
// needs no export permission.
constexpr Route exporting(Route r, Around around) {
  r.export_check = true;
  r.around = around;
  return r;
}

// Rows may stand in any order, since find_route sorts its own index, but a name must appear once:
// the binary search returns a single row and a second one could be missed. The array's size
// follows from the rows. A new row also needs an entry in the catalogue of routing_test.cpp and a
// new count there, now 86. The rows for report pages and report CSV must have no handler in the
// modules' tables, as the gateway assembles those replies itself.
constexpr auto kRoutes = std::to_array<Route>({
    // Application information and the session.
    open("app.info", handle_app_info),
    open("auth.login", handle_auth_login),
    open("auth.logout", handle_auth_logout),
    open("auth.setup", handle_auth_setup),
    open("auth.me", handle_auth_me),

    // Master data and settings.
    by_argument("records.list", PermissionRule::RecordView),
    by_argument("records.save", PermissionRule::RecordManage),
    by_argument("records.archive", PermissionRule::RecordManage),
    by_argument("records.delete", PermissionRule::RecordManage),
    by_entity("records.index", PermissionRule::EntityView),
    exporting(by_entity("records.csv", PermissionRule::EntityView), Around::MasterCsvAudit),
    handled("company.get", Domain, {"company.manage"}),
    handled("company.save", Domain, {"company.manage"}),
    handled("settings.get", Domain, {"settings.manage"}),
    handled("settings.save", Domain, {"settings.manage"}),
    handled("tax.list", Domain),
    admin("tax.save", {"settings.manage"}),
    admin("tax.delete", {"settings.manage"}),
    admin("payment_methods.list", {}),
    admin("payment_methods.save", {"settings.manage"}),
    admin("payment_methods.delete", {"settings.manage"}),
    admin("commercial.defaults", {}),
    admin("commercial.settings.get", {"settings.manage"}),
    admin("commercial.settings.save", {"settings.manage"}),
    by_entity("imports.template", PermissionRule::EntityManage),
    by_entity("imports.preview", PermissionRule::EntityManage),
    by_entity("imports.commit", PermissionRule::EntityManage),
    admin("payments.index", {"payments.view"}),

    // Commercial documents and payments. "documents.save" goes to the financial router when its
    // kind is "invoice" (router_for); both routers treat it alike: that kind passes the kind rule,
    // so on that road the session is still the first thing checked.
    by_argument("documents.list", PermissionRule::KindView),
    by_argument("documents.save", PermissionRule::KindManage),
    handled("documents.detail", Financial),
    handled("documents.render", Financial),
    handled("documents.preview", Financial),
    handled("commercial.print", Financial),
    handled("quotations.transition", Domain, {"quotations.validate"}),
    handled("quotations.convert", Financial, {"invoices.manage", "quotations.validate"}),
    handled("invoices.validate", Financial, {"invoices.validate"}),
    handled("credits.prepare", Financial, {"credits.manage", "invoices.view"}),
    handled("credits.preview", Financial, {"credits.manage", "invoices.view"}),
    handled("credits.save", Financial, {"credits.manage", "invoices.view"}),
    handled("credits.create", Financial, {"credits.manage", "invoices.view"}),
    handled("credits.validate", Financial, {"credits.manage"}),
    handled("payments.record", Financial, {"payments.manage"}),
    handled("payments.reverse", Financial, {"payments.manage"}),
    handled("payments.invoices", Financial, {"payments.manage"}),
    handled("payments.list", Financial, {"payments.view"}),
    handled("receivables", Financial, {"invoices.view"}),
    handled("reports", Financial, {"reports.view"}),

    // Sales orders: the order group checks these permissions itself, each a full session check.
    handled("orders.index", OrderGroup, {"orders.view"}),
    checked("orders.detail", OrderGroup, {"orders.view"}),
    checked("orders.create", OrderGroup, {"orders.manage"}),
    checked("orders.update", OrderGroup, {"orders.manage"}),
    checked("orders.preview", OrderGroup, {"orders.manage"}),
    checked("orders.from_quotation", OrderGroup, {"orders.manage", "quotations.view", "quotations.validate"}),
    checked("orders.confirm", OrderGroup, {"orders.confirm", "orders.view"}),
    handled("orders.render", OrderGroup, {"orders.view"}),
    handled("orders.print", OrderGroup, {"orders.view", "documents.export"}),
    handled("quotations.conversion_state", OrderGroup, {"quotations.view"}),

    // Delivery notes.
    handled("deliveries.index", Deliveries, {"deliveries.view"}),
    handled("deliveries.detail", Deliveries, {"deliveries.view"}),
    handled("deliveries.sources", Deliveries, {"deliveries.view", "orders.view"}),
    rechecked(handled("deliveries.create", Deliveries, {"deliveries.manage", "orders.view"})),
    rechecked(handled("deliveries.update", Deliveries, {"deliveries.manage", "orders.view"})),
    rechecked(handled("deliveries.confirm", Deliveries, {"deliveries.confirm", "deliveries.view"})),
    rechecked(handled("deliveries.cancel", Deliveries, {"deliveries.manage", "deliveries.view"})),
    rechecked(handled("deliveries.reverse", Deliveries, {"deliveries.reverse", "deliveries.view"})),
    handled("deliveries.render", Deliveries, {"deliveries.view"}),
    handled("deliveries.print", Deliveries, {"deliveries.view", "documents.export"}),
    rechecked(handled("orders.close_remaining", Deliveries, {"orders.cancel", "orders.view"})),

    // Invoicing from delivery notes.
    handled("delivery_invoices.sources", DeliveryInvoices, {"deliveries.view", "invoices.view"}),
    handled("delivery_invoices.detail", DeliveryInvoices, {"deliveries.view", "invoices.view"}),
    handled("delivery_invoices.preview", DeliveryInvoices, {"deliveries.invoice", "deliveries.view", "invoices.manage"}),
    rechecked(handled("delivery_invoices.create", DeliveryInvoices, {"deliveries.invoice", "deliveries.view", "invoices.manage"})),
    rechecked(handled("delivery_invoices.release", DeliveryInvoices, {"deliveries.invoice", "deliveries.view", "invoices.manage"})),
    rechecked(handled("delivery_invoices.reacquire", DeliveryInvoices, {"deliveries.invoice", "deliveries.view", "invoices.manage"})),
    rechecked(handled("delivery_invoices.validate", DeliveryInvoices, {"deliveries.invoice", "invoices.validate", "deliveries.view", "invoices.manage"})),

    // Reports and dashboard.
    admin("dashboard", {"dashboard.view"}),
    admin("dashboard.widgets", {"dashboard.view"}),
    admin("invoices.index", {"invoices.view"}),
    admin("reports.catalog", {"reports.view"}),
    admin("reports.run", {"reports.view"}),
    Route{.name = "reports.render", .router = Admin, .checks = Gateway, .permissions = {"reports.view"},
          .around = Around::ReportPage},
    exporting(admin("reports.print", {"reports.view"}), Around::ReportPage),
    exporting(admin("reports.csv", {"reports.view"}), Around::ReportCsv),

    // Backup.
    handled("backup.create", Domain, {"backup.manage"}),
    handled("backup.restore", Domain, {"backup.manage"}),
});

}  // namespace

// The span views an array with static storage, so it and the Route pointers taken from it stay
// valid for the whole run.
std::span<const Route> routes() { return kRoutes; }

// Returns a pointer into kRoutes itself, not a copy, or nullptr when no row has exactly this name.
// Callers use nullptr to fall back on the name's prefix.
const Route* find_route(std::string_view name) {
  // Sorted once: a binary search instead of 86 comparisons on every request.
  static const auto sorted = [] {
    // The index holds pointers, so sorting it leaves the table in its written order. As a
    // function-local static it is built on the first call, and the language makes concurrent first
    // calls wait for it.
    std::array<const Route*, kRoutes.size()> index{};
    for (std::size_t i = 0; i < kRoutes.size(); ++i) index[i] = &kRoutes[i];
    // This must stay the same ordering as the one lower_bound uses below, or the search would miss
    // rows. A shorter name sorts before its extensions: "dashboard" comes before
    // "dashboard.widgets".
    std::sort(index.begin(), index.end(), [](const Route* a, const Route* b) { return a->name < b->name; });
    return index;
  }();
  // Finds the first row whose name is not less than the one asked for, in about seven comparisons
  // for 86 rows.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const Route* r, std::string_view n) { return r->name < n; });
  // The search also stops at a neighbour when the name is absent: "orders.cancel" lands on
  // "orders.close_remaining", and the equality test turns that into nullptr. A name beyond the
  // last row, such as "tax.z", gives end(), which must be ruled out before the pointer is read.
  return it != sorted.end() && (*it)->name == name ? *it : nullptr;
}

}  // namespace quillance::gateway
