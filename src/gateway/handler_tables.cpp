#include "gateway/handler_tables.hpp"

namespace quillance::gateway {

const HandlerTables& default_handler_tables() {
  static const HandlerTables tables = [] {
    HandlerTables t;
    // Subsystem handlers are assigned here as their modules land, for example:
    //   t.admin.list_report_kinds = reports::list_report_kinds;
    //   t.deliveries = deliveries::dispatch_deliveries;
    return t;
  }();
  return tables;
}

}  // namespace quillance::gateway
