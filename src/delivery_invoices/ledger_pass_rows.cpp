// The quick road's reading: the rows of a slice of batches, read ahead table by table with one
// query over all their keys instead of one query per batch and table. Each row is kept only as
// typed cells of the columns the steps compare, grouped by the key the reference road's one-key
// query finds it by. Whatever the reference road would read differently (a value it reads
// another way or refuses, two rows where it takes the first) makes the rows of that key doubtful,
// and a batch that meets a doubtful key is left to the reference road.
#include <atomic>
#include <set>
#include <span>

#include "core/row_reader.hpp"
#include "core/utf8.hpp"
#include "database/change_scope.hpp"
#include "delivery_invoices/ledger_pass_rows.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

std::atomic<std::uint64_t> rechecked{0};

// Runs a read-ahead query whose first column is the key its rows are found by, keeping the
// columns `wanted` of every row. When a name comes twice the last column counts, as it does in
// the reference's row objects. Every other column is looked at only for a value that would make
// the reference's query fail.
template <std::size_t N>
core::Status scan(core::Connection& db, std::string_view sql, const std::string& keys,
                  const std::array<std::string_view, N>& wanted, Groups<N>& into) {
  core::RowStream rows;
  std::vector<core::SqlValue> params;
  if (!keys.empty()) params.emplace_back(keys);
  if (auto s = rows.open(db, sql, params, false); !s) return s;
  const int columns = rows.columns();
  std::vector<int> slot(static_cast<std::size_t>(columns), -1);
  for (std::size_t w = 0; w < N; ++w) {
    const int c = rows.column(wanted[w], 1);
    if (c < 0) return core::fail("STORAGE_ERROR");
    slot[static_cast<std::size_t>(c)] = static_cast<int>(w);
  }
  const core::Statement& st = rows.statement();
  sqlite3_stmt* const raw = st.get();
  Fields<N> fields;
  Cell key;
  const auto take_row = [&] {
    // A key that is no text is found by no text parameter.
    if (sqlite3_column_type(raw, 0) != SQLITE_TEXT) return;
    bool clean = core::read_exact_cell(st, 0, key);
    // A key that is not well-formed UTF-8 is found under its repaired text, doubtful.
    if (!clean) key.text = core::sanitize_utf8(key.text);
    for (int c = 1; c < columns && clean; ++c) {
      const int w = slot[static_cast<std::size_t>(c)];
      if (w >= 0) {
        clean = core::read_exact_cell(st, c, fields[static_cast<std::size_t>(w)]);
      } else if (sqlite3_column_type(raw, c) == SQLITE_FLOAT) {
        clean = false;
      }
    }
    Group<N>& group = into[key.text];
    if (group.doubtful) return;
    if (!clean) {
      group.doubtful = true;
      group.rows.clear();
      return;
    }
    group.rows.push_back(fields);
  };
  while (rows.has_row()) {
    take_row();
    if (auto n = rows.next(); !n) return n;
  }
  return {};
}

core::Status scan_keys(core::Connection& db, std::string_view sql, const std::string& keys,
                       std::unordered_set<std::string>& into) {
  core::RowStream rows;
  if (auto s = rows.open(db, sql, {keys}, false); !s) return s;
  Cell key;
  while (rows.has_row()) {
    const core::Statement& st = rows.statement();
    if (st.column_type(0) == SQLITE_TEXT && core::read_exact_cell(st, 0, key)) into.insert(key.text);
    if (auto n = rows.next(); !n) return n;
  }
  return {};
}

// The queries, each keyed like the reference's one-key query of its table and selecting what
// that query selects.
constexpr std::string_view kRequestsOf =
    "SELECT entity_id,* FROM financial_requests WHERE entity_id IN(SELECT value FROM json_each(?1)) AND operation "
    "LIKE 'delivery_invoices.%' ORDER BY rowid";
constexpr std::string_view kValidationsOf =
    "SELECT invoice_id,* FROM delivery_invoice_validations WHERE invoice_id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kLinksOf =
    "SELECT batch_id,* FROM invoice_delivery_links WHERE batch_id IN(SELECT value FROM json_each(?1)) ORDER BY "
    "batch_id,position";
constexpr std::string_view kNotesOf = "SELECT id,* FROM delivery_notes WHERE id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kOrdersOf = "SELECT id,* FROM sales_orders WHERE id IN(SELECT value FROM json_each(?1))";
// A note's lines priced from their order lines, each with its order line's whole row: the row
// the cumulative rounding reads by the line's order line id, found here through the same join.
// Where a name comes twice the later column is the one kept.
constexpr std::string_view kNoteLinesOf =
    "SELECT d.delivery_id,s.*,s.quantity_milli ordered_quantity,d.id delivery_line_id,d.delivery_id,d.order_id,"
    "d.order_line_id,d.quantity_milli,s.item_id,s.description,s.unit,s.price_cents,s.discount_bp,s.tax_bp FROM "
    "delivery_note_lines d JOIN sales_order_lines s ON s.id=d.order_line_id AND s.order_id=d.order_id WHERE "
    "d.delivery_id IN(SELECT value FROM json_each(?1)) ORDER BY d.delivery_id,d.position";
constexpr std::string_view kCumulativeOf =
    "SELECT invoice_id FROM delivery_rounding_policies WHERE policy='cumulative-v1' AND invoice_id IN(SELECT value "
    "FROM json_each(?1))";
// An invoice's allocations. The reference joins each to its line and the line's link, which the
// lines read below already hold: they are matched there, and an allocation whose line is not
// among its invoice's lines leaves the batch to the reference.
constexpr std::string_view kAllocationsOf =
    "SELECT invoice_id,invoice_line_id,previous FROM delivery_rounding_allocations WHERE invoice_id IN(SELECT value "
    "FROM json_each(?1))";
constexpr std::string_view kInvoicesOf =
    "SELECT id,* FROM commercial_documents WHERE id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kMappingsOf =
    "SELECT batch_id,delivery_line_id,invoice_line_id FROM invoice_delivery_line_links WHERE batch_id IN(SELECT "
    "value FROM json_each(?1)) ORDER BY batch_id,delivery_line_id";
constexpr std::string_view kLinesOf =
    "SELECT i.document_id,i.*,m.delivery_line_id,m.delivery_id,m.order_id,m.order_line_id FROM "
    "commercial_document_lines i LEFT JOIN invoice_delivery_line_links m ON m.invoice_line_id=i.id WHERE "
    "i.document_id IN(SELECT value FROM json_each(?1)) ORDER BY i.document_id,i.position";
constexpr std::string_view kClaimsOf =
    "SELECT batch_id,delivery_id,claimed_by,claimed_at FROM active_delivery_claims WHERE batch_id IN(SELECT value "
    "FROM json_each(?1)) ORDER BY batch_id,delivery_id";
// Each cumulative order line with a claimed line: the sums claimed_line_totals gives and its own
// row (all null when it has none). `lowest` is the smallest amount summed: with no negative amount
// the sums cannot overflow in one order of the rows and not in another. A link without its
// invoice line adds nothing to the sums, as in claimed_line_totals, but still lists its order
// line, as the check's listing does (and leaves `lowest` null when it is alone). The claims lead:
// only claimed links are looked up, by the claim's batch, instead of every link of the file.
constexpr std::string_view kClaimedCumulativeLines =
    "SELECT s.order_line_id,s.claimed_quantity,s.claimed_gross,s.claimed_discount,s.claimed_net,s.claimed_tax,"
    "s.claimed_total,s.lowest,o.* FROM(SELECT m.order_line_id,coalesce(sum(i.quantity_milli),0) claimed_quantity,"
    "coalesce(sum(i.gross_cents),0) claimed_gross,coalesce(sum(i.discount_cents),0) claimed_discount,"
    "coalesce(sum(i.net_cents),0) claimed_net,coalesce(sum(i.tax_cents),0) claimed_tax,coalesce(sum(i.total_cents),0) "
    "claimed_total,min(min(i.quantity_milli,i.gross_cents,i.discount_cents,i.net_cents,i.tax_cents,i.total_cents)) "
    "lowest,max(p.policy IS 'cumulative-v1') cumulative FROM active_delivery_claims a CROSS JOIN "
    "invoice_delivery_line_links m ON a.delivery_id=m.delivery_id AND a.batch_id=m.batch_id LEFT JOIN "
    "commercial_document_lines i ON i.id=m.invoice_line_id LEFT JOIN delivery_rounding_policies p ON "
    "p.invoice_id=m.invoice_id GROUP BY m.order_line_id) s LEFT JOIN sales_order_lines o ON o.id=s.order_line_id "
    "WHERE s.cumulative";
constexpr std::string_view kReversedOf =
    "SELECT delivery_id FROM delivery_reversals WHERE delivery_id IN(SELECT value FROM json_each(?1))";


template <std::size_t N>
std::set<std::string> texts_of(const Groups<N>& groups, std::size_t member) {
  std::set<std::string> out;
  for (const auto& [key, group] : groups) {
    for (const Fields<N>& row : group.rows) {
      if (row[member].is_text()) out.insert(row[member].text);
    }
  }
  return out;
}

}  // namespace

void PassRowsDeleter::operator()(PassRows* rows) const { delete rows; }

std::uint64_t batches_rechecked() { return rechecked.load(std::memory_order_relaxed); }
void count_rechecked_batch() { rechecked.fetch_add(1, std::memory_order_relaxed); }

core::Result<PassRowsPtr> load_pass_rows(core::Connection& db, bool validation, std::span<const json> batches) {
  PassRowsPtr rows(new PassRows);
  std::set<std::string> batch_ids, invoice_ids;
  for (const json& b : batches) {
    if (const std::string* id = text_member(b, "id")) batch_ids.insert(*id);
    if (const std::string* id = text_member(b, "invoice_id")) invoice_ids.insert(*id);
  }
  const std::string batch_keys = database::json_array_text(batch_ids);
  const std::string invoice_keys = database::json_array_text(invoice_ids);
  PassRows& r = *rows;
  if (auto s = scan(db, kRequestsOf, invoice_keys, kRequestColumns, r.requests); !s) return core::pass(s);
  if (validation) {
    if (auto s = scan(db, kValidationsOf, invoice_keys, kValidationColumns, r.validations); !s) return core::pass(s);
  }
  if (auto s = scan(db, kLinksOf, batch_keys, kLinkColumns, r.links); !s) return core::pass(s);
  const std::string note_keys = database::json_array_text(texts_of(r.links, LkNote));
  if (auto s = scan(db, kNotesOf, note_keys, kNoteColumns, r.notes); !s) return core::pass(s);
  if (auto s = scan(db, kOrdersOf, database::json_array_text(texts_of(r.notes, NtOrder)), kOrderColumns, r.orders);
      !s) {
    return core::pass(s);
  }
  if (auto s = scan(db, kNoteLinesOf, note_keys, kNoteLineColumns, r.note_lines); !s) return core::pass(s);
  auto rounding = rounding_schema_supported(db);
  if (!rounding) return core::pass(rounding);
  r.rounding = *rounding;
  if (r.rounding) {
    if (auto s = scan_keys(db, kCumulativeOf, invoice_keys, r.cumulative); !s) return core::pass(s);
    if (auto s = scan(db, kAllocationsOf, invoice_keys, kAllocationColumns, r.allocations); !s) return core::pass(s);
  }
  if (auto s = scan(db, kInvoicesOf, invoice_keys, kInvoiceColumns, r.invoices); !s) return core::pass(s);
  if (auto s = scan(db, kMappingsOf, batch_keys, kMappingColumns, r.mappings); !s) return core::pass(s);
  if (auto s = scan(db, kLinesOf, invoice_keys, kLineColumns, r.lines); !s) return core::pass(s);
  if (auto s = scan(db, kClaimsOf, batch_keys, kClaimColumns, r.claims); !s) return core::pass(s);
  if (auto s = scan_keys(db, kReversedOf, note_keys, r.reversed); !s) return core::pass(s);
  return rows;
}

core::Status load_claimed_lines(core::Connection& db, Groups<14>& into) {
  return scan(db, kClaimedCumulativeLines, "", kClaimedColumns, into);
}

}  // namespace quillance::delivery_invoices
