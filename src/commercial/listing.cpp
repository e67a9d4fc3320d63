// "documents.list": every document of one kind, newest first, with every column as stored, its
// client's current name, its total and the status a list shows. Both snapshots are handed out
// as their stored texts: a company snapshot keeps its logo's reference ("sha256:…") as the
// document stores it, never the logo itself, which a list without paging would otherwise carry
// once per row. This is the one reply that shows the reference; the detail and the pages resolve
// it. On a large file the list is read in parts side by side.
#include <algorithm>
#include <array>
#include <iterator>
#include <string>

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
// The same list in parts of consecutive dates, newest first, for connections side by side: between
// them the parts hold every row, each in its place (a date that is not a text sorts below or
// above every text, and a missing one last). Part k binds the kind to ?1 and the dates that cut
// the list to ?2, ?3, … newest first: the first part takes the dates from ?2 on, a middle part
// those from ?(k+2) up to ?(k+1), the last those below its cut and the missing ones. As many parts
// as the most threads that read them; on fewer cores a thread done early takes the next part, so
// that none waits long on one whose rows happen to be slower to read (sixteen parts on eight
// threads were no faster).
constexpr std::size_t kListPartCount = 8;
std::string list_part(std::size_t k) {
  const std::string columns(kList.substr(0, kList.find(" WHERE d.kind=?1")));
  const std::string newer = "?" + std::to_string(k + 1), older = "?" + std::to_string(k + 2);
  const std::string dates = k == 0                    ? "d.date>=?2"
                            : k + 1 == kListPartCount ? "(d.date<" + newer + " OR d.date IS NULL)"
                                                      : "d.date>=" + older + " AND d.date<" + newer;
  return columns + " WHERE d.kind=?1 AND " + dates + " ORDER BY d.date DESC,d.rowid DESC";
}
const std::array<std::string, kListPartCount>& list_parts() {
  static const std::array<std::string, kListPartCount> parts = [] {
    std::array<std::string, kListPartCount> texts;
    for (std::size_t k = 0; k < kListPartCount; ++k) texts[k] = list_part(k);
    return texts;
  }();
  return parts;
}
constexpr std::string_view kListCount = "SELECT count(*) FROM commercial_documents WHERE kind=?1";
// The dates of the list's rows in its order.
constexpr std::string_view kListDates =
    "SELECT d.date FROM commercial_documents d WHERE d.kind=?1 ORDER BY d.date DESC,d.rowid DESC";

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

// At most this many threads read the list: the calling one on the caller's own connection, which
// reads through its map, and the others on readers. On the five-year reference data, eight cores:
// four readers alone took 91–97 ms, the caller's connection with three readers 72–75 ms and with
// seven 55 ms; eight readers alone took as long as the last but a tenth more processor time.
constexpr unsigned kListThreads = 8;

// The list of a kind other than invoices read in parts side by side: on the caller's connection
// and on readers that see what it sees; nullopt when they cannot be had or the dates do not cut
// it into parts.
std::optional<core::Result<json>> list_beside(core::Connection& db, const std::string& kind, std::int64_t beside_bytes) {
  const unsigned threads = std::clamp<unsigned>(core::usable_cores(), 1U, kListThreads);
  if (threads < 2) return std::nullopt;
  auto readers = database::readers_beside(db, threads - 1, beside_bytes);
  if (!readers || readers->size() == 0) return std::nullopt;
  auto count = core::scalar<std::int64_t>(db, kListCount, {kind});
  if (!count) return std::nullopt;
  // The dates that cut the list into parts of about equal length, read in one pass over the
  // kind's index: rows dated on a cut fall in the part before it. Taken as the stored bytes in the
  // index's own order, so that each part binds exactly the value it is cut at and every cut is at
  // most the one before it.
  std::vector<core::SqlValue> params{kind};
  {
    auto dates = db.prepare_cached(kListDates);
    if (!dates || !dates->bind(1, std::string_view(kind))) return std::nullopt;
    std::size_t place = 0;
    for (std::size_t k = 1; k < kListPartCount; ++k) {
      const auto at = static_cast<std::size_t>(*count) * k / kListPartCount;
      // A short list cuts more than once at one row.
      for (; place <= at; ++place) {
        auto row = dates->step();
        if (!row || !*row) return std::nullopt;
      }
      if (dates->column_type(0) != SQLITE_TEXT) return std::nullopt;
      params.emplace_back(dates->column_text(0));
    }
  }
  // Each part's rows go into an array sized for it from the start: grown row by row, the arrays
  // of ten thousand rows are copied again and again, and each larger block they take makes the
  // allocator sort out every small one freed before it.
  const std::size_t expected = static_cast<std::size_t>(*count) / kListPartCount + 16;
  std::array<json::array_t, kListPartCount> parts;
  std::array<core::Status, kListPartCount> read;
  core::run_beside(db, readers->all(), kListPartCount, [&](core::Connection& reader, std::size_t k) {
    try {
      // Each part binds the kind and the cuts up to the last one it names.
      const std::vector<core::SqlValue> bound(params.begin(),
                                              params.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(k + 2, params.size())));
      parts[k].reserve(expected);
      read[k] = core::for_each_json_row(reader, list_parts()[k], bound, [&](json& row) -> core::Status {
        parts[k].push_back(std::move(row));
        return {};
      });
    } catch (...) {
      read[k] = std::unexpected(core::storage_error());
    }
  });
  json rows = json::array();
  json::array_t& all = rows.get_ref<json::array_t&>();
  all.reserve(static_cast<std::size_t>(*count));
  for (std::size_t k = 0; k < kListPartCount; ++k) {
    if (!read[k]) return core::Result<json>(core::pass(read[k]));
    std::move(parts[k].begin(), parts[k].end(), std::back_inserter(all));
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
