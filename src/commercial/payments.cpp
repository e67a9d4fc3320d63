// Invoice validation, payments and their reversal: the operations that turn a draft into
// financial history and move money against it. Each runs in the write frame as a fact of the
// recovery ledger (a digest before, a record before COMMIT, the gate after), so a crash leaves
// either the whole change with its ledger event or nothing.
#include <limits>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"
#include "state/write_frame.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kDraftInvoice =
    "SELECT * FROM commercial_documents WHERE id=?1 AND kind='invoice' AND status='draft'";
constexpr std::string_view kRefreshSnapshots =
    "UPDATE commercial_documents SET client_snapshot=?1,company_snapshot=?2 WHERE id=?3";
constexpr std::string_view kValidateInvoice =
    "UPDATE commercial_documents SET status='validated',validated_at=CURRENT_TIMESTAMP,updated_at=CURRENT_TIMESTAMP "
    "WHERE id=?1";
constexpr std::string_view kValidatedInvoiceDate =
    "SELECT date FROM commercial_documents WHERE id=?1 AND kind='invoice' AND status='validated'";
constexpr std::string_view kActiveMethod = "SELECT EXISTS(SELECT 1 FROM payment_methods WHERE code=?1 AND active=1)";
constexpr std::string_view kInsertPayment =
    "INSERT INTO payments(id,invoice_id,date,amount_cents,method,reference,notes,recorded_by) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
constexpr std::string_view kPaymentInvoice = "SELECT invoice_id FROM payments WHERE id=?1";
constexpr std::string_view kIsReversed = "SELECT EXISTS(SELECT 1 FROM payment_reversals WHERE payment_id=?1)";
constexpr std::string_view kInsertReversal =
    "INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES(?1,?2,?3,?4)";
constexpr std::string_view kReversalOf = "SELECT id FROM payment_reversals WHERE payment_id=?1";
constexpr std::string_view kPaymentList = "SELECT * FROM payment_history ORDER BY created_at DESC,id DESC";

// The paged payment list: searched over the invoice number, the client, the reference and the
// method code, each missing text read as empty so that one missing column does not hide the row.
#define QUILLANCE_PAYMENT_FILTER                                                                     \
  "WHERE (?1='' OR instr(unicode_lower(COALESCE(number,'')||' '||COALESCE(client,'')||' '||"           \
  "COALESCE(reference,'')||' '||COALESCE(method,'')),?1)>0) AND (?2='' OR ?2='all' OR payment_status=?2)"
constexpr masterdata::PagedQuery kPaymentIndex = {
    "SELECT count(*) FROM payment_history " QUILLANCE_PAYMENT_FILTER,
    "SELECT * FROM payment_history " QUILLANCE_PAYMENT_FILTER " ORDER BY date DESC,id LIMIT ?3 OFFSET ?4"};
#undef QUILLANCE_PAYMENT_FILTER

constexpr std::int64_t kMaxPaymentCents = 1'000'000'000'000;

// A JSON integer from 1 to 10^12; a fraction, an exponent or a text is refused.
core::Result<std::int64_t> payment_amount(const json& args) {
  const auto v = core::integer_member(args, "amount_cents");
  if (!v || *v < 1 || *v > kMaxPaymentCents) return core::fail("INVALID_INPUT");
  return *v;
}

// An optional text of the payment: absent or null is empty, a string is trimmed to at most 2000
// bytes, any other type is refused.
core::Result<std::string> optional_text(const json& args, std::string_view key) {
  return core::read_text_arg(args, key);
}

}  // namespace

constexpr state::WriteRule kValidateInvoiceRule{"invoices.validate", state::WriteKind::Ledger, "invoice"};
constexpr state::WriteRule kPaymentRule{"payments.record", state::WriteKind::LedgerRequest, "payment"};
constexpr state::WriteRule kReversalRule{"payments.reverse", state::WriteKind::Ledger, "payment"};

core::Result<json> validate_invoice(state::AppState& state, const state::Actor& actor, std::string_view id) {
  auto& db = state.db;
  auto delivery = is_delivery_invoice(db, id);
  if (!delivery) return core::pass(delivery);
  if (*delivery) return core::fail("DELIVERY_INVOICE_VALIDATION_DISABLED");

  auto write = [&]() -> core::Result<state::Written> {
    auto draft = core::query_json(db, kDraftInvoice, {std::string(id)});
    if (!draft) return core::pass(draft);
    if (draft->empty()) return core::fail("INVALID_TRANSITION");
    const json& row = (*draft)[0];
    // A converted invoice keeps what the quotation showed the client; any other invoice shows the
    // client and the company as they are on the day it becomes final.
    if (row["source_devis_id"].is_null()) {
      if (!row["client_id"].is_string()) return std::unexpected(core::storage_error());
      auto client = masterdata::client_snapshot(db, row["client_id"].get_ref<const std::string&>());
      if (!client) return core::pass(client);
      auto company = masterdata::take_company_snapshot(db);
      if (!company) return core::pass(company);
      if (auto s = core::execute_texts(db, kRefreshSnapshots, {*client, *company, id}); !s) return core::pass(s);
    }
    if (auto s = core::execute_texts(db, kValidateInvoice, {id}); !s) return core::pass(s);
    const std::string invoice_id(id);
    return state::Written{invoice_id,
                          {{"INVOICE_VALIDATED", "invoice", invoice_id, json{{"number", row["number"]}}}},
                          "invoice",
                          invoice_id};
  };
  auto reply = [&](const std::string& invoice_id, bool) { return document_detail(db, actor, invoice_id); };
  return state::run_write(state, actor, kValidateInvoiceRule, {}, {write, reply, {}});
}

core::Result<json> record_payment(state::AppState& state, const state::Actor& actor, const json& args) {
  auto& db = state.db;
  auto invoice_id = core::required_text(args, "invoice_id");
  if (!invoice_id) return core::pass(invoice_id);
  auto date = core::required_text(args, "date");
  if (!date) return core::pass(date);
  if (auto d = core::parse_date_arg(*date); !d) return core::pass(d);
  auto amount = payment_amount(args);
  if (!amount) return core::pass(amount);
  const std::string payment_id = core::new_id();

  auto write = [&]() -> core::Result<state::Written> {
    auto invoice_date = core::scalar<std::string>(db, kValidatedInvoiceDate, {*invoice_id});
    if (!invoice_date) return core::pass(invoice_date);
    if (*date < *invoice_date) return core::fail("INVALID_DATE");
    auto method = core::required_text(args, "method");
    if (!method) return core::pass(method);
    auto reference = optional_text(args, "reference");
    if (!reference) return core::pass(reference);
    auto notes = optional_text(args, "notes");
    if (!notes) return core::pass(notes);
    // The schema's trigger refuses the method too, but its refusal would reach the client as a
    // bare storage failure; the method is named here first.
    auto active = core::exists(db, kActiveMethod, {*method});
    if (!active) return core::pass(active);
    if (!*active) return core::fail("INVALID_REFERENCE");
    if (auto s = core::execute(db, kInsertPayment,
                               {payment_id, *invoice_id, *date, *amount, *method, *reference, *notes, actor.id});
        !s) {
      return core::pass(s);
    }
    const auto sent_reference = args.find("reference");
    const json reference_as_sent = sent_reference == args.end() ? json(nullptr) : *sent_reference;
    return state::Written{
        payment_id,
        {{"PAYMENT_RECORDED", "payment", payment_id,
          json{{"invoice_id", *invoice_id}, {"amount_cents", *amount}, {"reference", reference_as_sent}}},
         {"INVOICE_PAYMENT", "invoice", *invoice_id, json{{"payment_id", payment_id}, {"amount_cents", *amount}}}},
        "payment",
        payment_id};
  };
  auto reply = [](const std::string& id, bool replayed) -> core::Result<json> {
    if (replayed) return core::replayed_reply(id);
    return json{{"id", id}};
  };
  return state::run_write(state, actor, kPaymentRule, {.args = &args}, {write, reply, {}});
}

core::Result<json> reverse_payment(state::AppState& state, const state::Actor& actor, const json& args) {
  auto& db = state.db;
  const bool by_payment_id = args.contains("payment_id") && args["payment_id"].is_string();
  auto payment_id = core::required_text(args, by_payment_id ? "payment_id" : "id");
  if (!payment_id) return core::pass(payment_id);
  auto reason = core::required_text(args, "reason");
  if (!reason) return core::pass(reason);

  auto write = [&]() -> core::Result<state::Written> {
    auto invoice_id = core::scalar<std::string>(db, kPaymentInvoice, {*payment_id});
    if (!invoice_id) return core::pass(invoice_id);
    auto reversed = core::exists(db, kIsReversed, {*payment_id});
    if (!reversed) return core::pass(reversed);
    if (*reversed) return core::fail("PAYMENT_ALREADY_REVERSED");
    if (auto s = core::execute_texts(db, kInsertReversal, {core::new_id(), *payment_id, *reason, actor.id}); !s) {
      return core::pass(s);
    }
    auto reversal_id = core::scalar<std::string>(db, kReversalOf, {*payment_id});
    if (!reversal_id) return core::pass(reversal_id);
    return state::Written{
        *payment_id,
        {{"PAYMENT_REVERSED", "payment", *payment_id, json{{"invoice_id", *invoice_id}, {"reason", *reason}}},
         {"INVOICE_PAYMENT_REVERSED", "invoice", *invoice_id,
          json{{"payment_id", *payment_id}, {"reason", *reason}}}},
        "payment_reversal",
        *reversal_id};
  };
  auto reply = [](const std::string&, bool) -> core::Result<json> { return json{{"ok", true}}; };
  return state::run_write(state, actor, kReversalRule, {}, {write, reply, {}});
}

// ---- Handlers ---------------------------------------------------------------------------------

// "invoices.validate" {id}: "invoices.validate" is checked by the gateway.
core::Result<json> handle_invoices_validate(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  return validate_invoice(state, actor, *id);
}

core::Result<json> handle_payments_record(state::AppState& state, const state::Actor& actor, const json& args) {
  if (!args.is_object()) return core::fail("INVALID_INPUT");
  return record_payment(state, actor, args);
}

core::Result<json> handle_payments_reverse(state::AppState& state, const state::Actor& actor, const json& args) {
  if (!args.is_object()) return core::fail("INVALID_INPUT");
  return reverse_payment(state, actor, args);
}

// Validated invoices that still have something to pay, in list order, unpaged.
core::Result<json> handle_payments_invoices(state::AppState& state, const state::Actor&, const json&) {
  return payable_invoices(state.db, core::today_text());
}

core::Result<json> handle_payments_list(state::AppState& state, const state::Actor&, const json&) {
  return core::query_json(state.db, kPaymentList, {});
}

core::Result<json> handle_payments_index(state::AppState& state, const state::Actor&, const json& args) {
  return masterdata::paged_rows(state.db, kPaymentIndex, args);
}

// "receivables" and "reports": every validated invoice, or one filtered page of them.
core::Result<json> handle_receivables(state::AppState& state, const state::Actor&, const json& args) {
  auto absent = [&](const char* key) {
    return !args.is_object() || !args.contains(key) || args[key].is_null();
  };
  if (absent("page") && absent("category")) return validated_invoices(state.db, core::today_text());
  return page_validated_invoices(state.db, args, core::today_text());
}

}  // namespace quillance::commercial
