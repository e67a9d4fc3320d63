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
// it), since a join on the view would first total every document of the file. An invoice fully
// credited shows as "credited", as its financial status says, before the test for "paid".
constexpr std::string_view kList =
    "SELECT d.id,d.kind,d.number,d.client_id,d.date,d.due_date,d.status,d.currency,d.notes,d.conditions,d.created_by,"
    "d.source_devis_id,d.source_invoice_id,d.validated_at,d.created_at,d.updated_at,d.reason,c.name AS client,"
    "(SELECT sum(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS total_cents,"
    "CASE WHEN d.kind='quotation' AND EXISTS(SELECT 1 FROM commercial_documents i WHERE i.source_devis_id=d.id) "
    "THEN 'converted' WHEN d.kind='invoice' AND d.status='validated' THEN CASE WHEN b.credited_cents>=1 AND "
    "b.credited_cents=b.total_cents THEN 'credited' WHEN b.balance_cents=0 THEN 'paid' WHEN d.due_date<date(?2) THEN "
    "'overdue' WHEN b.paid_cents>0 THEN 'partial' ELSE 'validated' END ELSE d.status END display_status "
    "FROM commercial_documents d JOIN clients c ON c.id=d.client_id LEFT JOIN invoice_balances b ON b.id=d.id "
    "WHERE d.kind=?1 ORDER BY d.date DESC,d.rowid DESC";

}  // namespace

// "documents.list" {kind}: the view permission of the trimmed kind.
core::Result<json> handle_documents_list(state::AppState& state, const state::Actor& actor, const json& args) {
  auto kind = core::required_text(args, "kind");
  if (!kind) return core::pass(kind);
  auto permission = document_permission(*kind, "view");
  if (!permission) return core::pass(permission);
  if (auto p = state::require_permission(actor, *permission); !p) return core::pass(p);
  return core::query_json(state.db, kList, {*kind, core::today_text()});
}

}  // namespace quillance::commercial
