#include "recovery/facts.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/int128.hpp"
#include "core/query.hpp"
#include "database/database.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "recovery/canonical_json.hpp"

namespace quillance::recovery {

namespace {

constexpr const char* kStorage = "RECOVERY_STORAGE_ERROR";
constexpr const char* kInvalid = "RECOVERY_FINANCIAL_HISTORY_INVALID";

// ---------------------------------------------------------------------------------------------
// Canonical JSON of a free evidence value: keys in byte order at every depth.

bool write_canonical(const ordered_json& v, CanonicalWriter& w, std::string& out) {
  switch (v.type()) {
    case ordered_json::value_t::null: w.null(); return true;
    case ordered_json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return true;
    case ordered_json::value_t::number_integer: w.integer(v.get<std::int64_t>()); return true;
    case ordered_json::value_t::number_unsigned: out.append(std::to_string(v.get<std::uint64_t>())); return true;
    case ordered_json::value_t::string: return w.string(v.get_ref<const std::string&>());
    case ordered_json::value_t::array: {
      w.raw('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) w.raw(',');
        first = false;
        if (!write_canonical(e, w, out)) return false;
      }
      w.raw(']');
      return true;
    }
    case ordered_json::value_t::object: {
      std::vector<const std::pair<const std::string, ordered_json>*> members;
      members.reserve(v.size());
      for (const auto& m : v.get_ref<const ordered_json::object_t&>()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      w.raw('{');
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        // A key given twice has one canonical member: the later one, as a row object keeps it.
        if (i + 1 < members.size() && members[i]->first == members[i + 1]->first) continue;
        if (!first) w.raw(',');
        first = false;
        if (!w.string(members[i]->first)) return false;
        w.raw(':');
        if (!write_canonical(members[i]->second, w, out)) return false;
      }
      w.raw('}');
      return true;
    }
    default:
      // A floating-point number or binary data has no canonical form in the evidence.
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Rows streamed from one ordered statement whose first column names the record the row belongs
// to and whose other columns are the row itself, written as query_json would give the row.

class RowStream {
 public:
  core::Status open(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params) {
    auto st = db.prepare_cached(sql);
    if (!st) return std::unexpected(core::map_storage_error(st.error()));
    st_ = std::move(*st);
    shape();
    if (auto b = st_.bind_all(params); !b) return std::unexpected(core::map_storage_error(b.error()));
    return next();
  }

  core::Status next() {
    auto more = st_.step();
    if (!more) {
      has_row_ = false;
      return std::unexpected(core::map_storage_error(more.error()));
    }
    has_row_ = *more;
    return {};
  }

  bool has_row() const { return has_row_; }
  int key_type() const { return st_.column_type(0); }
  std::string_view key() const { return raw_text(0); }
  // The current row belongs to the record whose key text is `key`.
  bool at(std::string_view key) const { return has_row_ && key_type() == SQLITE_TEXT && raw_text(0) == key; }

  // Column `name` of the current row as query_json reads it (the later of two of one name).
  bool cell(std::string_view name, core::JsonCell& out) const {
    for (std::size_t m = 0; m < names_.size(); ++m) {
      if (names_[m] == name) return core::read_json_cell(st_, members_[m], out);
    }
    out = core::JsonCell{core::JsonCell::Null, 0, {}};
    return true;
  }

  // The current row as an object onto `out`; false for a REAL anywhere in it.
  bool write_row(std::string& out) const {
    CanonicalWriter w(out);
    w.raw('{');
    for (std::size_t m = 0; m < members_.size(); ++m) {
      if (m) w.raw(',');
      out.append(keys_[m]);
      if (!write_sql_cell(st_, members_[m], w)) return false;
    }
    w.raw('}');
    return true;
  }

  // Whether column `name` holds a text that is not well-formed UTF-8: the row reader hands such
  // a text on sanitised, and a lookup by it finds the rows of the sanitised text.
  bool ill_formed(std::string_view name) const {
    for (std::size_t m = 0; m < names_.size(); ++m) {
      if (names_[m] == name) return st_.column_type(members_[m]) == SQLITE_TEXT && !is_valid_utf8_fast(raw_text(members_[m]));
    }
    return false;
  }

  // Passes over the rows of record `key` unread.
  core::Status skip_group(std::string_view key) {
    while (at(key)) {
      if (auto n = next(); !n) return n;
    }
    return {};
  }

  // Every row the statement gives, as a JSON array onto `out`.
  core::Status write_all(std::string& out) {
    out.push_back('[');
    bool first = true;
    while (has_row_) {
      if (!first) out.push_back(',');
      first = false;
      if (!write_row(out)) return core::fail("STORAGE_ERROR");
      if (auto n = next(); !n) return n;
    }
    out.push_back(']');
    return {};
  }

  // Every row of record `key` as a JSON array onto `out`, leaving the stream on the next record.
  core::Status write_group(std::string_view key, std::string& out) {
    out.push_back('[');
    bool first = true;
    while (at(key)) {
      if (!first) out.push_back(',');
      first = false;
      // No amount of the system is ever a floating-point value; one showing up is a fault.
      if (!write_row(out)) return core::fail("STORAGE_ERROR");
      if (auto n = next(); !n) return n;
    }
    out.push_back(']');
    return {};
  }

 private:
  std::string_view raw_text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_.get(), i))) : std::string_view();
  }

  // The members in byte order of their names, column 0 (the record key) left out; of two
  // columns with one name the later one stands, as in a row object.
  void shape() {
    const int columns = st_.column_count();
    std::vector<std::string> names;
    std::vector<int> order;
    for (int i = 1; i < columns; ++i) {
      names.push_back(st_.column_name(i));
      order.push_back(i);
    }
    std::vector<std::size_t> idx(names.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    members_.clear();
    names_.clear();
    keys_.clear();
    for (std::size_t k = 0; k < idx.size(); ++k) {
      if (k + 1 < idx.size() && names[idx[k]] == names[idx[k + 1]]) continue;
      members_.push_back(order[idx[k]]);
      names_.push_back(names[idx[k]]);
      std::string key;
      CanonicalWriter kw(key);
      kw.string_unchecked(core::sanitize_utf8(names[idx[k]]));
      key.push_back(':');
      keys_.push_back(std::move(key));
    }
  }

  core::Statement st_;
  bool has_row_ = false;
  std::vector<int> members_;
  std::vector<std::string> names_;
  std::vector<std::string> keys_;
};

std::optional<std::string> text_of(const core::JsonCell& c) {
  if (c.is_text()) return c.text;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The statements. Every stream of one pass walks the same driving rows in the same order
// (CROSS JOIN keeps the driving table outermost, so the order comes from the driving table and
// only each record's own few rows are sorted), and the records are put together by a merge.
//
// Three forms of each pass:
// - Scan: the whole database in the driving tables' rowid order, every stream a sequential walk
//   of its driving table, both document kinds at once; the facts are put in fact order at the
//   end. This is the form that runs.
// - Ordered: kind by kind, ids ascending, record by record, each record's pieces in the order a
//   record-by-record reading takes them. It gives the same facts; it runs only when the scan met
//   a failure, to name the failure that reading meets first.
// - Keyed: the ordered form over a set of ids.
// - Range: the scan over one range of the driving table's rowids (?1 to ?2), so that ranges can
//   be read side by side; together they read what the scan reads.
//
// Lines are ordered by position alone: (document_id, position) is unique, so the line id never
// decides, and the unique index walks them in that order without a sort.

enum class Form { Scan, Ordered, Keyed, Range };

const std::string kSourceId =
    "(CASE WHEN typeof(d.source_devis_id)='text' THEN d.source_devis_id "
    "WHEN typeof(d.source_invoice_id)='text' THEN d.source_invoice_id END)";

struct DocumentSql {
  std::string documents, lines, requests, source, source_lines, validation;
};

DocumentSql document_sql(Form form) {
  const bool scan = form == Form::Scan || form == Form::Range;
  const std::string filter =
      form == Form::Scan    ? " WHERE d.kind IN('invoice','credit') AND d.status='validated'"
      : form == Form::Range ? " WHERE d.kind IN('invoice','credit') AND d.status='validated' AND d.rowid BETWEEN ?1 AND ?2"
      : form == Form::Ordered
          ? " WHERE +d.kind=?1 AND +d.status='validated'"
          : " WHERE +d.kind=?1 AND +d.status='validated' AND d.id IN (SELECT value FROM json_each(?2))";
  const std::string order = scan ? " ORDER BY d.rowid" : " ORDER BY d.id";
  const std::string from = scan ? " FROM commercial_documents d NOT INDEXED" : " FROM commercial_documents d";
  return DocumentSql{
      "SELECT d.id,d.*" + from + filter + order,
      "SELECT d.id,l.*" + from + " CROSS JOIN commercial_document_lines l ON l.document_id=d.id" + filter + order +
          ",l.position",
      "SELECT d.id,r.*" + from + " CROSS JOIN financial_requests r ON r.entity_id=d.id" + filter +
          " AND r.operation='credits.save'" + order + ",r.request_id",
      "SELECT d.id,s.*" + from + " CROSS JOIN commercial_documents s ON s.id=" + kSourceId + filter + order,
      "SELECT d.id,l.*" + from + " CROSS JOIN commercial_document_lines l ON l.document_id=" + kSourceId + filter +
          order + ",l.position",
      "SELECT d.id,a.*" + from + " CROSS JOIN audit_logs a ON a.entity_id=d.id" + filter +
          " AND a.action IN('INVOICE_VALIDATED','CREDIT_VALIDATED','DOCUMENT_VALIDATED')" + order + ",a.id",
  };
}

const DocumentSql& document_statements(Form form) {
  static const DocumentSql scan = document_sql(Form::Scan);
  static const DocumentSql ordered = document_sql(Form::Ordered);
  static const DocumentSql keyed = document_sql(Form::Keyed);
  static const DocumentSql range = document_sql(Form::Range);
  return form == Form::Scan ? scan : form == Form::Ordered ? ordered : form == Form::Keyed ? keyed : range;
}

// The plain queries whose failure comes before any record's: a REAL in any driving row fails
// the whole reading of that table before a single record is looked at.
constexpr const char* kAllDocuments =
    "SELECT * FROM commercial_documents WHERE kind IN('invoice','credit') AND status='validated' ORDER BY kind,id";
constexpr const char* kAllDocumentsKeyed =
    "SELECT * FROM commercial_documents WHERE kind IN('invoice','credit') AND status='validated' "
    "AND id IN (SELECT value FROM json_each(?1)) ORDER BY kind,id";
constexpr const char* kAllPayments = "SELECT * FROM payments ORDER BY id";
constexpr const char* kAllPaymentsKeyed = "SELECT * FROM payments WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";
constexpr const char* kAllReversals = "SELECT * FROM payment_reversals ORDER BY id";
constexpr const char* kAllReversalsKeyed =
    "SELECT * FROM payment_reversals WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";

struct PaymentSql {
  std::string records, evidence, labels, requests;  // no requests for reversals
};

// `t` is the driving table, `key` the column its evidence is looked up by.
PaymentSql payment_sql(Form form, bool reversal) {
  const std::string table = reversal ? "payment_reversals" : "payments";
  const std::string key = reversal ? "v.payment_id" : "v.id";
  const bool scan = form == Form::Scan || form == Form::Range;
  const std::string from = " FROM " + table + (scan ? " v NOT INDEXED" : " v");
  const std::string filter = form == Form::Keyed   ? " WHERE v.id IN (SELECT value FROM json_each(?1))"
                             : form == Form::Range ? " WHERE v.rowid BETWEEN ?1 AND ?2"
                                                   : "";
  const std::string also = filter.empty() ? " WHERE " : " AND ";
  const std::string order = scan ? " ORDER BY v.rowid" : " ORDER BY v.id";
  PaymentSql sql{
      "SELECT v.id,v.*" + from + filter + order,
      "SELECT v.id,a.*" + from + " CROSS JOIN audit_logs a ON a.entity_id=" + key + filter + also + "a.action='" +
          (reversal ? "PAYMENT_REVERSED" : "PAYMENT_RECORDED") + "'" + order + ",a.id",
      "SELECT v.id,s.*" + from + " CROSS JOIN payment_method_snapshots s ON s.payment_id=" + key + filter + order,
      "",
  };
  if (!reversal) {
    sql.requests = "SELECT v.id,r.*" + from + " CROSS JOIN financial_requests r ON r.entity_id=" + key + filter + also +
                   "r.operation='payments.record'" + order + ",r.request_id";
  }
  return sql;
}

const PaymentSql& payment_statements(Form form, bool reversal) {
  static const PaymentSql all[2][4] = {
      {payment_sql(Form::Scan, false), payment_sql(Form::Ordered, false), payment_sql(Form::Keyed, false),
       payment_sql(Form::Range, false)},
      {payment_sql(Form::Scan, true), payment_sql(Form::Ordered, true), payment_sql(Form::Keyed, true),
       payment_sql(Form::Range, true)},
  };
  return all[reversal ? 1 : 0][static_cast<int>(form)];
}

// One record's evidence looked up by a text, for the rare record whose own id (or source or
// payment id) is not well-formed UTF-8: its rows are those of the sanitised text, as a row reader
// binding the text it read finds them. Column 0 stands where the streams keep their key.
constexpr const char* kOneLines = "SELECT NULL,* FROM commercial_document_lines WHERE document_id=?1 ORDER BY position,id";
constexpr const char* kOneDocument = "SELECT NULL,* FROM commercial_documents WHERE id=?1";
constexpr const char* kOneCreditRequests =
    "SELECT NULL,* FROM financial_requests WHERE entity_id=?1 AND operation='credits.save' ORDER BY request_id";
constexpr const char* kOneValidation =
    "SELECT NULL,* FROM audit_logs WHERE entity_id=?1 AND action IN('INVOICE_VALIDATED','CREDIT_VALIDATED',"
    "'DOCUMENT_VALIDATED') ORDER BY id";
constexpr const char* kOneRecorded = "SELECT NULL,* FROM audit_logs WHERE entity_id=?1 AND action='PAYMENT_RECORDED' ORDER BY id";
constexpr const char* kOneReversed = "SELECT NULL,* FROM audit_logs WHERE entity_id=?1 AND action='PAYMENT_REVERSED' ORDER BY id";
constexpr const char* kOneLabels = "SELECT NULL,* FROM payment_method_snapshots WHERE payment_id=?1";
constexpr const char* kOnePaymentRequests =
    "SELECT NULL,* FROM financial_requests WHERE entity_id=?1 AND operation='payments.record' ORDER BY request_id";

core::Status write_lookup(core::Connection& db, const char* sql, const std::string& key, std::string& out) {
  RowStream rows;
  if (auto s = rows.open(db, sql, {key}); !s) return s;
  return rows.write_all(out);
}

// ---------------------------------------------------------------------------------------------
// The collection itself.

struct Collector {
  core::Connection& db;
  Form form;
  const std::string* keys = nullptr;  // the json_each text of the keyed form
  std::vector<Fact>& facts;
  std::string buffer;
  std::vector<core::SqlValue> range = {};  // the rowids of the range form, first and last

  std::vector<core::SqlValue> params(std::vector<core::SqlValue> first) const {
    if (form == Form::Range) return range;
    if (keys) first.emplace_back(*keys);
    return first;
  }

  // One kind in the ordered and keyed forms; both kinds at once in the scan.
  core::Status documents(std::string_view kind) {
    const DocumentSql& sql = document_statements(form);
    const auto p = form == Form::Scan ? std::vector<core::SqlValue>{} : params({std::string(kind)});
    RowStream docs, lines, requests, source, source_lines, validation;
    if (auto s = docs.open(db, sql.documents, p); !s) return s;
    if (auto s = lines.open(db, sql.lines, p); !s) return s;
    if (auto s = requests.open(db, sql.requests, p); !s) return s;
    if (auto s = source.open(db, sql.source, p); !s) return s;
    if (auto s = source_lines.open(db, sql.source_lines, p); !s) return s;
    if (auto s = validation.open(db, sql.validation, p); !s) return s;

    core::JsonCell id, row_kind, number, validated_at, devis, invoice;
    std::string key;
    while (docs.has_row()) {
      if (!docs.cell("id", id)) return core::fail("STORAGE_ERROR");
      if (!id.is_text()) return core::fail(kInvalid);
      key.assign(docs.key());
      if (!docs.cell("kind", row_kind) || !docs.cell("number", number) || !docs.cell("validated_at", validated_at) ||
          !docs.cell("source_devis_id", devis) || !docs.cell("source_invoice_id", invoice)) {
        return core::fail("STORAGE_ERROR");
      }
      const bool has_source = devis.is_text() || invoice.is_text();
      const std::string& source_id = devis.is_text() ? devis.text : invoice.text;
      const bool looked_up = docs.ill_formed("id") || (devis.is_text() ? docs.ill_formed("source_devis_id")
                                                                        : docs.ill_formed("source_invoice_id"));

      auto piece = [&](RowStream& stream, const char* one, const std::string& lookup) -> core::Status {
        if (!looked_up) return stream.write_group(key, buffer);
        if (auto s = stream.skip_group(key); !s) return s;
        return write_lookup(db, one, lookup, buffer);
      };

      buffer.clear();
      buffer.append("{\"document\":");
      if (!docs.write_row(buffer)) return core::fail("STORAGE_ERROR");
      buffer.append(",\"lines\":");
      if (auto s = piece(lines, kOneLines, id.text); !s) return s;
      buffer.append(",\"requests\":");
      if (auto s = piece(requests, kOneCreditRequests, id.text); !s) return s;
      buffer.append(",\"source\":");
      if (has_source) {
        buffer.append("{\"document\":");
        if (auto s = piece(source, kOneDocument, source_id); !s) return s;
        buffer.append(",\"lines\":");
        if (auto s = piece(source_lines, kOneLines, source_id); !s) return s;
        buffer.push_back('}');
      } else {
        buffer.append("null");
      }
      buffer.append(",\"validation_evidence\":");
      if (auto s = piece(validation, kOneValidation, id.text); !s) return s;
      buffer.push_back('}');

      facts.push_back(Fact{row_kind.is_text() ? row_kind.text : std::string(kind), id.text, text_of(number),
                           "validated", text_of(validated_at), core::sha256_hex(buffer)});
      if (auto n = docs.next(); !n) return n;
    }
    return {};
  }

  core::Status payments(bool reversal) {
    const PaymentSql& sql = payment_statements(form, reversal);
    const auto p = params({});
    RowStream records, evidence, labels, requests;
    if (auto s = records.open(db, sql.records, p); !s) return s;
    if (auto s = evidence.open(db, sql.evidence, p); !s) return s;
    if (auto s = labels.open(db, sql.labels, p); !s) return s;
    if (!reversal) {
      if (auto s = requests.open(db, sql.requests, p); !s) return s;
    }

    core::JsonCell id, payment_id, created_at;
    std::string key;
    while (records.has_row()) {
      if (!records.cell("id", id)) return core::fail("STORAGE_ERROR");
      if (!id.is_text()) return core::fail(kInvalid);
      if (reversal) {
        if (!records.cell("payment_id", payment_id)) return core::fail("STORAGE_ERROR");
        if (!payment_id.is_text()) return core::fail(kInvalid);
      }
      if (!records.cell("created_at", created_at)) return core::fail("STORAGE_ERROR");
      key.assign(records.key());

      const bool looked_up = records.ill_formed("id") || (reversal && records.ill_formed("payment_id"));
      const std::string& lookup = reversal ? payment_id.text : id.text;
      auto piece = [&](RowStream& stream, const char* one) -> core::Status {
        if (!looked_up) return stream.write_group(key, buffer);
        if (auto s = stream.skip_group(key); !s) return s;
        return write_lookup(db, one, lookup, buffer);
      };

      buffer.clear();
      buffer.append("{\"evidence\":");
      if (auto s = piece(evidence, reversal ? kOneReversed : kOneRecorded); !s) return s;
      buffer.append(",\"labels\":");
      if (auto s = piece(labels, kOneLabels); !s) return s;
      buffer.append(",\"record\":");
      if (!records.write_row(buffer)) return core::fail("STORAGE_ERROR");
      buffer.append(",\"requests\":");
      if (!reversal) {
        if (auto s = piece(requests, kOnePaymentRequests); !s) return s;
      } else {
        buffer.append("null");
      }
      buffer.push_back('}');

      facts.push_back(Fact{reversal ? "payment_reversal" : "payment", id.text, std::nullopt,
                           reversal ? "reversed" : "recorded", text_of(created_at), core::sha256_hex(buffer)});
      if (auto n = records.next(); !n) return n;
    }
    return {};
  }
};

// A failure inside a record comes after a failure of the table's whole reading: the plain query
// is run again (only on this path) to tell which one the reader meets first.
core::Status first_failure(core::Connection& db, const char* table_sql, const std::vector<core::SqlValue>& params,
                           const core::Status& record_failure) {
  auto whole = core::for_each_json_row(db, table_sql, params, [](json&) -> core::Status { return {}; });
  if (!whole) return whole;
  return record_failure;
}

// The ordered (or keyed) reading: kind by kind, id by id, failures in the order they are met.
core::Result<std::vector<Fact>> collect_ordered(core::Connection& db, const FactKeys* keys) {
  std::vector<Fact> facts;
  std::string docs_json, payments_json, reversals_json;
  const Form form = keys ? Form::Keyed : Form::Ordered;
  if (keys) {
    docs_json = keys_json(keys->documents);
    payments_json = keys_json(keys->payments);
    reversals_json = keys_json(keys->reversals);
  }
  auto keyed = [&](const std::string& k) { return keys ? std::vector<core::SqlValue>{k} : std::vector<core::SqlValue>{}; };

  if (!keys || !keys->documents.empty()) {
    Collector c{db, form, keys ? &docs_json : nullptr, facts, {}};
    // Credit notes before invoices: the kinds' own byte order, which is fact order.
    for (std::string_view kind : {std::string_view("credit"), std::string_view("invoice")}) {
      if (auto s = c.documents(kind); !s) {
        return std::unexpected(first_failure(db, keys ? kAllDocumentsKeyed : kAllDocuments, keyed(docs_json), s).error());
      }
    }
  }
  if (!keys || !keys->payments.empty()) {
    Collector c{db, form, keys ? &payments_json : nullptr, facts, {}};
    if (auto s = c.payments(false); !s) {
      return std::unexpected(first_failure(db, keys ? kAllPaymentsKeyed : kAllPayments, keyed(payments_json), s).error());
    }
  }
  if (!keys || !keys->reversals.empty()) {
    Collector c{db, form, keys ? &reversals_json : nullptr, facts, {}};
    if (auto s = c.payments(true); !s) {
      return std::unexpected(
          first_failure(db, keys ? kAllReversalsKeyed : kAllReversals, keyed(reversals_json), s).error());
    }
  }
  // The database gives each kind in byte order of its raw ids; a sanitised id can move.
  if (!std::is_sorted(facts.begin(), facts.end(), fact_less)) std::stable_sort(facts.begin(), facts.end(), fact_less);
  return facts;
}

// The scan's facts put in fact order; the ordered reading decides when two share kind and id.
core::Result<std::vector<Fact>> in_fact_order(core::Connection& db, std::vector<Fact> facts) {
  std::sort(facts.begin(), facts.end(), fact_less);
  // Ids are primary keys, so no two facts share kind and id; should a damaged file hold two,
  // the ordered reading decides their order.
  for (std::size_t i = 1; i < facts.size(); ++i) {
    if (!fact_less(facts[i - 1], facts[i])) return collect_ordered(db, nullptr);
  }
  return facts;
}

// The whole database in one sequential pass per driving table.
core::Result<std::vector<Fact>> collect_whole(core::Connection& db) {
  std::vector<Fact> facts;
  Collector c{db, Form::Scan, nullptr, facts, {}};
  if (!c.documents({}) || !c.payments(false) || !c.payments(true)) return collect_ordered(db, nullptr);
  return in_fact_order(db, std::move(facts));
}

// The passes cut into rowid ranges of the driving tables (documents, payments, reversals), so
// that ranges can be read side by side on connections that see what the caller's sees.
std::optional<std::vector<FactPart>> plan_fact_parts(core::Connection& db, unsigned threads) {
  std::vector<FactPart> parts;
  const std::pair<const char*, unsigned> passes[] = {
      {"commercial_documents", threads},
      {"payments", std::max(1u, threads / 2)},
      {"payment_reversals", 1u},
  };
  for (int pass = 0; pass < 3; ++pass) {
    auto bounds = database::rowid_bounds(db, passes[pass].first);
    if (!bounds) return std::nullopt;
    if (!*bounds) continue;  // empty
    const core::i128 low = (*bounds)->low, high = (*bounds)->high;
    const core::i128 cuts = passes[pass].second;
    const core::i128 span = (high - low) / cuts + 1;
    for (core::i128 from = low; from <= high; from += span) {
      parts.push_back(FactPart{pass, static_cast<std::int64_t>(from),
                               static_cast<std::int64_t>(std::min(from + span - 1, high)), {}, false});
    }
  }
  return parts;
}

void read_fact_part(core::Connection& reader, FactPart& part) {
  try {
    Collector c{reader, Form::Range, nullptr, part.facts, {}, {part.first, part.last}};
    part.ok = part.pass == 0 ? bool(c.documents({})) : bool(c.payments(part.pass == 2));
  } catch (...) {
    part.ok = false;
  }
}

// The parts' facts in fact order: what the scan gives when every part read cleanly; a part that
// met any failure hands the answer to the ordered reading on the caller's connection, as the
// scan does.
core::Result<std::vector<Fact>> join_fact_parts(core::Connection& db, std::vector<FactPart>& parts) {
  std::vector<Fact> facts;
  for (FactPart& part : parts) {
    if (!part.ok) return collect_ordered(db, nullptr);
    std::move(part.facts.begin(), part.facts.end(), std::back_inserter(facts));
  }
  return in_fact_order(db, std::move(facts));
}

// The parts read on readers of their own. nullopt when the readers cannot be had: the caller
// scans alone.
std::optional<core::Result<std::vector<Fact>>> collect_side_by_side(core::Connection& db, unsigned threads,
                                                                    std::int64_t min_file_bytes) {
  if (threads < 2 || !database::side_by_side_file(db, min_file_bytes, false)) return std::nullopt;
  auto parts = plan_fact_parts(db, threads);
  if (!parts) return std::nullopt;
  auto readers = database::readers_beside(
      db, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(parts->size(), 1))), min_file_bytes);
  if (!readers) return std::nullopt;

  core::run_on_readers(*readers, parts->size(),
                       [&](core::Connection& conn, std::size_t k) { read_fact_part(conn, (*parts)[k]); });
  return join_fact_parts(db, *parts);
}

// ---------------------------------------------------------------------------------------------
// The records a change touched.

core::Status add_texts(core::Connection& db, std::string_view sql, const std::string& param, std::set<std::string>& into) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::fail(kStorage);
  if (!st->bind_all({param})) return core::fail(kStorage);
  for (;;) {
    auto row = st->step();
    if (!row) return core::fail(kStorage);
    if (!*row) return {};
    if (st->column_type(0) == SQLITE_TEXT) into.insert(st->column_text(0));
  }
}

void add_scope_texts(const database::ChangeScope& scope, std::string_view table, std::string_view column,
                     std::set<std::string>& into) {
  if (const auto* values = scope.texts(table, column)) into.insert(values->begin(), values->end());
}

// The column of the rows a change left in place, by rowid: a value too long to be a key in the
// change set is still read back from the row.
core::Status add_rowid_values(core::Connection& db, const database::ChangeScope& scope, std::string_view table,
                              const char* sql, std::set<std::string>& into) {
  const auto* rowids = scope.rowids(table);
  if (rowids == nullptr || rowids->empty()) return {};
  return add_texts(db, sql, database::json_array_text(*rowids), into);
}

}  // namespace

bool fact_less(const Fact& a, const Fact& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.id < b.id;
}

core::Result<Fact> make_fact(std::string kind, std::string id, std::optional<std::string> number, std::string state,
                             std::optional<std::string> state_time, const ordered_json& evidence) {
  std::string bytes;
  CanonicalWriter w(bytes);
  bool written = false;
  try {
    written = write_canonical(evidence, w, bytes);
  } catch (...) {
    written = false;
  }
  if (!written) return core::fail(kStorage);
  return Fact{std::move(kind), std::move(id), std::move(number), std::move(state), std::move(state_time),
              core::sha256_hex(bytes)};
}

core::Result<std::vector<Fact>> collect_financial_facts(core::Connection& db) {
  // A file of years is read in ranges side by side; a small one alone, where the readers' opening
  // would cost more than it saves.
  constexpr std::int64_t kSideBySideBytes = 16 << 20;
  if (auto facts = collect_side_by_side(db, std::thread::hardware_concurrency(), kSideBySideBytes)) return *facts;
  return collect_whole(db);
}

core::Result<std::vector<Fact>> collect_financial_facts_side_by_side(core::Connection& db, unsigned threads) {
  if (auto facts = collect_side_by_side(db, threads, 0)) return *facts;
  return core::fail("STORAGE_ERROR");
}

std::size_t FactsAhead::plan(core::Connection& db) {
  auto parts = plan_fact_parts(db, std::max(2u, std::thread::hardware_concurrency()));
  parts_ = parts ? std::move(*parts) : std::vector<FactPart>{};
  read_.reset();
  return parts_.size();
}

void FactsAhead::run(core::Connection& reader, std::size_t part) {
  if (part < parts_.size()) read_fact_part(reader, parts_[part]);
}

void FactsAhead::finish(const database::ContentMark& read) { read_ = read; }

std::optional<core::Result<std::vector<Fact>>> FactsAhead::take(core::Connection& db) {
  if (!read_) return std::nullopt;
  const database::ContentMark read = *read_;
  read_.reset();
  auto now = database::read_content_mark(db);
  if (!now || *now != read) {
    parts_.clear();
    return std::nullopt;
  }
  auto facts = join_fact_parts(db, parts_);
  parts_.clear();
  return facts;
}

core::Result<std::vector<Fact>> collect_financial_facts_of(core::Connection& db, const FactKeys& keys) {
  if (keys.empty()) return std::vector<Fact>{};
  return collect_ordered(db, &keys);
}

core::Result<FactKeys> fact_keys_touched(core::Connection& db, const database::ChangeScope& scope) {
  FactKeys keys;
  std::set<std::string> changed_documents, entities, changed_payments, reversal_payments;

  add_scope_texts(scope, "commercial_documents", "id", changed_documents);
  add_scope_texts(scope, "commercial_document_lines", "document_id", changed_documents);
  add_scope_texts(scope, "audit_logs", "entity_id", entities);
  add_scope_texts(scope, "financial_requests", "entity_id", entities);
  add_scope_texts(scope, "payments", "id", changed_payments);
  add_scope_texts(scope, "payment_method_snapshots", "payment_id", changed_payments);
  add_scope_texts(scope, "payment_reversals", "id", keys.reversals);
  add_scope_texts(scope, "payment_reversals", "payment_id", reversal_payments);

  struct ByRowid {
    const char* table;
    const char* sql;
    std::set<std::string>& into;
  };
  const ByRowid by_rowid[] = {
      {"commercial_documents", "SELECT id FROM commercial_documents WHERE rowid IN (SELECT value FROM json_each(?1))",
       changed_documents},
      {"commercial_document_lines",
       "SELECT document_id FROM commercial_document_lines WHERE rowid IN (SELECT value FROM json_each(?1))",
       changed_documents},
      {"audit_logs", "SELECT entity_id FROM audit_logs WHERE rowid IN (SELECT value FROM json_each(?1))", entities},
      {"financial_requests", "SELECT entity_id FROM financial_requests WHERE rowid IN (SELECT value FROM json_each(?1))",
       entities},
      {"payments", "SELECT id FROM payments WHERE rowid IN (SELECT value FROM json_each(?1))", changed_payments},
      {"payment_method_snapshots",
       "SELECT payment_id FROM payment_method_snapshots WHERE rowid IN (SELECT value FROM json_each(?1))",
       changed_payments},
      {"payment_reversals", "SELECT id FROM payment_reversals WHERE rowid IN (SELECT value FROM json_each(?1))",
       keys.reversals},
      {"payment_reversals", "SELECT payment_id FROM payment_reversals WHERE rowid IN (SELECT value FROM json_each(?1))",
       reversal_payments},
  };
  for (const auto& r : by_rowid) {
    if (auto s = add_rowid_values(db, scope, r.table, r.sql, r.into); !s) return std::unexpected(s.error());
  }

  // A document's evidence holds its source's row and lines: the documents made from a changed
  // one change with it.
  keys.documents = changed_documents;
  if (!changed_documents.empty()) {
    if (auto s = add_texts(db,
                           "SELECT id FROM commercial_documents WHERE source_devis_id IN (SELECT value FROM json_each(?1)) "
                           "UNION SELECT id FROM commercial_documents WHERE source_invoice_id IN "
                           "(SELECT value FROM json_each(?1))",
                           keys_json(changed_documents), keys.documents);
        !s) {
      return std::unexpected(s.error());
    }
  }
  // Audit and request rows name their record by entity_id alone: a document, a payment, or the
  // payment whose reversals read them.
  keys.payments = changed_payments;
  if (!entities.empty()) {
    const std::string e = keys_json(entities);
    if (auto s = add_texts(db, "SELECT id FROM commercial_documents WHERE id IN (SELECT value FROM json_each(?1))", e,
                           keys.documents);
        !s) {
      return std::unexpected(s.error());
    }
    if (auto s = add_texts(db, "SELECT id FROM payments WHERE id IN (SELECT value FROM json_each(?1))", e, keys.payments);
        !s) {
      return std::unexpected(s.error());
    }
    reversal_payments.insert(entities.begin(), entities.end());
  }
  // A reversal's labels and evidence are its payment's: a changed snapshot reaches it too.
  reversal_payments.insert(changed_payments.begin(), changed_payments.end());
  if (!reversal_payments.empty()) {
    if (auto s = add_texts(db, "SELECT id FROM payment_reversals WHERE payment_id IN (SELECT value FROM json_each(?1))",
                           keys_json(reversal_payments), keys.reversals);
        !s) {
      return std::unexpected(s.error());
    }
  }
  return keys;
}

core::Result<std::vector<Fact>> collect_ledger_facts(const std::vector<ChainEntry>& entries) {
  std::map<std::pair<std::string, std::string>, const Fact*> seen;
  for (const auto& entry : entries) {
    if (entry.event.stage != kStageFinancialCompleted) continue;
    for (const auto& fact : entry.event.financial) {
      if (!seen.emplace(std::make_pair(fact.kind, fact.id), &fact).second) return core::fail("RECOVERY_CHAIN_INVALID");
    }
  }
  std::vector<Fact> facts;
  facts.reserve(seen.size());
  for (const auto& [key, fact] : seen) facts.push_back(*fact);
  return facts;
}

core::Status check_financial_history(core::Connection& db, const std::vector<Fact>& ledger_facts) {
  auto database_facts = collect_financial_facts(db);
  if (!database_facts) return std::unexpected(database_facts.error());
  const auto& mine = *database_facts;
  if (mine.size() == ledger_facts.size() && std::equal(mine.begin(), mine.end(), ledger_facts.begin(), facts_equal)) {
    return {};
  }
  // Is some database record absent from the ledger? Both lists in fact order: one merge.
  std::vector<const Fact*> ledger;
  ledger.reserve(ledger_facts.size());
  for (const auto& f : ledger_facts) ledger.push_back(&f);
  auto less = [](const Fact* a, const Fact* b) { return fact_less(*a, *b); };
  if (!std::is_sorted(ledger.begin(), ledger.end(), less)) std::sort(ledger.begin(), ledger.end(), less);
  std::size_t j = 0;
  for (const auto& f : mine) {
    while (j < ledger.size() && fact_less(*ledger[j], f)) ++j;
    if (j == ledger.size() || fact_less(f, *ledger[j])) return core::fail("RECOVERY_FINANCIAL_HISTORY_UNRECONCILED");
  }
  return core::fail("RECOVERY_FINANCIAL_HISTORY_CONFLICT");
}

core::Status check_restore_facts(core::Connection& live, core::Connection& staged) {
  auto a = collect_financial_facts(live);
  if (!a) return std::unexpected(a.error());
  auto b = collect_financial_facts(staged);
  if (!b) return std::unexpected(b.error());
  if (a->size() != b->size() || !std::equal(a->begin(), a->end(), b->begin(), facts_equal)) {
    return core::fail("RESTORE_FINANCIAL_HISTORY_CONFLICT");
  }
  return {};
}

}  // namespace quillance::recovery
