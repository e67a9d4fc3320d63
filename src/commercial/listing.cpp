// "documents.list": every document of one kind, newest first, with every column as stored, its
// client's current name, its total and the status a list shows. Both snapshots are handed out
// as their stored texts: a company snapshot keeps its logo's reference ("sha256:…") as the
// document stores it, never the logo itself, which a list without paging would otherwise carry
// once per row. This is the one reply that shows the reference; the detail and the pages resolve
// it. On a large file the list is read in parts side by side.
#include <algorithm>
#include <array>
#include <thread>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/parallel.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"
#include "state/sessions.hpp"

namespace quillance::commercial {

namespace {

// The total is summed from the lines by their own index (as the document_totals view defines
// it), since a join on the view would first total every document of the file.
constexpr std::string_view kList =
    "SELECT d.id,d.kind,d.number,d.client_id,d.client_snapshot,d.company_snapshot,d.date,d.due_date,d.status,"
    "d.currency,d.notes,d.conditions,d.created_by,d.source_devis_id,d.source_invoice_id,d.validated_at,d.created_at,"
    "d.updated_at,d.reason,c.name AS client,"
    "(SELECT sum(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS total_cents,"
    "CASE WHEN d.kind='quotation' AND EXISTS(SELECT 1 FROM commercial_documents i WHERE i.source_devis_id=d.id) "
    "THEN 'converted' ELSE d.status END display_status "
    "FROM commercial_documents d JOIN clients c ON c.id=d.client_id WHERE d.kind=?1 ORDER BY d.date DESC,d.rowid DESC";
#define QUILLANCE_LIST_PART(DATES)                                                                                  \
  "SELECT d.id,d.kind,d.number,d.client_id,d.client_snapshot,d.company_snapshot,d.date,d.due_date,d.status,"     \
  "d.currency,d.notes,d.conditions,d.created_by,d.source_devis_id,d.source_invoice_id,d.validated_at,d.created_at," \
  "d.updated_at,d.reason,c.name AS client,"                                                                        \
  "(SELECT sum(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS total_cents,"          \
  "CASE WHEN d.kind='quotation' AND EXISTS(SELECT 1 FROM commercial_documents i WHERE i.source_devis_id=d.id) "   \
  "THEN 'converted' ELSE d.status END display_status "                                                            \
  "FROM commercial_documents d JOIN clients c ON c.id=d.client_id WHERE d.kind=?1 AND " DATES                      \
  " ORDER BY d.date DESC,d.rowid DESC"
// The same list in parts of consecutive dates, newest first, for readers side by side: between
// them the parts hold every row, each in its place (a date that is not a text sorts below or
// above every text, and a missing one last).
constexpr std::array<std::string_view, 4> kListParts = {
    QUILLANCE_LIST_PART("d.date>=?2"), QUILLANCE_LIST_PART("d.date>=?3 AND d.date<?2"),
    QUILLANCE_LIST_PART("d.date>=?4 AND d.date<?3"), QUILLANCE_LIST_PART("(d.date<?4 OR d.date IS NULL)")};
#undef QUILLANCE_LIST_PART
constexpr std::string_view kListCount = "SELECT count(*) FROM commercial_documents WHERE kind=?1";
// The date of the row at a place of the list's order.
constexpr std::string_view kListDateAt =
    "SELECT d.date FROM commercial_documents d WHERE d.kind=?1 ORDER BY d.date DESC,d.rowid DESC LIMIT 1 OFFSET ?2";

// Invoices show their money status, from the balance the invoice_balances view defines: the
// total of the lines, less the payments in force, less the validated credit notes, for a
// validated invoice with lines. Read through the view, each row would add up every credit note
// of the file again; here payments and credit notes are summed once per invoice in one pass.
// A fully credited invoice shows as "credited", as its financial status says, before "paid".
constexpr std::string_view kInvoiceList =
    "WITH " QUILLANCE_MONEY_BY_INVOICE
    "docs AS MATERIALIZED (SELECT d.rowid AS row_order,d.id,d.kind,d.number,d.client_id,d.client_snapshot,"
    "d.company_snapshot,d.date,d.due_date,d.status,d.currency,d.notes,d.conditions,d.created_by,d.source_devis_id,"
    "d.source_invoice_id,d.validated_at,d.created_at,"
    "d.updated_at,d.reason,(SELECT sum(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS "
    "total_cents FROM commercial_documents d WHERE d.kind=?1) "
    "SELECT d.id,d.kind,d.number,d.client_id,d.client_snapshot,d.company_snapshot,d.date,d.due_date,d.status,"
    "d.currency,d.notes,d.conditions,d.created_by,d.source_devis_id,d.source_invoice_id,d.validated_at,d.created_at,"
    "d.updated_at,d.reason,c.name AS client,d.total_cents,"
    "CASE WHEN d.status='validated' AND d.total_cents IS NOT NULL THEN CASE WHEN "
    "COALESCE(cr.cents,0)>=1 AND COALESCE(cr.cents,0)=d.total_cents THEN 'credited' WHEN "
    "d.total_cents-COALESCE(p.cents,0)-COALESCE(cr.cents,0)=0 THEN 'paid' WHEN d.due_date<date(?2) THEN 'overdue' "
    "WHEN COALESCE(p.cents,0)>0 THEN 'partial' ELSE 'validated' END WHEN d.status='validated' THEN CASE WHEN "
    "d.due_date<date(?2) THEN 'overdue' ELSE 'validated' END ELSE d.status END display_status "
    "FROM docs d JOIN clients c ON c.id=d.client_id LEFT JOIN paid p ON p.id=d.id LEFT JOIN credited cr ON cr.id=d.id "
    "ORDER BY d.date DESC,d.row_order DESC";

// The list of a kind other than invoices read in parts side by side on readers that see what `db`
// sees; nullopt when they cannot be had or the dates do not cut it into parts.
std::optional<core::Result<json>> list_beside(core::Connection& db, const std::string& kind, std::int64_t beside_bytes) {
  auto readers = database::readers_beside(
      db, std::clamp<unsigned>(core::usable_cores(), 1U, kListParts.size()), beside_bytes);
  if (!readers || readers->size() < 2) return std::nullopt;
  core::Connection& first = readers->front();
  auto count = core::scalar<std::int64_t>(first, kListCount, {kind});
  if (!count) return std::nullopt;
  // The dates that cut the list into parts of about equal length: rows dated on a cut fall in
  // the part before it.
  std::vector<core::SqlValue> params{kind};
  for (std::size_t k = 1; k < kListParts.size(); ++k) {
    const auto at = static_cast<std::int64_t>(static_cast<std::size_t>(*count) * k / kListParts.size());
    auto date = core::query_json(first, kListDateAt, {kind, at});
    if (!date || date->size() != 1 || !(*date)[0]["date"].is_string()) return std::nullopt;
    std::string cut = (*date)[0]["date"].get<std::string>();
    // Read back through JSON, a date with ill-formed bytes could come out of order.
    if (params.size() > 1 && cut > std::get<std::string>(params.back())) return std::nullopt;
    params.emplace_back(std::move(cut));
  }
  std::array<core::Result<json>, kListParts.size()> parts;
  core::run_on_readers(*readers, kListParts.size(), [&](core::Connection& reader, std::size_t k) {
    try {
      // Each part binds the kind and the cuts up to the last one it names.
      const std::vector<core::SqlValue> bound(params.begin(),
                                              params.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(k + 2, params.size())));
      parts[k] = core::query_json(reader, kListParts[k], bound);
    } catch (...) {
      parts[k] = std::unexpected(core::storage_error());
    }
  });
  json rows = json::array();
  for (auto& part : parts) {
    if (!part) return core::Result<json>(core::pass(part));
    for (json& row : *part) rows.push_back(std::move(row));
  }
  return core::Result<json>(std::move(rows));
}

}  // namespace

core::Result<json> list_documents(core::Connection& db, const std::string& kind, std::int64_t beside_bytes) {
  if (auto beside = list_beside(db, kind, beside_bytes)) return std::move(*beside);
  return core::query_json(db, kList, {kind});
}

// "documents.list" {kind}: the view permission of the trimmed kind.
core::Result<json> handle_documents_list(state::AppState& state, const state::Actor& actor, const json& args) {
  auto kind = core::required_text(args, "kind");
  if (!kind) return core::pass(kind);
  auto permission = document_permission(*kind, "view");
  if (!permission) return core::pass(permission);
  if (auto p = state::require_permission(actor, *permission); !p) return core::pass(p);
  if (*kind == "invoice") return core::query_json(state.db, kInvoiceList, {*kind, core::today_text()});
  return list_documents(state.db, *kind);
}

}  // namespace quillance::commercial
