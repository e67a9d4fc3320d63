#pragma once
// Commercial documents and payments: quotations, invoices, credit notes, numbering, payments, receivables and their printable pages. The one header other modules include.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "commercial/invoice_money.hpp"
#include "commercial/quotation_source.hpp"
#include "database/change_scope.hpp"
#include "state/operation.hpp"

namespace quillance::commercial {

// name → handler of every operation this module serves.
state::OperationTable operations();

// Credit notes agree with their source invoices (schema version 3 on). "INVALID_BACKUP" for an inconsistency, other codes for rows it cannot read.
core::Status verify_credit_notes(core::Connection& db);
// The same answer over the documents a change touched, for a file that passed it before.
core::Status verify_credit_notes_scoped(core::Connection& db, const database::ChangeScope& scope);
// The same check in two parts for readers of one snapshot (the credit lines, then the invoice
// lines credited): the first failing part, in part order, answers what the whole check answers.
inline constexpr std::size_t kCreditCheckParts = 2;
core::Status verify_credit_notes_part(core::Connection& db, std::size_t part);

// ---- Argument records -------------------------------------------------------------------------

// One line of a quotation or invoice draft, as the interface sends it or as a stored line row
// reads back (the row's other columns are ignored).
struct Line {
  std::optional<std::string> item_id;
  std::string description;
  std::int64_t quantity_milli = 0;
  std::string unit;
  std::int64_t price_cents = 0;
  std::int64_t discount_bp = 0;
  std::int64_t tax_bp = 0;
};

// The argument object of "documents.save".
struct Document {
  std::optional<std::string> id;
  std::string kind;
  std::string client_id;
  std::string date;
  std::optional<std::string> due_date;
  std::string notes;
  std::string conditions;
  std::vector<Line> lines;
};

// A JSON object (unknown keys skipped) or an array of the seven fields in order. Texts are kept
// exactly as sent. "INVALID_INPUT" for anything else.
core::Result<Line> decode_line(const json& value);
// A JSON array whose every element decodes as a Line.
core::Result<std::vector<Line>> decode_lines(const json& value);
// A JSON object only. "INVALID_INPUT".
core::Result<Document> decode_document(const json& value);

// ---- Numbering --------------------------------------------------------------------------------

// The next free number of a quotation, invoice or credit note dated `date`, from the kind's
// numbering rule of the commercial settings. Runs inside the caller's write transaction, which
// also inserts the document; a rollback gives the counter values back. "INVALID_DATE",
// "INVALID_INPUT" (no usable prefix), "INVALID_NUMBERING", "NUMBERING_LIMIT", storage codes.
core::Result<std::string> allocate_document_number(core::Connection& db, std::string_view kind, std::string_view date);

// ---- Reading documents ------------------------------------------------------------------------

// "quotations", "invoices" or "credits" joined to the action by a point; "INVALID_INPUT" for any
// other kind.
core::Result<std::string> document_permission(std::string_view kind, std::string_view action);

// {document, lines, tax_groups (rate descending), totals (null without lines)}. "NOT_FOUND".
core::Result<json> load_document(core::Connection& db, std::string_view id);

// Whether the invoice was assembled from delivery notes (false before schema version 8).
core::Result<bool> is_delivery_invoice(core::Connection& db, std::string_view invoice_id);

// An accepted quotation as a conversion starts from it: its row and line rows (position order,
// as query_json reads them) and where it was sent, if anywhere. "NOT_FOUND" for an unknown id,
// "INVALID_TRANSITION" for a document that is not an accepted quotation.
struct AcceptedQuotation {
  json document;
  json lines;
  std::optional<std::string> route_kind;      // 'order' or 'invoice'
  std::optional<std::string> route_order_id;  // set for a route to an order
  std::optional<std::string> route_invoice_id;
};
core::Result<AcceptedQuotation> read_accepted_quotation(core::Connection& db, std::string_view id);

// The DocumentView with its timeline, links and, for an invoice, its money situation; what the
// actor may see of payments, credit notes and creditable lines follows its permissions.
core::Result<json> document_detail(core::Connection& db, const state::Actor& actor, std::string_view id);
// The same, with the sections of an invoice made from delivery notes read through `sections`
// (AppState::delivery_invoice_sections); the form above answers "STORAGE_ERROR" for such an invoice.
core::Result<json> document_detail(core::Connection& db, const state::Actor& actor, std::string_view id,
                                   state::DeliveryInvoiceSections sections);

// {html}: the printable page of a DocumentDetail in French, or in Arabic for the language "ar".
// "INVALID_INPUT" (snapshots, lines, tax groups), "INVALID_DOCUMENT_TYPE", "INVALID_SOURCE".
core::Result<json> render_commercial_document(const json& detail, std::string_view language);

// ---- Totals and invoice statuses --------------------------------------------------------------

// {lines (as given), tax_groups (rate ascending), totals} of computed line objects.
// "INVALID_INPUT" for a line without its integer amounts, "AMOUNT_LIMIT" past 10^12 cents.
core::Result<json> compute_totals(const json& lines);

// The six derived fields (document_status, display_status, payment_status, due_status,
// days_overdue, due_soon) of an invoice_financials row on the day `today` ("%Y-%m-%d").
json derive_invoice_status(const json& row, std::string_view today);

// Every invoice's invoice_financials row with its derived fields, newest first.
core::Result<json> list_invoice_financials(core::Connection& db, std::string_view today);

}  // namespace quillance::commercial
