// The stored credit notes against their invoices, as every database is checked when it is opened
// or offered as a backup: each credit line copies its invoice line and stays within it, and the
// validated credits of every invoice line add up exactly to the proration of the quantity
// credited in all. A file edited outside the application fails here rather than showing amounts
// no operation could have written.
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/int128.hpp"
#include "core/query.hpp"
#include "core/row_reader.hpp"
#include "core/storage_error.hpp"
#include "database/change_scope.hpp"

namespace quillance::commercial {

namespace {

// From the few lines that name a source, through the index of source_line_id, rather than
// from every line of every other document.
constexpr std::string_view kSourceOnNonCredit =
    "SELECT 1 FROM commercial_document_lines l INDEXED BY credit_source_line CROSS JOIN commercial_documents d ON "
    "d.id=l.document_id WHERE l.source_line_id IS NOT NULL AND d.kind<>'credit'";
// Every credit line with its note's status and invoice, then (after source_found) the invoice
// line it names as kSourceLine finds it: the line whose id is the credit line's source_line_id and
// whose document is the note's invoice, each key read as a text or "".
#define QUILLANCE_CREDIT_LINES(KIND, FILTER)                                                                    \
  "SELECT l.*,d.status,d.source_invoice_id,s.rowid IS NOT NULL AS source_found,s.* FROM commercial_document_lines " \
  "l JOIN commercial_documents d ON d.id=l.document_id LEFT JOIN commercial_document_lines s ON s.id=(CASE WHEN " \
  "typeof(l.source_line_id)='text' THEN l.source_line_id ELSE '' END) AND s.document_id=(CASE WHEN "              \
  "typeof(d.source_invoice_id)='text' THEN d.source_invoice_id ELSE '' END) WHERE " KIND "='credit'" FILTER      \
  " ORDER BY d.rowid,l.position"
constexpr std::string_view kCreditLines = QUILLANCE_CREDIT_LINES("d.kind", "");
constexpr std::string_view kSourceLine = "SELECT * FROM commercial_document_lines WHERE id=?1 AND document_id=?2";
// Only invoice lines that some credit line names can fail the sums; any other line has nothing
// credited and passes when its quantity and total are integers the checks can read (0 to 2^53 − 1)
// and no column holds a REAL, which would fail the read. Lines outside those bounds stay in, so
// the first refusal is the same as over every line.
#define QUILLANCE_ODD_LINE                                                                                       \
  "typeof(quantity_milli)<>'integer' OR quantity_milli NOT BETWEEN 0 AND 9007199254740991 OR "                 \
  "typeof(total_cents)<>'integer' OR total_cents NOT BETWEEN 0 AND 9007199254740991 OR 'real' IN "             \
  "(typeof(position),typeof(price_cents),typeof(discount_bp),typeof(tax_bp),typeof(gross_cents),"             \
  "typeof(discount_cents),typeof(net_cents),typeof(tax_cents))"
// The rows and columns of creditable_lines, in the order the view gives them (its invoices in the
// order of document_date_kind_status, each invoice's lines by position), but found from the lines
// themselves: the credited lines through the index of source_line_id and the odd ones in one scan
// of the lines without their documents, instead of visiting every line of every validated
// invoice through its document.
constexpr std::string_view kCreditable =
    "SELECT l.*,COALESCE((SELECT SUM(c.quantity_milli) FROM commercial_document_lines c JOIN commercial_documents cd "
    "ON cd.id=c.document_id WHERE c.source_line_id=l.id AND cd.status='validated'),0) AS credited_quantity_milli,"
    "COALESCE((SELECT SUM(c.total_cents) FROM commercial_document_lines c JOIN commercial_documents cd ON "
    "cd.id=c.document_id WHERE c.source_line_id=l.id AND cd.status='validated'),0) AS credited_total_cents "
    "FROM commercial_document_lines l CROSS JOIN commercial_documents d ON d.id=l.document_id WHERE l.rowid IN "
    "(SELECT rowid FROM commercial_document_lines WHERE id IN (SELECT source_line_id FROM commercial_document_lines "
    "WHERE source_line_id IS NOT NULL) UNION ALL SELECT rowid FROM commercial_document_lines WHERE " QUILLANCE_ODD_LINE
    ") AND d.kind='invoice' AND d.status='validated' ORDER BY d.date,d.client_id,d.rowid,l.position";
constexpr std::string_view kCreditedSums =
    "SELECT COALESCE(sum(l.gross_cents),0) gross_cents,COALESCE(sum(l.discount_cents),0) "
    "discount_cents,COALESCE(sum(l.net_cents),0) net_cents,COALESCE(sum(l.tax_cents),0) "
    "tax_cents,COALESCE(sum(l.total_cents),0) total_cents FROM commercial_document_lines l JOIN commercial_documents "
    "d ON d.id=l.document_id WHERE d.status='validated' AND l.source_line_id=?1";
// The lines kCreditedSums adds up, for every invoice line at once.
constexpr std::string_view kCreditedAmounts =
    "SELECT l.source_line_id,l.gross_cents,l.discount_cents,l.net_cents,l.tax_cents,l.total_cents FROM "
    "commercial_document_lines l INDEXED BY credit_source_line CROSS JOIN commercial_documents d ON "
    "d.id=l.document_id WHERE l.source_line_id IS NOT NULL AND typeof(l.source_line_id)='text' AND "
    "d.status='validated'";

// The scoped forms, over the documents of the JSON array ?1 (documents changed or whose lines
// changed) and the invoices of ?2 (those documents, the invoices of the credit notes among them,
// the invoices any changed credit note named before or after its change, and those of the
// invoice lines a changed credit line named: their credited sums moved).
constexpr std::string_view kScopedSourceOnNonCredit =
    "SELECT 1 FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id WHERE "
    "d.kind<>'credit' AND l.source_line_id IS NOT NULL AND d.id IN(SELECT value FROM json_each(?1))";
// The kind only filters (unary plus): the documents are found by their ids and invoices, not by a
// walk over every credit note.
constexpr std::string_view kScopedCreditLines = QUILLANCE_CREDIT_LINES(
    "+d.kind", " AND (d.id IN(SELECT value FROM json_each(?1)) OR d.source_invoice_id IN(SELECT value FROM json_each(?2)))");
#undef QUILLANCE_CREDIT_LINES
// The scope's invoices lead (CROSS JOIN keeps them first): left to itself the planner walks every
// validated invoice of the view to pick out the few of a change. Whether a line is credited is one
// seek in the index of source_line_id; an IN over every credit line would first gather them all.
constexpr std::string_view kScopedCreditable =
    "SELECT v.* FROM json_each(?1) j CROSS JOIN creditable_lines v ON v.document_id=j.value WHERE (EXISTS (SELECT 1 "
    "FROM commercial_document_lines c WHERE c.source_line_id=v.id) OR typeof(v.quantity_milli)<>"
    "'integer' OR v.quantity_milli NOT BETWEEN 0 AND 9007199254740991 OR typeof(v.total_cents)<>'integer' OR "
    "v.total_cents NOT BETWEEN 0 AND 9007199254740991 OR 'real' IN (typeof(v.position),typeof(v.price_cents),"
    "typeof(v.discount_bp),typeof(v.tax_bp),typeof(v.gross_cents),typeof(v.discount_cents),typeof(v.net_cents),"
    "typeof(v.tax_cents)))";
constexpr std::string_view kInvoicesOfScope =
    "SELECT json_group_array(id) FROM (SELECT value id FROM json_each(?1) UNION SELECT source_invoice_id FROM "
    "commercial_documents WHERE id IN(SELECT value FROM json_each(?1)) AND source_invoice_id IS NOT NULL UNION "
    "SELECT value FROM json_each(?2) UNION SELECT document_id FROM commercial_document_lines WHERE id IN(SELECT value "
    "FROM json_each(?3)))";

#undef QUILLANCE_ODD_LINE

constexpr std::array<const char*, 5> kAmountColumns = {"gross_cents", "discount_cents", "net_cents", "tax_cents",
                                                 "total_cents"};

using Cell = core::JsonCell;

// The columns the checks read, by name, as query_json would give them: a credit line with its
// note's status and invoice, and the invoice line it names.
enum CreditColumn : std::size_t {
  kPrice,
  kTaxBp,
  kDiscountBp,
  kDescription,
  kUnit,
  kItem,  // the copied columns end here
  kQuantity,
  kGross,
  kDiscount,
  kNet,
  kTax,
  kTotal,
  kSourceLineId,
  kSourceInvoice,
  kCreditColumnCount
};
constexpr std::size_t kCopiedCount = kItem + 1;
constexpr std::array<std::string_view, kCreditColumnCount> kCreditColumns = {
    "price_cents", "tax_bp",    "discount_bp", "description", "unit",           "item_id",          "quantity_milli",
    "gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents", "source_line_id", "source_invoice_id"};
using CreditRow = std::array<Cell, kCreditColumnCount>;

enum CreditableColumn : std::size_t {
  kLineId,
  kLineQuantity,
  kLineDiscount,
  kLineNet,
  kLineTax,
  kLineTotal,
  kCreditedQuantity,
  kCreditedTotal,
  kCreditableColumnCount
};
constexpr std::array<std::string_view, kCreditableColumnCount> kCreditableColumns = {
    "id",        "quantity_milli", "discount_cents", "net_cents", "tax_cents", "total_cents", "credited_quantity_milli",
    "credited_total_cents"};
using CreditableRow = std::array<Cell, kCreditableColumnCount>;

// What integer() of the row query_json gives would read: only an integer within ±(2^53 − 1).
std::optional<std::int64_t> cell_integer(const Cell& c) {
  if (!c.is_int()) return std::nullopt;
  return c.integer;
}

// text_or_empty() of the same row: the text, or "" for anything else.
std::string_view cell_text_or_empty(const Cell& c) { return c.is_text() ? std::string_view(c.text) : std::string_view(); }

// Two cells as query_json values compare: an absent cell reads as null.
bool same_value(const Cell& a, const Cell& b) {
  const bool a_null = a.kind == Cell::Absent || a.is_null();
  const bool b_null = b.kind == Cell::Absent || b.is_null();
  if (a_null || b_null) return a_null == b_null;
  return a == b;
}

core::Status invalid() { return core::fail("INVALID_BACKUP"); }

// Every row of a query as named cells; "STORAGE_ERROR" when any column of any row is a REAL,
// as the whole read of query_json fails.
template <std::size_t N>
core::Result<std::vector<std::array<Cell, N>>> read_rows(core::Connection& db, std::string_view sql,
                                                         const std::vector<core::SqlValue>& params,
                                                         const std::array<std::string_view, N>& names) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  const core::ColumnMap<N> map(*st, names);
  std::vector<std::array<Cell, N>> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return rows;
    if (!map.read(*st, rows.emplace_back())) return core::fail("STORAGE_ERROR");
  }
}

// The invoice line a credit line names, looked up by the texts it names ("" for anything else),
// one statement reused for every line.
class SourceLines {
 public:
  explicit SourceLines(core::Connection& db) : db_(db) {}

  // The line, or none when no line has that id in that invoice.
  core::Result<const CreditRow*> find(const CreditRow& credit) {
    auto st = db_.prepare_cached(kSourceLine);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind(1, cell_text_or_empty(credit[kSourceLineId])); !b) return core::pass_db(b);
    if (auto b = st->bind(2, cell_text_or_empty(credit[kSourceInvoice])); !b) return core::pass_db(b);
    if (!map_) map_.emplace(*st, kCreditColumns);
    const CreditRow* found = nullptr;
    // Every row is read, as query_json reads them all; the first one is the source.
    for (bool first = true;; first = false) {
      auto more = st->step();
      if (!more) return core::pass_db(more);
      if (!*more) break;
      CreditRow& into = first ? row_ : spare_;
      if (!map_->read(*st, into)) return core::fail("STORAGE_ERROR");
      if (first) found = &row_;
    }
    return found;
  }

 private:
  core::Connection& db_;
  std::optional<core::ColumnMap<kCreditColumnCount>> map_;
  CreditRow row_, spare_;
};

// The positions of named columns among the columns [from, to) of a statement, the later of two
// of the same name winning as in query_json; a name missing there reads as null.
struct ColumnRange {
  std::array<int, kCreditColumnCount> where{};
  int from = 0, to = 0;

  ColumnRange(const core::Statement& st, int from_column, int to_column) : from(from_column), to(to_column) {
    where.fill(-1);
    for (int i = from; i < to; ++i) {
      const char* raw = sqlite3_column_name(st.get(), i);
      const std::string_view name = raw == nullptr ? std::string_view() : std::string_view(raw);
      for (std::size_t c = 0; c < kCreditColumnCount; ++c) {
        if (name == kCreditColumns[c]) where[c] = i;
      }
    }
  }

  // False when a column of the range holds a REAL, which fails the read of the row.
  bool read(const core::Statement& st, CreditRow& out) const {
    for (int i = from; i < to; ++i) {
      if (st.column_type(i) == SQLITE_FLOAT) return false;
    }
    for (std::size_t c = 0; c < kCreditColumnCount; ++c) {
      if (where[c] >= 0) {
        if (!core::read_json_cell(st, where[c], out[c])) return false;
      } else {
        out[c] = Cell{Cell::Null, 0, {}};
      }
    }
    return true;
  }
};

// Whether the text in column i is not the cell read from it: ill-formed UTF-8 was replaced.
bool replaced(const core::Statement& st, int i, const Cell& cell) {
  if (i < 0 || !cell.is_text() || st.column_type(i) != SQLITE_TEXT) return false;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
  const std::string_view raw(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
  return raw != cell.text;
}

// A credit line and the invoice line it names, as kCreditLines gives them.
struct CreditLine {
  CreditRow line;
  CreditRow source;
  bool found = false;        // the invoice line exists
  bool source_real = false;  // reading the invoice line fails
  bool looked_up = false;    // a key was ill-formed text: the line is found as its texts read
};

// Every credit line with its invoice line. A REAL in any credit line fails the read before any
// line is checked; one in an invoice line only when its credit line is reached.
core::Result<std::vector<CreditLine>> read_credit_lines(core::Connection& db, std::string_view sql,
                                                        const std::vector<core::SqlValue>& params) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  int split = -1;
  for (int i = 0; i < st->column_count(); ++i) {
    if (std::string_view(sqlite3_column_name(st->get(), i)) == "source_found") split = i;
  }
  if (split < 0) return std::unexpected(core::storage_error());
  const ColumnRange line_columns(*st, 0, split), source_columns(*st, split + 1, st->column_count());
  std::vector<CreditLine> lines;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return lines;
    CreditLine& l = lines.emplace_back();
    if (!line_columns.read(*st, l.line)) return core::fail("STORAGE_ERROR");
    l.looked_up = replaced(*st, line_columns.where[kSourceLineId], l.line[kSourceLineId]) ||
                  replaced(*st, line_columns.where[kSourceInvoice], l.line[kSourceInvoice]);
    l.found = st->column_int64(split) != 0;
    if (l.found && !l.looked_up) l.source_real = !source_columns.read(*st, l.source);
  }
}

core::Status check_credit_line(SourceLines& sources, const CreditLine& credit) {
  const CreditRow& line = credit.line;
  const CreditRow* found = credit.found ? &credit.source : nullptr;
  if (credit.looked_up) {
    auto source = sources.find(line);
    if (!source) return core::pass(source);
    found = *source;
  } else if (credit.source_real) {
    return core::fail("STORAGE_ERROR");
  }
  if (found == nullptr) return invalid();
  const CreditRow& src = *found;
  for (std::size_t c = 0; c < kCopiedCount; ++c) {
    if (!same_value(line[c], src[c])) return invalid();
  }
  auto q = cell_integer(line[kQuantity]);
  auto q_src = cell_integer(src[kQuantity]);
  if (!q || !q_src) return core::fail("INVALID_INPUT");
  if (*q > *q_src) return invalid();
  for (std::size_t c = kGross; c <= kTotal; ++c) {
    const std::int64_t credit_amount = cell_integer(line[c]).value_or(std::numeric_limits<std::int64_t>::max());
    const std::int64_t limit = cell_integer(src[c]).value_or(0);
    if (credit_amount > limit) return invalid();
  }
  return {};
}

// The credited amounts of every invoice line, added up from one pass over the validated credit
// lines. A line whose amounts are not all integers, or whose sum could overflow in some order,
// is marked so: its sums are asked of the database, which answers (or fails) as it always did.
class CreditedAmounts {
 public:
  core::Status load(core::Connection& db) {
    auto st = db.prepare_cached(kCreditedAmounts);
    if (!st) return core::pass_db(st);
    CreditedAmounts& all = *this;
    for (;;) {
      auto more = st->step();
      if (!more) return core::pass_db(more);
      if (!*more) return {};
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0));
      Sums& sums = all.by_line_[std::string(bytes == nullptr ? "" : bytes,
                                            static_cast<std::size_t>(sqlite3_column_bytes(st->get(), 0)))];
      for (int k = 0; k < 5; ++k) {
        const int type = st->column_type(k + 1);
        if (type == SQLITE_NULL) continue;  // sum() passes over a NULL
        if (type != SQLITE_INTEGER) {
          sums.plain = false;
          continue;
        }
        const std::int64_t v = st->column_int64(k + 1);
        sums.total[k] += v;
        sums.magnitude[k] += v < 0 ? -static_cast<core::i128>(v) : static_cast<core::i128>(v);
      }
    }
  }

  // The five sums of kCreditedSums for the invoice line of that id, as query_json gives them;
  // none when only the database can tell.
  std::optional<std::array<json, 5>> of(std::string_view id) const {
    std::array<json, 5> out;
    auto it = by_line_.find(std::string(id));
    for (std::size_t k = 0; k < 5; ++k) {
      if (it == by_line_.end()) {
        out[k] = 0;
        continue;
      }
      const Sums& s = it->second;
      if (!s.plain || s.magnitude[k] > static_cast<core::i128>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      const auto v = static_cast<std::int64_t>(s.total[k]);
      if (v >= -core::kMaxJsonSafeInteger && v <= core::kMaxJsonSafeInteger) {
        out[k] = v;
      } else {
        out[k] = std::to_string(v);
      }
    }
    return out;
  }

 private:
  struct Sums {
    std::array<core::i128, 5> total{};
    std::array<core::i128, 5> magnitude{};
    bool plain = true;
  };
  std::unordered_map<std::string, Sums> by_line_;
};

core::Status check_creditable_line(core::Connection& db, const CreditableRow& line, const CreditedAmounts* amounts) {
  auto credited_q = cell_integer(line[kCreditedQuantity]);
  auto q = cell_integer(line[kLineQuantity]);
  if (!credited_q || !q) return core::fail("INVALID_INPUT");
  if (*credited_q > *q) return invalid();
  auto credited_total = cell_integer(line[kCreditedTotal]);
  auto total = cell_integer(line[kLineTotal]);
  if (!credited_total || !total || *total < 0) return core::fail("INVALID_INPUT");
  if (*credited_total > *total) return invalid();
  // A line nothing has credited has nothing to add up; only credited lines are summed.
  if (*credited_q == 0) return {};
  std::optional<std::array<json, 5>> sums;
  // The sums are keyed by the stored bytes of source_line_id, which the id is compared with as
  // it was read (ill-formed UTF-8 replaced), as the database compares it when it is bound.
  if (amounts != nullptr) sums = amounts->of(cell_text_or_empty(line[kLineId]));
  if (!sums) {
    auto rows = core::query_json(db, kCreditedSums, {std::string(cell_text_or_empty(line[kLineId]))});
    if (!rows) return core::pass(rows);
    if (!rows->empty()) {
      sums.emplace();
      for (std::size_t k = 0; k < 5; ++k) (*sums)[k] = (*rows)[0][kAmountColumns[k]];
    }
  }
  // The proration reads the quantity and the three prorated amounts of the line.
  const json source = {{"id", line[kLineId].to_json()},
                       {"quantity_milli", line[kLineQuantity].to_json()},
                       {"discount_cents", line[kLineDiscount].to_json()},
                       {"net_cents", line[kLineNet].to_json()},
                       {"tax_cents", line[kLineTax].to_json()}};
  auto expected = compute_credit_line(source, 0, *credited_q);
  if (!expected) return core::pass(expected);
  if (!sums) return invalid();
  for (std::size_t k = 0; k < 5; ++k) {
    if ((*sums)[k] != (*expected)[kAmountColumns[k]]) return invalid();
  }
  return {};
}

}  // namespace

namespace {

// The credit lines against the invoice lines they copy: no line of another document names a
// source, and each credit line copies its source and stays within it.
core::Status check_credit_lines(core::Connection& db, const std::pair<std::string, std::string>* scope) {
  const std::vector<core::SqlValue> documents =
      scope == nullptr ? std::vector<core::SqlValue>{} : std::vector<core::SqlValue>{scope->first};
  const std::vector<core::SqlValue> both =
      scope == nullptr ? std::vector<core::SqlValue>{} : std::vector<core::SqlValue>{scope->first, scope->second};
  auto stray = core::query_json(db, scope == nullptr ? kSourceOnNonCredit : kScopedSourceOnNonCredit, documents);
  if (!stray || !stray->empty()) return invalid();
  auto credit_lines = read_credit_lines(db, scope == nullptr ? kCreditLines : kScopedCreditLines, both);
  if (!credit_lines) return core::pass(credit_lines);
  SourceLines sources(db);
  for (const CreditLine& line : *credit_lines) {
    if (auto s = check_credit_line(sources, line); !s) return s;
  }
  return {};
}

// The invoice lines against what was credited of them.
core::Status check_creditable_lines(core::Connection& db, const std::pair<std::string, std::string>* scope) {
  const std::vector<core::SqlValue> invoices =
      scope == nullptr ? std::vector<core::SqlValue>{} : std::vector<core::SqlValue>{scope->second};
  auto creditable = read_rows(db, scope == nullptr ? kCreditable : kScopedCreditable, invoices, kCreditableColumns);
  if (!creditable) return core::pass(creditable);
  // Over every invoice the credited amounts are added up in one pass; a change's few invoices
  // ask for each line's sums.
  CreditedAmounts amounts;
  if (scope == nullptr) {
    if (auto s = amounts.load(db); !s) return s;
  }
  for (const CreditableRow& line : *creditable) {
    if (auto s = check_creditable_line(db, line, scope == nullptr ? &amounts : nullptr); !s) return s;
  }
  return {};
}

// The two steps, over every credit note and invoice or (with `scope`: documents, invoices)
// over those of a change. Neither hands anything to the other.
core::Status check_credit_notes(core::Connection& db, const std::pair<std::string, std::string>* scope) {
  if (auto s = check_credit_lines(db, scope); !s) return s;
  return check_creditable_lines(db, scope);
}

}  // namespace

core::Status verify_credit_notes(core::Connection& db) { return check_credit_notes(db, nullptr); }

core::Status verify_credit_notes_part(core::Connection& db, std::size_t part) {
  return part == 0 ? check_credit_lines(db, nullptr) : check_creditable_lines(db, nullptr);
}

// A file whose credit notes passed once can only fail where a document, a line or a credit
// note's invoice changed: those documents are checked, and every invoice whose credited sums
// they can move, with all its lines and all its credit notes.
core::Status verify_credit_notes_scoped(core::Connection& db, const database::ChangeScope& scope) {
  std::set<std::string> documents, named, source_lines;
  for (const auto& [table, column, into] :
       {std::tuple{"commercial_documents", "id", &documents}, std::tuple{"commercial_document_lines", "document_id", &documents},
        std::tuple{"commercial_documents", "source_invoice_id", &named},
        std::tuple{"commercial_document_lines", "source_line_id", &source_lines}}) {
    if (const auto* values = scope.texts(table, column)) into->insert(values->begin(), values->end());
  }
  std::pair<std::string, std::string> ids{database::json_array_text(documents), {}};
  auto invoices = core::query_json(
      db, kInvoicesOfScope, {ids.first, database::json_array_text(named), database::json_array_text(source_lines)});
  if (!invoices) return core::pass(invoices);
  if (invoices->size() != 1 || invoices->at(0).empty()) return core::fail("STORAGE_ERROR");
  const json& cell = invoices->at(0).begin().value();
  if (!cell.is_string()) return core::fail("STORAGE_ERROR");
  ids.second = cell.get<std::string>();
  return check_credit_notes(db, &ids);
}

}  // namespace quillance::commercial
