// How financial facts are read from the rows. Each fact hashes the canonical JSON of every row
// that makes up its record (a document with its lines, requests, source and validation record;
// a payment or reversal with its audit record and labels). Reading those pieces with a lookup per
// record and a JSON object per row was the cost; instead, each piece is one ordered statement
// over all records, streamed beside the others and merged by record, each row written straight
// into the evidence text.
#include "recovery/fact_reading.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/row_reader.hpp"
#include "core/utf8.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/fact_statements.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {


// ---------------------------------------------------------------------------------------------
// Rows streamed from one ordered statement whose first column names the record the row belongs
// to and whose other columns are the row itself: core::RowStream, with each row written as the
// canonical JSON of the object query_json would give (members in byte order of their names,
// column 0 left out; of two columns with one name the later one stands, as in a row object).
class RowStream {
 public:
  core::Status open(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params) {
    if (auto s = rows_.open(db, sql, params); !s) return s;
    shape();
    return {};
  }
  core::Status next() { return rows_.next(); }
  bool has_row() const { return rows_.has_row(); }
  std::string_view key() const { return rows_.text(0); }
  bool at(std::string_view key) const { return rows_.at(key); }
  core::Status skip_group(std::string_view key) { return rows_.skip_group(key); }

  // Column `name` of the current row as query_json reads it (the later of two of one name).
  bool cell(std::string_view name, core::JsonCell& out) const {
    for (std::size_t m = 0; m < names_.size(); ++m) {
      if (names_[m] == name) return core::read_json_cell(rows_.statement(), members_[m], out);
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
      if (!write_sql_cell(rows_.statement(), members_[m], w)) return false;
    }
    w.raw('}');
    return true;
  }

  // Whether column `name` holds a text that is not well-formed UTF-8: the row reader hands such
  // a text on sanitised, and a lookup by it finds the rows of the sanitised text.
  bool ill_formed(std::string_view name) const {
    for (std::size_t m = 0; m < names_.size(); ++m) {
      if (names_[m] == name) return rows_.type(members_[m]) == SQLITE_TEXT && !is_valid_utf8_fast(rows_.text(members_[m]));
    }
    return false;
  }

  // Every row the statement gives, as a JSON array onto `out`.
  core::Status write_all(std::string& out) {
    out.push_back('[');
    bool first = true;
    while (rows_.has_row()) {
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
  void shape() {
    const int columns = rows_.columns();
    std::vector<std::string> names;
    std::vector<int> order;
    for (int i = 1; i < columns; ++i) {
      names.push_back(rows_.statement().column_name(i));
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

  core::RowStream rows_;
  std::vector<int> members_;
  std::vector<std::string> names_;
  std::vector<std::string> keys_;
};

std::optional<std::string> text_of(const core::JsonCell& c) {
  if (c.is_text()) return c.text;
  return std::nullopt;
}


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

}  // namespace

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
  return sorted_in_fact_order(db, std::move(facts));
}

core::Result<std::vector<Fact>> sorted_in_fact_order(core::Connection& db, std::vector<Fact> facts) {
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

void read_fact_part(core::Connection& reader, FactPart& part) {
  try {
    Collector c{reader, Form::Range, nullptr, part.facts, {}, {part.first, part.last}};
    part.ok = part.pass == 0 ? bool(c.documents({})) : bool(c.payments(part.pass == 2));
    if (part.ok) std::sort(part.facts.begin(), part.facts.end(), fact_less);
  } catch (...) {
    part.ok = false;
  }
}


}  // namespace quillance::recovery
