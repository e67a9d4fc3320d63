// Quotation and invoice drafts: "documents.save" creates one with its final number or replaces
// the whole content of an existing draft. Both roads (quotations through the domain router,
// invoices through the financial one) end in save_document; they differ in the permission and
// the reply.
#include "commercial/handlers.hpp"
#include "masterdata/masterdata.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/line_amounts.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "state/sessions.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kInsertDocument =
    "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,notes,"
    "conditions,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
constexpr std::string_view kConvertedSnapshots =
    "SELECT client_id,client_snapshot,company_snapshot FROM commercial_documents WHERE id=?1 AND source_devis_id IS "
    "NOT NULL";
constexpr std::string_view kKindAndStatus = "SELECT kind,status FROM commercial_documents WHERE id=?1";
constexpr std::string_view kUpdateDocument =
    "UPDATE commercial_documents SET client_id=?1,client_snapshot=?2,company_snapshot=?3,date=?4,due_date=?5,notes=?6,"
    "conditions=?7,updated_at=CURRENT_TIMESTAMP WHERE id=?8";
constexpr std::string_view kDeleteLines = "DELETE FROM commercial_document_lines WHERE document_id=?1";
constexpr std::string_view kInsertLine =
    "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,price_cents,"
    "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)";

constexpr std::size_t kMaxLines = 500;

core::SqlValue optional_text_value(const std::optional<std::string>& v) {
  return v ? core::SqlValue(*v) : core::SqlValue(core::SqlNull{});
}

// The checks that read nothing, in the order their codes take precedence.
core::Status check_document_fields(const Document& doc) {
  if (auto d = core::parse_date_arg(doc.date); !d) return core::pass(d);
  if (doc.due_date) {
    if (auto d = core::parse_date_arg(*doc.due_date); !d) return core::pass(d);
    if (*doc.due_date < doc.date) return core::fail("INVALID_DUE_DATE");
  }
  if (doc.notes.size() > core::kMaxTextBytes || doc.conditions.size() > core::kMaxTextBytes) {
    return core::fail("INVALID_INPUT");
  }
  if (doc.kind != "quotation" && doc.kind != "invoice") return core::fail("INVALID_INPUT");
  return {};
}

struct Snapshots {
  std::string client;
  std::string company;
};

// An invoice converted from a quotation keeps the quotation's client and snapshots for its whole
// life; every other draft takes them afresh.
core::Status keep_converted_snapshots(core::Connection& db, const Document& doc, Snapshots& snapshots) {
  auto converted = core::query_json(db, kConvertedSnapshots, {*doc.id});
  if (!converted) return core::pass(converted);
  if (converted->empty()) return {};
  const json& row = (*converted)[0];
  if (row["client_id"] != doc.client_id) return core::fail("INVALID_SOURCE");
  if (!row["client_snapshot"].is_string() || !row["company_snapshot"].is_string()) {
    return std::unexpected(core::storage_error());
  }
  snapshots.client = row["client_snapshot"].get<std::string>();
  snapshots.company = row["company_snapshot"].get<std::string>();
  return {};
}

core::Status require_stored_draft(core::Connection& db, const Document& doc) {
  auto stored = core::query_json(db, kKindAndStatus, {*doc.id});
  if (!stored) return core::pass(stored);
  // An id that names no document reads as a storage failure, like every single-row lookup here.
  if (stored->empty()) return std::unexpected(core::storage_error());
  const json& row = (*stored)[0];
  if (row["kind"] != doc.kind || row["status"] != "draft") return core::fail("IMMUTABLE_RECORD");
  return {};
}

// "documents.save" on the invoice road: "invoices.manage", then the DocumentDetail.
core::Result<json> save_invoice(core::Connection& db, const state::Actor& actor, const json& args) {
  if (auto p = state::require_permission(actor, "invoices.manage"); !p) return core::pass(p);
  auto doc = decode_document(args);
  if (!doc) return core::pass(doc);
  return save_document(db, actor, *doc, [&actor](core::Connection& c, const std::string& id) {
    return document_detail(c, actor, id);
  });
}

// Every other kind: the manage permission of the trimmed kind, then the DocumentView. A kind
// that only differs from "invoice" by blanks passes "invoices.manage" here and is refused by
// save_document, which takes the kind exactly as sent.
core::Result<json> save_by_kind(core::Connection& db, const state::Actor& actor, const json& args) {
  auto kind = core::required_text(args, "kind");
  if (!kind) return core::pass(kind);
  auto permission = document_permission(*kind, "manage");
  if (!permission) return core::pass(permission);
  if (auto p = state::require_permission(actor, *permission); !p) return core::pass(p);
  auto doc = decode_document(args);
  if (!doc) return core::pass(doc);
  return save_document(db, actor, *doc, [](core::Connection& c, const std::string& id) { return load_document(c, id); });
}

}  // namespace

core::Status insert_document_lines(core::Connection& db, std::string_view document_id, const std::vector<Line>& lines) {
  if (lines.empty() || lines.size() > kMaxLines) return core::fail("INVALID_INPUT");
  std::int64_t running_total = 0;  // at most 500 × 10^12 before the check stops it: no overflow
  std::int64_t position = 0;
  for (const Line& line : lines) {
    if (line.item_id) {
      if (auto a = core::require_active(db, core::ActiveTable::CatalogItems, *line.item_id); !a) return core::pass(a);
    }
    auto amounts = core::compute_line_amounts(line);
    if (!amounts) return core::pass(amounts);
    running_total += amounts->total_cents;
    if (running_total > core::kAmountLimitCents) return core::fail("AMOUNT_LIMIT");
    auto inserted = core::execute(db, kInsertLine,
                        {core::new_id(), std::string(document_id), position, optional_text_value(line.item_id),
                         line.description, line.quantity_milli, line.unit, line.price_cents, line.discount_bp,
                         line.tax_bp, amounts->gross_cents, amounts->discount_cents, amounts->net_cents,
                         amounts->tax_cents, amounts->total_cents});
    if (!inserted) return core::pass(inserted);
    ++position;
  }
  return {};
}

core::Result<json> save_document(core::Connection& db, const state::Actor& actor, const Document& doc,
                                 const ReplyBuilder& reply) {
  if (doc.id) {
    auto locked = is_delivery_invoice(db, *doc.id);
    if (!locked) return core::pass(locked);
    if (*locked) return core::fail("DELIVERY_INVOICE_LOCKED");
  }
  if (auto checked = check_document_fields(doc); !checked) return core::pass(checked);

  const bool creating = !doc.id.has_value();
  const std::string id = creating ? core::new_id() : *doc.id;
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);

  if (auto a = core::require_active(db, core::ActiveTable::Clients, doc.client_id); !a) return core::pass(a);
  Snapshots snapshots;
  auto client = masterdata::client_snapshot(db, doc.client_id);
  if (!client) return core::pass(client);
  snapshots.client = std::move(*client);
  auto company = masterdata::take_company_snapshot(db);
  if (!company) return core::pass(company);
  snapshots.company = std::move(*company);

  if (creating) {
    auto number = allocate_document_number(db, doc.kind, doc.date);
    if (!number) return core::pass(number);
    auto inserted = core::execute(db, kInsertDocument,
                        {id, doc.kind, *number, doc.client_id, snapshots.client, snapshots.company, doc.date,
                         optional_text_value(doc.due_date), doc.notes, doc.conditions, actor.id});
    if (!inserted) return core::pass(inserted);
  } else {
    if (auto kept = keep_converted_snapshots(db, doc, snapshots); !kept) return core::pass(kept);
    if (auto draft = require_stored_draft(db, doc); !draft) return core::pass(draft);
    auto updated = core::execute(db, kUpdateDocument,
                       {doc.client_id, snapshots.client, snapshots.company, doc.date, optional_text_value(doc.due_date),
                        doc.notes, doc.conditions, id});
    if (!updated) return core::pass(updated);
    if (auto cleared = core::execute(db, kDeleteLines, {id}); !cleared) return core::pass(cleared);
  }
  if (auto lines = insert_document_lines(db, id, doc.lines); !lines) return core::pass(lines);

  if (auto a = core::write_audit(db, actor.id, "DOCUMENT_SAVED", id); !a) return core::pass(a);
  if (doc.kind == "invoice") {
    const char* action = creating ? "INVOICE_CREATED" : "INVOICE_DRAFT_UPDATED";
    if (auto a = core::write_audit_with_context(db, actor.id, action, "invoice", id, json::object()); !a) {
      return core::pass(a);
    }
  }
  // The reply is read before the commit, so an answer is never lost after the change is made.
  auto answer = reply(db, id);
  if (!answer) return core::pass(answer);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return answer;
}

// "documents.save": the whole argument object is the Document. Only the kind that is exactly
// the text "invoice" takes the invoice road, as the gateway routes it.
core::Result<json> handle_documents_save(state::AppState& state, const state::Actor& actor, const json& args) {
  const bool invoice = args.is_object() && args.contains("kind") && args["kind"] == "invoice";
  return invoice ? save_invoice(state.db, actor, args) : save_by_kind(state.db, actor, args);
}

}  // namespace quillance::commercial
