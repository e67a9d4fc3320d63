// The validation of an invoice made from delivery notes, and the request records that make every
// write of this module idempotent. Inserting the validation row is the whole act at the database
// level: its guard accepts it only beside the request record and both audit records of the same
// request, and its trigger then validates the invoice and moves the batch on.
#include <limits>

#include "core/audit.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

constexpr std::string_view kInsertValidation =
    "INSERT INTO delivery_invoice_validations(invoice_id,batch_id,order_id,request_id,actor_id,from_revision,"
    "source_digest) VALUES(?1,?2,?3,?4,?5,?6,?7)";

bool is_canonical(std::string_view id) {
  auto n = normalize_uuid(id);
  return n && *n == id;
}

core::SqlValue row_text_or_null(const json& row, std::string_view key) {
  const std::string* t = text_member(row, key);
  if (t == nullptr) return core::SqlNull{};
  return *t;
}

}  // namespace

core::Status insert_financial_request(core::Connection& db, std::string_view actor_id, std::string_view operation,
                                      const json& record, std::string_view entity_id) {
  // The request records belong to the core; the fingerprint of the record is the request's.
  return core::insert_financial_request(db, record, operation, entity_id, actor_id);
}

core::Status validate_delivery_invoice(state::AppState& state, std::string_view actor_id,
                                       std::string_view request_id, std::string_view invoice_id,
                                       std::int64_t expected_revision) {
  core::Connection& db = state.db;
  // Stored exactly as the request named them: only the canonical form is accepted here.
  if (!is_canonical(request_id) || !is_canonical(invoice_id)) return core::fail("INVALID_INPUT");
  if (expected_revision < 2 || expected_revision > std::numeric_limits<std::int64_t>::max() - 1)
    return core::fail("INVALID_INPUT");
  auto detail = delivery_invoice_detail(db, invoice_id);
  if (!detail) return core::pass(detail);
  const json& batch = (*detail)["batch"];
  auto revision = json_count_field(batch, "revision");
  if (!revision) return core::pass(revision);
  if (*revision != expected_revision) return core::fail("REVISION_CONFLICT");
  const std::string* batch_state = text_member(batch, "state");
  if (batch_state == nullptr || *batch_state != "reserved") return core::fail("INVALID_TRANSITION");
  auto supported = validation_schema_supported(db);
  if (!supported) return core::pass(supported);
  if (!*supported) return core::fail("INVALID_TRANSITION");
  if (auto s = run_ledger_check(state); !s) return s;

  const Action action{std::string(request_id), std::string(invoice_id), expected_revision, ""};
  if (auto fingerprint = action_fingerprint(action); !fingerprint) return core::pass(fingerprint);
  if (auto s = insert_financial_request(db, actor_id, "delivery_invoices.validate", action_record(action), invoice_id);
      !s) {
    return s;
  }
  const json context{{"batch_id", member_or_null(batch, "id")},
                     {"number", member_or_null((*detail)["document"], "number")},
                     {"request_id", std::string(request_id)},
                     {"source_digest", member_or_null(batch, "source_digest")}};
  for (const char* audit : {"INVOICE_VALIDATED", "DELIVERY_INVOICE_VALIDATED"}) {
    if (auto s = core::write_audit_with_context(db, actor_id, audit, "invoice", invoice_id, context); !s) return s;
  }
  if (auto s = core::execute(db, kInsertValidation,
                             {std::string(invoice_id), row_text_or_null(batch, "id"), row_text_or_null(batch, "order_id"),
                              std::string(request_id), std::string(actor_id), expected_revision,
                              row_text_or_null(batch, "source_digest")});
      !s) {
    return s;
  }
  return run_ledger_check(state);
}

}  // namespace quillance::delivery_invoices
