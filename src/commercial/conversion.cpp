// An accepted quotation becomes a draft invoice dated today, once: its client, snapshots, texts
// and lines are copied, amounts included, and the quotation's route to the invoice is recorded
// by the schema. Asking again answers the invoice made the first time.
#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kConvertedInvoice = "SELECT id FROM commercial_documents WHERE source_devis_id=?1";
constexpr std::string_view kInsertInvoice =
    "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,notes,conditions,"
    "created_by,source_devis_id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
constexpr std::string_view kCopyLine =
    "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,price_cents,"
    "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) SELECT ?1,?2,position,item_id,"
    "description,quantity_milli,unit,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,"
    "total_cents FROM commercial_document_lines WHERE id=?3";

// A column the quotation row must hold as text (the schema makes them NOT NULL TEXT).
core::Result<std::string> member_text(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::unexpected(core::storage_error());
  return it->get<std::string>();
}

}  // namespace

core::Result<json> copy_document(core::Connection& db, const state::Actor& actor, std::string_view quotation_id,
                                 const ReplyBuilder& reply) {
  const std::string invoice_id = core::new_id();
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);
  auto quotation = read_accepted_quotation(db, quotation_id);
  if (!quotation) return core::pass(quotation);
  if (quotation->route_kind == "order") return core::fail("QUOTATION_ROUTE_CONFLICT");

  const std::string today = core::today_text();
  auto number = allocate_document_number(db, "invoice", today);
  if (!number) return core::pass(number);
  std::vector<core::SqlValue> values = {invoice_id, std::string("invoice"), *number};
  for (const char* column : {"client_id", "client_snapshot", "company_snapshot"}) {
    auto text = member_text(quotation->document, column);
    if (!text) return core::pass(text);
    values.emplace_back(std::move(*text));
  }
  values.emplace_back(today);
  for (const char* column : {"notes", "conditions"}) {
    auto text = member_text(quotation->document, column);
    if (!text) return core::pass(text);
    values.emplace_back(std::move(*text));
  }
  values.emplace_back(actor.id);
  values.emplace_back(std::string(quotation_id));
  if (auto inserted = core::execute(db, kInsertInvoice, values); !inserted) return core::pass(inserted);

  for (const json& line : quotation->lines) {
    auto line_id = member_text(line, "id");
    if (!line_id) return core::pass(line_id);
    if (auto copied = core::execute(db, kCopyLine, {core::new_id(), invoice_id, *line_id}); !copied) return core::pass(copied);
  }
  if (auto a = core::write_audit(db, actor.id, "DOCUMENT_COPIED", invoice_id); !a) return core::pass(a);
  if (auto a = core::write_audit_with_context(db, actor.id, "INVOICE_FROM_QUOTATION", "invoice", invoice_id,
                                              {{"source_devis_id", quotation_id}});
      !a) {
    return core::pass(a);
  }
  // The reply is read before the commit, so an answer is never lost after the change is made.
  auto answer = reply(db, invoice_id);
  if (!answer) return core::pass(answer);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return answer;
}

// "quotations.convert" {id}: "invoices.manage" and "quotations.validate" are checked by the
// gateway. A quotation converted before answers its invoice again, marked as a replay.
core::Result<json> handle_quotations_convert(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  auto existing = core::query_json(state.db, kConvertedInvoice, {*id});
  if (!existing) return core::pass(existing);
  if (!existing->empty()) {
    auto invoice = member_text((*existing)[0], "id");
    if (!invoice) return core::pass(invoice);
    auto detail = document_detail(state.db, actor, *invoice);
    if (!detail) return core::pass(detail);
    (*detail)["replayed"] = true;
    return detail;
  }
  return copy_document(state.db, actor, *id, [&actor](core::Connection& db, const std::string& invoice) {
    return document_detail(db, actor, invoice);
  });
}

}  // namespace quillance::commercial
