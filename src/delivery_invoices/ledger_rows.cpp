// Reading ahead the rows of the consistency check: one query per table for a whole set of
// batches, each keyed like the check's one-key query of that table, so that a batch is checked
// from memory instead of through a dozen statements of its own.
#include "delivery_invoices/ledger_rows.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <sqlite3.h>
#include <set>

#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "database/change_scope.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

// Every query's first column is the key its rows are found by; the others are the columns of the
// check's one-key query of the same table, in the order that query has them.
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
constexpr std::string_view kNoteLinesOf =
    "SELECT d.delivery_id,d.id delivery_line_id,d.delivery_id,d.order_id,d.order_line_id,d.quantity_milli,s.item_id,"
    "s.description,s.unit,s.price_cents,s.discount_bp,s.tax_bp FROM delivery_note_lines d JOIN sales_order_lines s "
    "ON s.id=d.order_line_id AND s.order_id=d.order_id WHERE d.delivery_id IN(SELECT value FROM json_each(?1)) ORDER "
    "BY d.delivery_id,d.position";
constexpr std::string_view kOrderLinesOf =
    "SELECT id,* FROM sales_order_lines WHERE id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kCumulativeOf =
    "SELECT invoice_id FROM delivery_rounding_policies WHERE policy='cumulative-v1' AND invoice_id IN(SELECT value "
    "FROM json_each(?1))";
// The allocations named by their invoice. The table has no index on the invoice, so this reads
// it once whole; the scoped form reaches the same rows through the invoice's lines, which is
// where every allocation's foreign key points.
constexpr std::string_view kAllocationsOf =
    "SELECT a.invoice_id,a.previous,i.*,m.delivery_line_id,m.order_line_id FROM delivery_rounding_allocations a JOIN "
    "commercial_document_lines i ON i.id=a.invoice_line_id JOIN invoice_delivery_line_links m ON "
    "m.invoice_line_id=i.id WHERE a.invoice_id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kAllocationsThroughLines =
    "SELECT a.invoice_id,a.previous,i.*,m.delivery_line_id,m.order_line_id FROM commercial_document_lines i JOIN "
    "delivery_rounding_allocations a ON a.invoice_line_id=i.id AND a.invoice_id=i.document_id JOIN "
    "invoice_delivery_line_links m ON m.invoice_line_id=i.id WHERE i.document_id IN(SELECT value FROM json_each(?1))";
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
constexpr std::string_view kReversedOf =
    "SELECT delivery_id FROM delivery_reversals WHERE delivery_id IN(SELECT value FROM json_each(?1))";

// claimed_line_totals of many order lines at once. `lowest` is the smallest amount summed: with
// no negative amount the sums cannot overflow in one order of the rows and not in another.
#define QUILLANCE_CLAIMED_SUMS                                                                                      \
  "SELECT m.order_line_id,coalesce(sum(i.quantity_milli),0) quantity_milli,coalesce(sum(i.gross_cents),0) "         \
  "gross_cents,coalesce(sum(i.discount_cents),0) discount_cents,coalesce(sum(i.net_cents),0) net_cents,"            \
  "coalesce(sum(i.tax_cents),0) tax_cents,coalesce(sum(i.total_cents),0) total_cents,min(min(i.quantity_milli,"     \
  "i.gross_cents,i.discount_cents,i.net_cents,i.tax_cents,i.total_cents)) lowest FROM invoice_delivery_line_links " \
  "m JOIN commercial_document_lines i ON i.id=m.invoice_line_id JOIN active_delivery_claims a ON "                   \
  "a.delivery_id=m.delivery_id AND a.batch_id=m.batch_id "
constexpr std::string_view kAllClaimedSums = QUILLANCE_CLAIMED_SUMS "GROUP BY m.order_line_id";
#undef QUILLANCE_CLAIMED_SUMS

const json kUnknown = json(json::value_t::discarded);

// Runs a read-ahead query: each row's key (its first column) and its row object built from the
// other columns exactly as query_json builds it. A row whose key is no text is left out, since no
// text parameter finds it; `clean` is false for a row holding a value query_json refuses. The
// statement is not cached: it runs once per check, and the cache keeps the one-key statements.
//
// `keep` names the members the check reads of such a row; the others are left out of the object
// (they are only looked at for a value that would make the one-key query fail). Empty keeps all.
core::Status scan(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params,
                  const std::function<void(std::string& key, json& row, bool clean)>& each,
                  std::initializer_list<std::string_view> keep = {}) {
  auto st = db.prepare(sql);
  if (!st) return core::pass_db(st);
  const int columns = st->column_count();
  std::vector<std::string> names;
  std::vector<bool> kept;
  for (int i = 0; i < columns; ++i) {
    names.push_back(st->column_name(i));
    kept.push_back(keep.size() == 0 || std::find(keep.begin(), keep.end(), names.back()) != keep.end());
  }
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  core::JsonCell cell;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return {};
    if (!core::read_json_cell(*st, 0, cell) || !cell.is_text()) continue;
    std::string key = std::move(cell.text);
    json row = json::object();
    // A key that is not well-formed UTF-8 reads as its repaired text, which a one-key query
    // binding that text would not find: its rows are left to those queries.
    const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0));
    bool clean = std::string_view(raw == nullptr ? "" : raw, static_cast<std::size_t>(sqlite3_column_bytes(st->get(), 0))) == key;
    for (int i = 1; i < columns; ++i) {
      if (!kept[static_cast<std::size_t>(i)]) {
        if (st->column_type(i) == SQLITE_FLOAT) clean = false;
        continue;
      }
      if (!core::read_json_cell(*st, i, cell)) {
        clean = false;
        continue;
      }
      row[names[static_cast<std::size_t>(i)]] = cell.to_json();
    }
    each(key, row, clean);
  }
}

void add_many(LedgerRows::Map& map, std::string& key, json& row, bool clean) {
  json& slot = map[key];
  if (slot.is_discarded()) return;
  if (!clean) {
    slot = kUnknown;
    return;
  }
  if (slot.is_null()) slot = json::array();
  slot.push_back(std::move(row));
}

void add_one(LedgerRows::Map& map, std::string& key, json& row, bool clean) {
  auto [it, added] = map.try_emplace(key);
  // Two rows where the one-key query takes the first: which one is first is the query's business.
  it->second = added && clean ? std::move(row) : kUnknown;
}

core::Status scan_many(core::Connection& db, std::string_view sql, const std::string& keys, LedgerRows::Map& into,
                       std::initializer_list<std::string_view> keep = {}) {
  return scan(
      db, sql, {keys}, [&](std::string& key, json& row, bool clean) { add_many(into, key, row, clean); }, keep);
}

core::Status scan_one(core::Connection& db, std::string_view sql, const std::string& keys, LedgerRows::Map& into,
                      std::initializer_list<std::string_view> keep = {}) {
  return scan(
      db, sql, {keys}, [&](std::string& key, json& row, bool clean) { add_one(into, key, row, clean); }, keep);
}

core::Status scan_keys(core::Connection& db, std::string_view sql, const std::string& keys,
                       std::unordered_set<std::string>& into) {
  return scan(db, sql, {keys}, [&](std::string& key, json&, bool clean) {
    if (clean) into.insert(std::move(key));
  });
}

// The texts of a member over the rows of every group of a map.
std::set<std::string> texts_in(const LedgerRows::Map& map, std::string_view member) {
  std::set<std::string> out;
  for (const auto& [key, value] : map) {
    if (value.is_array()) {
      for (const json& row : value) {
        if (const std::string* t = text_member(row, member)) out.insert(*t);
      }
    } else if (const std::string* t = text_member(value, member)) {
      out.insert(*t);
    }
  }
  return out;
}

}  // namespace

core::Result<const json*> LedgerRows::one(const Map& map, const std::string& key) {
  static const json none = nullptr;
  auto it = map.find(key);
  if (it == map.end()) return &none;
  if (it->second.is_discarded()) return std::unexpected(core::storage_error());
  return &it->second;
}

core::Result<const json*> LedgerRows::many(const Map& map, const std::string& key) {
  static const json empty = json::array();
  auto it = map.find(key);
  if (it == map.end()) return &empty;
  if (it->second.is_discarded()) return std::unexpected(core::storage_error());
  return &it->second;
}

core::Result<LedgerRows> load_ledger_rows(core::Connection& db, bool validation, const json& batches,
                                          bool trust_references) {
  LedgerRows rows;
  rows.validation = validation;
  std::set<std::string> batch_ids, invoice_ids;
  for (const json& b : batches) {
    if (const std::string* id = text_member(b, "id")) batch_ids.insert(*id);
    if (const std::string* id = text_member(b, "invoice_id")) invoice_ids.insert(*id);
  }
  const std::string batch_keys = database::json_array_text(batch_ids);
  const std::string invoice_keys = database::json_array_text(invoice_ids);

  if (auto s = scan_many(db, kRequestsOf, invoice_keys, rows.requests, {"request_id", "operation", "fingerprint", "actor_id"});
      !s) {
    return core::pass(s);
  }
  if (validation) {
    if (auto s = scan_one(db, kValidationsOf, invoice_keys, rows.validations); !s) return core::pass(s);
  }
  if (auto s = scan_many(db, kLinksOf, batch_keys, rows.links, {"position", "delivery_id"}); !s) return core::pass(s);
  // Every note, order and order line the rebuild can ask for hangs on these links.
  const std::string note_keys = database::json_array_text(texts_in(rows.links, "delivery_id"));
  if (auto s = scan_one(db, kNotesOf, note_keys, rows.notes,
                        {"status", "order_id", "client_snapshot", "company_snapshot", "number", "date",
                         "recipient_name", "received_date", "recipient_capacity", "recipient_reference", "notes"});
      !s) {
    return core::pass(s);
  }
  if (auto s = scan_one(db, kOrdersOf, database::json_array_text(texts_in(rows.notes, "order_id")), rows.orders,
                        {"status", "client_id", "client_snapshot", "company_snapshot"});
      !s) {
    return core::pass(s);
  }
  if (auto s = scan_many(db, kNoteLinesOf, note_keys, rows.note_lines); !s) return core::pass(s);
  if (auto s = scan_one(db, kOrderLinesOf, database::json_array_text(texts_in(rows.note_lines, "order_line_id")),
                        rows.order_lines);
      !s) {
    return core::pass(s);
  }
  auto rounding = rounding_schema_supported(db);
  if (!rounding) return core::pass(rounding);
  rows.rounding = *rounding;
  if (rows.rounding) {
    if (auto s = scan_keys(db, kCumulativeOf, invoice_keys, rows.cumulative); !s) return core::pass(s);
    if (auto s = scan_many(db, trust_references ? kAllocationsThroughLines : kAllocationsOf, invoice_keys,
                           rows.allocations,
                           {"previous", "delivery_line_id", "gross_cents", "discount_cents", "net_cents", "tax_cents",
                            "total_cents"});
        !s) {
      return core::pass(s);
    }
    // An invoice with two allocations for one delivery line is checked by its own query, whose
    // row order decides which of the two counts.
    for (auto& [invoice, group] : rows.allocations) {
      if (!group.is_array()) continue;
      std::set<json> seen;
      for (const json& row : group) {
        if (!seen.insert(member_or_null(row, "delivery_line_id")).second) {
          group = kUnknown;
          break;
        }
      }
    }
  }
  if (auto s = scan_one(db, kInvoicesOf, invoice_keys, rows.invoices); !s) return core::pass(s);
  if (auto s = scan_many(db, kMappingsOf, batch_keys, rows.mappings); !s) return core::pass(s);
  if (auto s = scan_many(db, kLinesOf, invoice_keys, rows.lines); !s) return core::pass(s);
  if (auto s = scan_many(db, kClaimsOf, batch_keys, rows.claims); !s) return core::pass(s);
  if (auto s = scan_keys(db, kReversedOf, note_keys, rows.reversed); !s) return core::pass(s);
  return rows;
}

const json* ClaimedSums::order_line(const std::string& id) const {
  if (auto it = order_lines.find(id); it != order_lines.end()) return &it->second;
  if (known == nullptr) return nullptr;
  auto it = known->find(id);
  return it == known->end() ? nullptr : &it->second;
}

core::Result<ClaimedSums> load_claimed_sums(core::Connection& db, const json& order_lines,
                                            const LedgerRows::Map* known) {
  ClaimedSums out;
  out.known = known;
  auto sums = scan(db, kAllClaimedSums, {}, [&](std::string& key, json& row, bool clean) {
    auto lowest = integer_member(row, "lowest");
    row.erase("lowest");
    add_one(out.sums, key, row, clean && lowest && *lowest >= 0);
  });
  if (!sums) return core::pass(sums);
  std::set<std::string> missing;
  for (const json& row : order_lines) {
    const std::string* id = text_member(row, "order_line_id");
    if (id != nullptr && (known == nullptr || !known->contains(*id))) missing.insert(*id);
  }
  if (!missing.empty()) {
    if (auto s = scan_one(db, kOrderLinesOf, database::json_array_text(missing), out.order_lines); !s)
      return core::pass(s);
  }
  return out;
}

}  // namespace quillance::delivery_invoices
