// Where the domain modules plug into the gateway: their operation tables and their checks of
// stored data. Adding a module is one line in each list.
#include <cstdlib>

#include "backup/backup.hpp"
#include "commercial/commercial.hpp"
#include "deliveries/deliveries.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "gateway/gateway.hpp"
#include "gateway/routing.hpp"
#include "masterdata/masterdata.hpp"
#include "orders/orders.hpp"
#include "reports/reports.hpp"

namespace quillance::gateway {

const Operations& default_operations() {
  static const Operations operations = [] {
    Operations o;
    for (auto table : {masterdata::operations(), commercial::operations(), orders::operations(),
                       deliveries::operations(), delivery_invoices::operations(), reports::operations(),
                       backup::operations()}) {
      // Two modules claiming one name is a programming error that a test catches; never route
      // a request to whichever happened to come first.
      if (!o.add(table)) std::abort();
    }
    o.reports = {[](AppState& state, const json& args, bool export_all) {
                   return reports::run_report(state.db, args, export_all);
                 },
                 [](AppState& state, const json& report, const json& args) {
                   return reports::render_report_html(state.db, report, args);
                 },
                 reports::report_to_csv};
    return o;
  }();
  return operations;
}

const database::DomainChecks& domain_checks() {
  static const database::DomainChecks checks{
      {masterdata::load_commercial_settings},
      {commercial::verify_credit_notes, {commercial::verify_credit_notes_part, commercial::kCreditCheckParts}},
      {orders::verify_sales_data},
      {deliveries::verify_delivery_records},
      {delivery_invoices::check_delivery_invoice_ledger,
       {delivery_invoices::check_delivery_invoice_ledger_part, delivery_invoices::kLedgerCheckParts}},
      {delivery_invoices::rounding_policy_applies},
  };
  return checks;
}

const database::ScopedDomainChecks& scoped_domain_checks() {
  static const database::ScopedDomainChecks checks{
      {commercial::verify_credit_notes_scoped}, {orders::verify_sales_data_scoped},
      {deliveries::verify_delivery_records_scoped},
      {delivery_invoices::check_delivery_invoice_ledger_scoped},
  };
  return checks;
}

}  // namespace quillance::gateway
