// The stored credit notes against their invoices, as every database is checked when it is opened
// or offered as a backup: each credit line copies its invoice line and stays within it, and the
// validated credits of every invoice line add up exactly to the proration of the quantity
// credited in all. A file edited outside the application fails here rather than showing amounts
// no operation could have written.
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/query.hpp"
#include "database/change_scope.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kSourceOnNonCredit =
    "SELECT 1 FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id WHERE "
    "d.kind<>'credit' AND l.source_line_id IS NOT NULL";
constexpr std::string_view kCreditLines =
    "SELECT l.*,d.status,d.source_invoice_id FROM commercial_document_lines l JOIN commercial_documents d ON "
    "d.id=l.document_id WHERE d.kind='credit' ORDER BY d.rowid,l.position";
constexpr std::string_view kSourceLine = "SELECT * FROM commercial_document_lines WHERE id=?1 AND document_id=?2";
// Only invoice lines that some credit line names can fail the sums; any other line has nothing
// credited and passes when its quantity and total are integers the checks can read (0 to 2^53 − 1)
// and no column holds a REAL, which would fail the read. Lines outside those bounds stay in, so
// the first refusal is the same as over every line; `+id` keeps the scan in the view's own order.
constexpr std::string_view kCreditable =
    "SELECT * FROM creditable_lines WHERE +id IN (SELECT source_line_id FROM commercial_document_lines WHERE "
    "source_line_id IS NOT NULL) OR typeof(quantity_milli)<>'integer' OR quantity_milli NOT BETWEEN 0 AND "
    "9007199254740991 OR typeof(total_cents)<>'integer' OR total_cents NOT BETWEEN 0 AND 9007199254740991 OR "
    "'real' IN (typeof(position),typeof(price_cents),typeof(discount_bp),typeof(tax_bp),typeof(gross_cents),"
    "typeof(discount_cents),typeof(net_cents),typeof(tax_cents))";
constexpr std::string_view kCreditedSums =
    "SELECT COALESCE(sum(l.gross_cents),0) gross_cents,COALESCE(sum(l.discount_cents),0) "
    "discount_cents,COALESCE(sum(l.net_cents),0) net_cents,COALESCE(sum(l.tax_cents),0) "
    "tax_cents,COALESCE(sum(l.total_cents),0) total_cents FROM commercial_document_lines l JOIN commercial_documents "
    "d ON d.id=l.document_id WHERE d.status='validated' AND l.source_line_id=?1";

// The scoped forms, over the documents of the JSON array ?1 (documents changed or whose lines
// changed) and the invoices of ?2 (those documents, the invoices of the credit notes among them,
// the invoices any changed credit note named before or after its change, and those of the
// invoice lines a changed credit line named: their credited sums moved).
constexpr std::string_view kScopedSourceOnNonCredit =
    "SELECT 1 FROM commercial_document_lines l JOIN commercial_documents d ON d.id=l.document_id WHERE "
    "d.kind<>'credit' AND l.source_line_id IS NOT NULL AND d.id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kScopedCreditLines =
    "SELECT l.*,d.status,d.source_invoice_id FROM commercial_document_lines l JOIN commercial_documents d ON "
    "d.id=l.document_id WHERE d.kind='credit' AND (d.id IN(SELECT value FROM json_each(?1)) OR d.source_invoice_id "
    "IN(SELECT value FROM json_each(?2))) ORDER BY d.rowid,l.position";
constexpr std::string_view kScopedCreditable =
    "SELECT * FROM creditable_lines WHERE document_id IN(SELECT value FROM json_each(?1)) AND (+id IN (SELECT "
    "source_line_id FROM commercial_document_lines WHERE source_line_id IS NOT NULL) OR typeof(quantity_milli)<>"
    "'integer' OR quantity_milli NOT BETWEEN 0 AND 9007199254740991 OR typeof(total_cents)<>'integer' OR total_cents "
    "NOT BETWEEN 0 AND 9007199254740991 OR 'real' IN (typeof(position),typeof(price_cents),typeof(discount_bp),"
    "typeof(tax_bp),typeof(gross_cents),typeof(discount_cents),typeof(net_cents),typeof(tax_cents)))";
constexpr std::string_view kInvoicesOfScope =
    "SELECT json_group_array(id) FROM (SELECT value id FROM json_each(?1) UNION SELECT source_invoice_id FROM "
    "commercial_documents WHERE id IN(SELECT value FROM json_each(?1)) AND source_invoice_id IS NOT NULL UNION "
    "SELECT value FROM json_each(?2) UNION SELECT document_id FROM commercial_document_lines WHERE id IN(SELECT value "
    "FROM json_each(?3)))";

constexpr const char* kAmounts[] = {"gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents"};
constexpr const char* kCopied[] = {"price_cents", "tax_bp", "discount_bp", "description", "unit", "item_id"};

std::optional<std::int64_t> integer(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  auto v = core::json_to_i64(*it);
  if (!v) return std::nullopt;
  return *v;
}

std::string text_or_empty(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

core::Status invalid() { return core::fail("INVALID_BACKUP"); }

core::Status check_credit_line(core::Connection& db, const json& line) {
  auto source = core::query_json(db, kSourceLine,
                                 {text_or_empty(line, "source_line_id"), text_or_empty(line, "source_invoice_id")});
  if (!source) return core::pass(source);
  if (source->empty()) return invalid();
  const json& src = (*source)[0];
  for (const char* key : kCopied) {
    const json a = line.contains(key) ? line[key] : json(nullptr);
    const json b = src.contains(key) ? src[key] : json(nullptr);
    if (a != b) return invalid();
  }
  auto q = integer(line, "quantity_milli");
  auto q_src = integer(src, "quantity_milli");
  if (!q || !q_src) return core::fail("INVALID_INPUT");
  if (*q > *q_src) return invalid();
  for (const char* key : kAmounts) {
    const std::int64_t credit = integer(line, key).value_or(std::numeric_limits<std::int64_t>::max());
    const std::int64_t limit = integer(src, key).value_or(0);
    if (credit > limit) return invalid();
  }
  return {};
}

core::Status check_creditable_line(core::Connection& db, const json& line) {
  auto credited_q = integer(line, "credited_quantity_milli");
  auto q = integer(line, "quantity_milli");
  if (!credited_q || !q) return core::fail("INVALID_INPUT");
  if (*credited_q > *q) return invalid();
  auto credited_total = integer(line, "credited_total_cents");
  auto total = integer(line, "total_cents");
  if (!credited_total || !total || *total < 0) return core::fail("INVALID_INPUT");
  if (*credited_total > *total) return invalid();
  // A line nothing has credited has nothing to add up; only credited lines are summed.
  if (*credited_q == 0) return {};
  auto sums = core::query_json(db, kCreditedSums, {text_or_empty(line, "id")});
  if (!sums) return core::pass(sums);
  auto expected = compute_credit_line(line, 0, *credited_q);
  if (!expected) return core::pass(expected);
  if (sums->empty()) return invalid();
  for (const char* key : kAmounts) {
    if ((*sums)[0][key] != (*expected)[key]) return invalid();
  }
  return {};
}

}  // namespace

namespace {

// The three steps, over every credit note and invoice or (with `scope`: documents, invoices)
// over those of a change.
core::Status check_credit_notes(core::Connection& db, const std::pair<std::string, std::string>* scope) {
  const std::vector<core::SqlValue> documents =
      scope == nullptr ? std::vector<core::SqlValue>{} : std::vector<core::SqlValue>{scope->first};
  const std::vector<core::SqlValue> both =
      scope == nullptr ? std::vector<core::SqlValue>{} : std::vector<core::SqlValue>{scope->first, scope->second};
  const std::vector<core::SqlValue> invoices =
      scope == nullptr ? std::vector<core::SqlValue>{} : std::vector<core::SqlValue>{scope->second};
  auto stray = core::query_json(db, scope == nullptr ? kSourceOnNonCredit : kScopedSourceOnNonCredit, documents);
  if (!stray || !stray->empty()) return invalid();
  auto credit_lines = core::query_json(db, scope == nullptr ? kCreditLines : kScopedCreditLines, both);
  if (!credit_lines) return core::pass(credit_lines);
  for (const json& line : *credit_lines) {
    if (auto s = check_credit_line(db, line); !s) return s;
  }
  auto creditable = core::query_json(db, scope == nullptr ? kCreditable : kScopedCreditable, invoices);
  if (!creditable) return core::pass(creditable);
  for (const json& line : *creditable) {
    if (auto s = check_creditable_line(db, line); !s) return s;
  }
  return {};
}

}  // namespace

core::Status verify_credit_notes(core::Connection& db) { return check_credit_notes(db, nullptr); }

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
