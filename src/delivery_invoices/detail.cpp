// The detail of an invoice made from delivery notes, and the part of it that the invoice's own
// detail and printed page show.
#include "commercial/commercial.hpp"
#include "core/query.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

constexpr std::string_view kBatch = "SELECT * FROM invoice_delivery_batches WHERE invoice_id=?1";
constexpr std::string_view kDocument = "SELECT * FROM commercial_documents WHERE id=?1";
constexpr std::string_view kDocumentLines = "SELECT * FROM commercial_document_lines WHERE document_id=?1 ORDER BY position";
// Link position decides the sequence here, not note number or date, so the notes come out in the
// order the invoice was assembled in.
constexpr std::string_view kDeliveries =
    "SELECT l.delivery_id,d.number,d.date FROM invoice_delivery_links l JOIN delivery_notes d ON d.id=l.delivery_id "
    "WHERE l.invoice_id=?1 ORDER BY l.position";
constexpr std::string_view kTotals = "SELECT * FROM document_totals WHERE document_id=?1";
constexpr std::string_view kSourceOrder = "SELECT id,number,date FROM sales_orders WHERE id=?1";
constexpr std::string_view kValidationOf = "SELECT * FROM delivery_invoice_validations WHERE invoice_id=?1";

}  // namespace

// The batch row is read first because it alone decides whether the invoice was made from notes. A
// query that fails ends the call with its own error, so a partial detail is never returned.
core::Result<json> delivery_invoice_detail(core::Connection& db, std::string_view invoice_id) {
  const std::vector<core::SqlValue> key = {std::string(invoice_id)};
  auto batch = first_row(db, kBatch, key);
  if (!batch) return core::pass(batch);
  // An ordinary invoice has no batch row and stops here, even though its document exists.
  if (batch->is_null()) return core::fail("NOT_FOUND");
  auto document = first_row(db, kDocument, key);
  if (!document) return core::pass(document);
  auto lines = core::query_json(db, kDocumentLines, key);
  if (!lines) return core::pass(lines);
  auto deliveries = core::query_json(db, kDeliveries, key);
  if (!deliveries) return core::pass(deliveries);
  auto totals = first_row(db, kTotals, key);
  if (!totals) return core::pass(totals);
  // This pointer looks into the batch row, so the order must be read before the row is moved into
  // the detail below.
  const std::string* order_id = text_member(*batch, "order_id");
  if (order_id == nullptr) return core::fail("INVALID_SOURCE");
  auto order = first_row(db, kSourceOrder, {*order_id});
  if (!order) return core::pass(order);

  json detail{{"batch", std::move(*batch)},
              {"deliveries", std::move(*deliveries)},
              {"document", std::move(*document)},
              {"lines", std::move(*lines)},
              {"source_order", std::move(*order)},
              {"totals", std::move(*totals)}};
  // A database from before validation existed has no validation table: the key is left out
  // rather than shown as "not validated".
  auto validation_supported = validation_schema_supported(db);
  if (!validation_supported) return core::pass(validation_supported);
  if (*validation_supported) {
    // With the table present, an invoice not yet validated gets a null value under the key, which
    // a reader can tell apart from a key that is absent.
    auto validation = first_row(db, kValidationOf, key);
    if (!validation) return core::pass(validation);
    detail["validation"] = std::move(*validation);
  }
  return detail;
}

// Asks first whether the invoice was made from notes, so that an ordinary one gives a successful
// null where delivery_invoice_detail would fail with NOT_FOUND.
core::Result<json> delivery_invoice_sections(core::Connection& db, std::string_view invoice_id) {
  auto made_from_notes = commercial::is_delivery_invoice(db, invoice_id);
  if (!made_from_notes) return core::pass(made_from_notes);
  if (!*made_from_notes) return json(nullptr);
  auto detail = delivery_invoice_detail(db, invoice_id);
  if (!detail) return core::pass(detail);
  // The detail is a local value, so its parts are moved out. The order changes key on the way,
  // from source_order to order.
  return json{{"batch", std::move((*detail)["batch"])},
              {"deliveries", std::move((*detail)["deliveries"])},
              {"order", std::move((*detail)["source_order"])}};
}

}  // namespace quillance::delivery_invoices
