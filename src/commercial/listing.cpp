// "documents.list": every document of one kind, newest first, with its client's current name,
// its total and the status a list shows. The rows leave out both snapshots: a company snapshot
// carries the logo, and the list has no paging.
#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/query.hpp"
#include "state/sessions.hpp"

namespace quillance::commercial {

namespace {

// The total is summed from the lines by their own index (as the document_totals view defines
// it), since a join on the view would first total every document of the file.
constexpr std::string_view kList =
    "SELECT d.id,d.kind,d.number,d.client_id,d.date,d.due_date,d.status,d.currency,d.notes,d.conditions,d.created_by,"
    "d.source_devis_id,d.source_invoice_id,d.validated_at,d.created_at,d.updated_at,d.reason,c.name AS client,"
    "(SELECT sum(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS total_cents,"
    "CASE WHEN d.kind='quotation' AND EXISTS(SELECT 1 FROM commercial_documents i WHERE i.source_devis_id=d.id) "
    "THEN 'converted' ELSE d.status END display_status "
    "FROM commercial_documents d JOIN clients c ON c.id=d.client_id WHERE d.kind=?1 ORDER BY d.date DESC,d.rowid DESC";

// Invoices show their money status, from the balance the invoice_balances view defines: the
// total of the lines, less the payments in force, less the validated credit notes, for a
// validated invoice with lines. Read through the view, each row would add up every credit note
// of the file again; here payments and credit notes are summed once per invoice in one pass.
// A fully credited invoice shows as "credited", as its financial status says, before "paid".
constexpr std::string_view kInvoiceList =
    "WITH paid AS MATERIALIZED (SELECT invoice_id AS id,SUM(amount_cents) AS cents FROM active_payments GROUP BY "
    "invoice_id),"
    "credited AS MATERIALIZED (SELECT c.source_invoice_id AS id,SUM(l.total_cents) AS cents FROM commercial_documents "
    "c JOIN commercial_document_lines l ON l.document_id=c.id WHERE c.kind='credit' AND c.status='validated' GROUP BY "
    "c.source_invoice_id),"
    "docs AS MATERIALIZED (SELECT d.rowid AS row_order,d.id,d.kind,d.number,d.client_id,d.date,d.due_date,d.status,"
    "d.currency,d.notes,d.conditions,d.created_by,d.source_devis_id,d.source_invoice_id,d.validated_at,d.created_at,"
    "d.updated_at,d.reason,(SELECT sum(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS "
    "total_cents FROM commercial_documents d WHERE d.kind=?1) "
    "SELECT d.id,d.kind,d.number,d.client_id,d.date,d.due_date,d.status,d.currency,d.notes,d.conditions,d.created_by,"
    "d.source_devis_id,d.source_invoice_id,d.validated_at,d.created_at,d.updated_at,d.reason,c.name AS client,"
    "d.total_cents,CASE WHEN d.status='validated' AND d.total_cents IS NOT NULL THEN CASE WHEN "
    "COALESCE(cr.cents,0)>=1 AND COALESCE(cr.cents,0)=d.total_cents THEN 'credited' WHEN "
    "d.total_cents-COALESCE(p.cents,0)-COALESCE(cr.cents,0)=0 THEN 'paid' WHEN d.due_date<date(?2) THEN 'overdue' "
    "WHEN COALESCE(p.cents,0)>0 THEN 'partial' ELSE 'validated' END WHEN d.status='validated' THEN CASE WHEN "
    "d.due_date<date(?2) THEN 'overdue' ELSE 'validated' END ELSE d.status END display_status "
    "FROM docs d JOIN clients c ON c.id=d.client_id LEFT JOIN paid p ON p.id=d.id LEFT JOIN credited cr ON cr.id=d.id "
    "ORDER BY d.date DESC,d.row_order DESC";

}  // namespace

// "documents.list" {kind}: the view permission of the trimmed kind.
core::Result<json> handle_documents_list(state::AppState& state, const state::Actor& actor, const json& args) {
  auto kind = core::required_text(args, "kind");
  if (!kind) return core::pass(kind);
  auto permission = document_permission(*kind, "view");
  if (!permission) return core::pass(permission);
  if (auto p = state::require_permission(actor, *permission); !p) return core::pass(p);
  if (*kind == "invoice") return core::query_json(state.db, kInvoiceList, {*kind, core::today_text()});
  return core::query_json(state.db, kList, {*kind});
}

}  // namespace quillance::commercial
