// Everything shown about one document: the stored document with its lines and totals, its audit
// timeline, the documents it comes from or led to, and for an invoice its money situation. The
// payments, credit notes and creditable lines of an invoice are shown only to actors holding the
// matching permissions.
#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "state/sessions.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kTimeline =
    "SELECT a.*,u.name actor FROM audit_logs a LEFT JOIN users u ON u.id=a.actor_id WHERE a.entity_id=?1 ORDER BY "
    "a.rowid";
constexpr std::string_view kSelectSourceInvoice = "SELECT id,number,date FROM commercial_documents WHERE id=?1";
constexpr std::string_view kSourceQuote =
    "SELECT q.id,q.number FROM commercial_documents q JOIN commercial_documents i ON i.source_devis_id=q.id WHERE "
    "i.id=?1";
constexpr std::string_view kPayments = "SELECT * FROM payment_history WHERE invoice_id=?1 ORDER BY created_at,id";
// The invoice's credit notes through their index on the invoice; the total is summed from the
// lines by their own index, as the document_totals view defines it.
constexpr std::string_view kCredits =
    "SELECT d.id,d.number,d.date,d.status,d.reason,(SELECT sum(l.total_cents) FROM commercial_document_lines l WHERE "
    "l.document_id=d.id) total_cents FROM commercial_documents d WHERE d.source_invoice_id=?1 "
    "ORDER BY d.created_at,d.id";
constexpr std::string_view kSelectCreditableLines =
    "SELECT *,quantity_milli-credited_quantity_milli remaining_quantity_milli,total_cents-credited_total_cents "
    "remaining_total_cents FROM creditable_lines WHERE document_id=?1 ORDER BY position";
constexpr std::string_view kLinkedInvoice = "SELECT id,number FROM commercial_documents WHERE source_devis_id=?1";
constexpr std::string_view kKindOf = "SELECT kind FROM commercial_documents WHERE id=?1";

json first_or_null(json rows) { return rows.empty() ? json(nullptr) : std::move(rows[0]); }

std::string text_or_empty(const json& row, std::string_view key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

core::Status add_invoice_sections(core::Connection& db, const state::Actor& actor, const std::string& id,
                                  state::DeliveryInvoiceSections sections, json& detail) {
  auto quote = core::query_json(db, kSourceQuote, {id});
  if (!quote) return core::pass(quote);
  detail["source_quote"] = first_or_null(std::move(*quote));

  auto financial = invoice_row(db, id, core::today_text());
  if (!financial) return core::pass(financial);
  if (!*financial) return core::fail("NOT_FOUND");
  detail["financial"] = std::move(**financial);

  // Invoices assembled from delivery notes carry sections that the module assembling them reads;
  // a caller without its reader gets no detail of such an invoice rather than one that hides them.
  if (sections != nullptr) {
    auto delivery = sections(db, id);
    if (!delivery) return core::pass(delivery);
    detail["delivery_invoice"] = std::move(*delivery);
  } else {
    auto delivery = is_delivery_invoice(db, id);
    if (!delivery) return core::pass(delivery);
    if (*delivery) return std::unexpected(core::storage_error());
    detail["delivery_invoice"] = nullptr;
  }

  json payments = json::array();
  if (state::holds_permission(actor, "payments.view")) {
    auto rows = core::query_json(db, kPayments, {id});
    if (!rows) return core::pass(rows);
    payments = std::move(*rows);
  }
  detail["payments"] = std::move(payments);

  json credits = json::array();
  if (state::holds_permission(actor, "credits.view")) {
    auto rows = core::query_json(db, kCredits, {id});
    if (!rows) return core::pass(rows);
    credits = std::move(*rows);
  }
  detail["credits"] = std::move(credits);

  if (state::holds_permission(actor, "credits.manage")) {
    auto rows = core::query_json(db, kSelectCreditableLines, {id});
    if (!rows) return core::pass(rows);
    detail["creditable_lines"] = std::move(*rows);
  }
  return {};
}

}  // namespace

core::Result<json> document_detail(core::Connection& db, const state::Actor& actor, std::string_view id) {
  return document_detail(db, actor, id, nullptr);
}

core::Result<json> document_detail(core::Connection& db, const state::Actor& actor, std::string_view id,
                                   state::DeliveryInvoiceSections sections) {
  auto view = load_document(db, id);
  if (!view) return core::pass(view);
  json& detail = *view;
  const std::string document_id = text_or_empty(detail["document"], "id");
  const std::string kind = text_or_empty(detail["document"], "kind");

  auto timeline = core::query_json(db, kTimeline, {document_id});
  if (!timeline) return core::pass(timeline);
  detail["timeline"] = std::move(*timeline);

  if (kind == "credit") {
    auto source = core::query_json(db, kSelectSourceInvoice, {text_or_empty(detail["document"], "source_invoice_id")});
    if (!source) return core::pass(source);
    detail["source_invoice"] = first_or_null(std::move(*source));
  } else if (kind == "invoice") {
    if (auto added = add_invoice_sections(db, actor, document_id, sections, detail); !added) return core::pass(added);
  } else {
    auto linked = core::query_json(db, kLinkedInvoice, {document_id});
    if (!linked) return core::pass(linked);
    detail["linked_invoice"] = first_or_null(std::move(*linked));
  }
  return std::move(detail);
}

// "documents.detail" {id}: the view permission of the stored document's family. An id that names
// no document fails its kind lookup as a storage failure, before any permission is looked at.
core::Result<json> handle_documents_detail(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  auto kind = core::query_json(state.db, kKindOf, {*id});
  if (!kind) return core::pass(kind);
  if (kind->empty()) return std::unexpected(core::storage_error());
  const std::string stored = text_or_empty((*kind)[0], "kind");
  const char* family = stored == "credit" ? "credits.view" : stored == "invoice" ? "invoices.view" : "quotations.view";
  if (auto p = state::require_permission(actor, family); !p) return core::pass(p);
  return document_detail(state.db, actor, *id, state.delivery_invoice_sections);
}

}  // namespace quillance::commercial
