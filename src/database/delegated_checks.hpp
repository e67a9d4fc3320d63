#pragma once
// Read-only checks and readers that the verification calls but that belong to the subsystems
// above the database (master data, documents, orders, deliveries, invoicing from deliveries).
//
// They live at this level because the verification must call them and a module may only use
// the modules below it. Each is a plain function over a connection that only reads; its owner
// publishes it under its own namespace (masterdata/commercial_settings.hpp,
// commercial/credit_note_check.hpp, orders/sales_check.hpp, deliveries/delivery_check.hpp,
// delivery_invoices/ledger_check.hpp) and is the one who writes its rules.
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::database {

// The stored 'commercial' settings record as parsed JSON, of any JSON type.
// "STORAGE_ERROR" when the row is missing, unreadable or not JSON.
core::Result<json> load_commercial_settings(core::Connection& db);

// Whether the invoice's lines were priced by the cumulative rounding policy: false below
// schema version 10; otherwise whether a 'cumulative-v1' policy row names it. A failing query
// answers its storage-error code.
core::Result<bool> rounding_policy_applies(core::Connection& db, std::string_view invoice_id);

// Credit notes agree with their source invoices (schema version 3 on). "INVALID_BACKUP" for
// an inconsistency, other codes for rows it cannot read.
core::Status verify_credit_notes(core::Connection& db);

// Sales orders, their lines, sales request records and quotation routes (version 5 on).
core::Status verify_sales_data(core::Connection& db);

// Delivery notes, quantities, numbering, reversals and closures (version 7 on).
core::Status verify_delivery_records(core::Connection& db);

// Replay of every batch of invoicing from delivery notes (version 8 on).
core::Status check_delivery_invoice_ledger(core::Connection& db);

}  // namespace quillance::database
