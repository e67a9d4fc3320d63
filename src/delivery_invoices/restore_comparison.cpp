// Before a backup replaces the live database, the records of invoicing from delivery notes must
// be the same on both sides: a backup from before the latest reservation, release or validation
// would hand delivery notes back to invoicing, or take them away, behind the user's back.
#include <array>

#include "core/query.hpp"
#include "core/row_reader.hpp"
#include "database/database.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

constexpr std::string_view kAnyBatch = "SELECT EXISTS(SELECT 1 FROM invoice_delivery_batches)";

// From schema version 8.
constexpr std::array<std::string_view, 8> kReservationDumps = {
    "SELECT * FROM invoice_delivery_batches ORDER BY id",
    "SELECT * FROM invoice_delivery_links ORDER BY batch_id,position",
    "SELECT * FROM active_delivery_claims ORDER BY delivery_id",
    "SELECT * FROM invoice_delivery_line_links ORDER BY batch_id,delivery_line_id",
    "SELECT * FROM commercial_documents WHERE id IN(SELECT invoice_id FROM invoice_delivery_batches) ORDER BY id",
    "SELECT * FROM commercial_document_lines WHERE document_id IN(SELECT invoice_id FROM invoice_delivery_batches) "
    "ORDER BY id",
    "SELECT * FROM financial_requests WHERE operation LIKE 'delivery_invoices.%' ORDER BY rowid",
    "SELECT * FROM audit_logs WHERE action IN('DELIVERY_INVOICE_RESERVED','DELIVERY_INVOICE_RELEASED',"
    "'DELIVERY_INVOICE_REACQUIRED','DELIVERY_INVOICE_VALIDATED') ORDER BY rowid",
};
// From schema version 9.
constexpr std::string_view kValidationDump = "SELECT * FROM delivery_invoice_validations ORDER BY invoice_id";
// From schema version 10.
constexpr std::array<std::string_view, 2> kRoundingDumps = {
    "SELECT * FROM delivery_rounding_policies ORDER BY invoice_id",
    "SELECT * FROM delivery_rounding_allocations ORDER BY invoice_line_id",
};

core::Status same_rows(core::Connection& live, core::Connection& restored, std::string_view sql) {
  auto same = core::same_json_rows(live, restored, sql);
  if (!same) return core::pass(same);
  if (!*same) return core::fail("RESTORE_DELIVERY_RESERVATION_CONFLICT");
  return {};
}

}  // namespace

core::Status snapshot_delivery_invoice_tables(core::Connection& live, core::Connection& restored) {
  auto version = database::read_schema_version(live);
  if (!version) return core::pass(version);
  if (*version < 8) return {};
  auto any = core::scalar<bool>(live, kAnyBatch, {});
  if (!any) return core::pass(any);
  if (!*any) return {};
  for (std::string_view sql : kReservationDumps) {
    if (auto s = same_rows(live, restored, sql); !s) return core::pass(s);
  }
  if (*version == 8) return {};
  if (auto s = same_rows(live, restored, kValidationDump); !s) return core::pass(s);
  if (*version == 9) return {};
  for (std::string_view sql : kRoundingDumps) {
    if (auto s = same_rows(live, restored, sql); !s) return core::pass(s);
  }
  return {};
}

}  // namespace quillance::delivery_invoices
