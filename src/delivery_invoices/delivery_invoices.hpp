#pragma once
// Invoices assembled from confirmed delivery notes, with the cumulative rounding policy. The one header other modules include.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "database/database.hpp"
#include "state/operation.hpp"

namespace quillance::delivery_invoices {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Replay of every batch of invoicing from delivery notes (schema version 8 on): the whole form,
// and the scoped form over the rows a change touched, for a file whose check passed before it.
core::Status check_delivery_invoice_ledger(core::Connection& db);
core::Status check_delivery_invoice_ledger_scoped(core::Connection& db, const database::ChangeScope& scope);
// The whole form in parts for readers of one snapshot: the first failing part, in part order,
// answers what the whole form answers.
inline constexpr std::size_t kLedgerCheckParts = 8;
core::Status check_delivery_invoice_ledger_part(core::Connection& db, std::size_t part);
// The whole form with its parts read side by side on connections of their own, on a file of at
// least `min_bytes`, when those see what `db` sees: no transaction open, or a write transaction
// that has written nothing yet (the caller vouches for that); the whole form on `db` otherwise.
core::Status check_delivery_invoice_ledger_beside(core::Connection& db,
                                                  std::int64_t min_bytes = database::kSideBySideBytes);

// ---- Invoice lines from delivery notes ---------------------------------------------------------

inline constexpr std::size_t kMaxSourceDeliveries = 500;
inline constexpr std::size_t kMaxInvoiceLines = 500;

// Everything an invoice from delivery notes is made of. `lines` holds one priced object per
// delivery line (delivery order, then line position); `source` is the frozen record the source
// digest covers: {client_id, client_snapshot, company_snapshot, deliveries, lines, order_id}.
struct DeliveryInvoiceSource {
  json lines = json::array();
  std::string order_id;
  std::string client_id;
  std::string client_snapshot;
  std::string company_snapshot;
  json source = json::object();
};

// Reads the delivery notes (1 to 500 ids, in the given order) and prices their lines from the
// order lines. With `require_available`, every note must be confirmed, never reversed and not
// claimed, and from schema version 10 the cumulative rounding replaces the line amounts; without
// it (rebuilding a stored batch) neither applies. Reads only. "INVALID_INPUT", "INVALID_SOURCE",
// "DELIVERY_UNAVAILABLE", "CROSS_ORDER_DELIVERY", "AMOUNT_LIMIT", "INVOICE_LINE_LIMIT",
// "ROUNDING_CONFLICT", the line codes of compute_line_amounts, storage codes.
core::Result<DeliveryInvoiceSource> build_invoice_lines_from_deliveries(core::Connection& db,
                                                                        const std::vector<std::string>& delivery_ids,
                                                                        bool require_available);

// A stored batch rebuilt from its delivery notes (link position order), its cumulative lines
// taken from the invoice's stored allocations and checked against its stored lines.
core::Result<DeliveryInvoiceSource> rebuild_batch_lines(core::Connection& db,
                                                        const std::vector<std::string>& delivery_ids,
                                                        std::string_view invoice_id);

// ---- Source digest, fingerprints and argument readers -----------------------------------------

// SHA-256 of the compact JSON {header, mapping, source}: the invoice's row without its status and
// validation times (null when there is none), the caller's [{delivery_line_id, invoice_line_id}]
// ordered by delivery line id, and the source record. Storage codes only.
core::Result<std::string> compute_source_digest(core::Connection& db, const DeliveryInvoiceSource& source,
                                                std::string_view invoice_id, const json& mapping);

// The normalised argument record of "delivery_invoices.create": canonical ids, delivery ids
// ascending, texts trimmed.
struct Create {
  std::string request_id;
  std::vector<std::string> delivery_ids;
  std::string date;
  std::optional<std::string> due_date;
  std::string notes;
  std::string conditions;
};

// The argument record of release, re-acquisition and validation (validation: empty reason).
struct Action {
  std::string request_id;
  std::string invoice_id;
  std::int64_t expected_revision = 0;
  std::string reason;
};

// Request fingerprints: SHA-256 of the record as compact JSON with sorted keys (an absent due
// date as null). "INVALID_INPUT" only if the record cannot be written.
core::Result<std::string> create_fingerprint(const Create& create);
core::Result<std::string> action_fingerprint(const Action& action);

// The lower-case hyphenated form of a UUID written as 32 digits, 8-4-4-4-12, in braces or behind
// "urn:uuid:"; "INVALID_INPUT" otherwise.
core::Result<std::string> normalize_uuid(std::string_view text);
core::Status check_uuid(std::string_view text);
// Trimmed, at most 2000 bytes, no control character but the line feed, non-empty when required.
core::Result<std::string> checked_text(std::string_view text, bool required);
// A stored integer under `key` that fits 64 bits; "INVALID_SOURCE" for anything else.
core::Result<std::int64_t> json_count_field(const json& object, std::string_view key);

// ---- Detail and document sections --------------------------------------------------------------

// {batch, deliveries, document, lines, source_order, totals[, validation from version 9]} of the
// invoice's batch. "NOT_FOUND" without a batch, "INVALID_SOURCE" for a batch without a text order.
core::Result<json> delivery_invoice_detail(core::Connection& db, std::string_view invoice_id);

// {batch, deliveries, order} of an invoice made from delivery notes, null for any other document.
core::Result<json> delivery_invoice_sections(core::Connection& db, std::string_view invoice_id);

// ---- Restore comparison -----------------------------------------------------------------------

// The delivery-invoice records of the live database and of the database about to replace it are
// the same, row for row. "RESTORE_DELIVERY_RESERVATION_CONFLICT" at the first difference; a live
// database without batches accepts anything. Reads only.
core::Status snapshot_delivery_invoice_tables(core::Connection& live, core::Connection& restored);

// ---- Cumulative rounding policy -----------------------------------------------------------------
//
// Amounts are JSON objects {discount_cents, gross_cents, net_cents, quantity_milli, tax_cents,
// total_cents} of 64-bit integers: the amounts of a cumulative quantity of an order line, what was
// invoiced of it before a line (`previous`), or one line's share (an allocation).

// Whether the file's schema has the rounding policy tables (version 10 or later) and the
// validation table (version 9 or later).
core::Result<bool> rounding_schema_supported(core::Connection& db);
core::Result<bool> validation_schema_supported(core::Connection& db);

// Whether the invoice's lines were priced by the cumulative rounding policy: false below schema
// version 10; otherwise whether a 'cumulative-v1' policy row names it. A failing query answers
// its storage-error code. The database verification asks it for every line from version 10 on.
core::Result<bool> rounding_policy_applies(core::Connection& db, std::string_view invoice_id);

// The sales order line row; "INVALID_SOURCE" when there is none.
core::Result<json> load_order_line(core::Connection& db, std::string_view order_line_id);
// Sums of the order line's invoice lines whose notes are claimed by their own batch.
core::Result<json> claimed_line_totals(core::Connection& db, std::string_view order_line_id);
// The claimed amounts of each of these claimed cumulative order lines ({order_line_id} rows) do
// not exceed the amounts of the claimed quantity in one piece: "ROUNDING_CONFLICT" otherwise,
// "INVALID_BACKUP" for a row without its order line.
core::Status check_claimed_cumulative_lines(core::Connection& db, const json& order_lines);
json zero_amounts();
// The amounts of `quantity` of the order line priced in one piece.
core::Result<json> cumulative_line_amounts(const json& order_line, std::int64_t quantity);
core::Result<std::int64_t> require_amount_field(const json& object, std::string_view key);
// One line's share: the amounts of previous + quantity minus those of previous.
core::Result<json> allocate_line_amounts(const json& order_line, const json& previous, std::int64_t quantity);
// Replaces the amounts of the source lines by their cumulative allocations and adds
// `allocation_previous` to each.
core::Status recompute_order_line_rounding(core::Connection& db, json& lines);
// Stores the line's `allocation_previous` for the invoice line.
core::Status record_rounding_allocation(core::Connection& db, std::string_view invoice_id,
                                        std::string_view invoice_line_id, const json& line);
// Re-applies the stored allocations of a rebuilt invoice and compares them with its stored lines.
core::Status verify_invoice_allocations(core::Connection& db, std::string_view invoice_id, json& lines);
// No order line has more claimed than the amounts of its claimed quantity priced in one piece.
core::Status verify_delivery_rounding(core::Connection& db);

}  // namespace quillance::delivery_invoices
