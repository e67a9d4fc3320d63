// The source digest: what an invoice from delivery notes was made of, condensed into one hash
// that is stored with its batch and recomputed whenever the batch is checked.
#include "core/query.hpp"
#include "core/requests.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

// Every column of the invoice but its status and validation times, so that validating the
// invoice leaves its digest as it was.
constexpr std::string_view kHeader =
    "SELECT id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,currency,notes,conditions,"
    "created_by,created_at,source_devis_id,source_invoice_id,reason FROM commercial_documents WHERE id=?1";

// The digest over an invoice header already read.
core::Result<std::string> source_digest_of(const json& header, const DeliveryInvoiceSource& source,
                                           const json& mapping) {
  // The compact text of {header, mapping, source}, its keys in that (ascending) order, written
  // member by member instead of through a copy of all three into one object.
  const auto compact = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string text = "{\"header\":";
  text += compact(header);
  text += ",\"mapping\":";
  text += compact(mapping);
  text += ",\"source\":";
  text += compact(source.source);
  text += '}';
  std::string digest = core::sha256_hex(text);
  if (digest.size() != 64) return core::fail("INVALID_INPUT");
  return digest;
}

}  // namespace

core::Result<std::string> compute_source_digest(core::Connection& db, const DeliveryInvoiceSource& source,
                                                std::string_view invoice_id, const json& mapping) {
  auto header = first_row(db, kHeader, {std::string(invoice_id)});
  if (!header) return core::pass(header);
  return source_digest_of(*header, source, mapping);
}

}  // namespace quillance::delivery_invoices
