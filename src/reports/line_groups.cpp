// The line kinds over the whole business: the lines of validated invoices and credit notes, a
// credit note's negative, summed by product and rate (products, and vat from the same sums when
// they are kept between requests), or by rate alone when vat is read afresh.
#include <algorithm>
#include <thread>
#include <tuple>

#include "core/parallel.hpp"
#include "database/database.hpp"
#include "reports/values.hpp"
#include "reports/whole.hpp"
#include "reports/whole_rows.hpp"

namespace quillance::reports {

using core::i128;

void LineSums::add(bool credit, std::int64_t quantity, std::int64_t net, std::int64_t tax, std::int64_t total) {
  const int sign = credit ? -1 : 1;
  v[0] += sign * static_cast<i128>(quantity);
  v[1] += sign * static_cast<i128>(net);
  v[2] += sign * static_cast<i128>(tax);
  v[3] += sign * static_cast<i128>(total);
  if (credit) {
    v[4] += total;
    v[5] += net;
    v[6] += tax;
    ++credit_lines;
  } else {
    ++invoice_lines;
  }
}

void LineSums::add(const LineSums& other) {
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += other.v[i];
  invoice_lines += other.invoice_lines;
  credit_lines += other.credit_lines;
}

namespace {

constexpr std::string_view kCountedDocuments =
    "SELECT d.id,d.kind FROM commercial_documents d WHERE d.kind IN('invoice','credit') AND d.status='validated'";
constexpr std::string_view kOneCounted =
    "SELECT d.id,d.kind FROM commercial_documents d WHERE d.id=?1 AND d.kind IN('invoice','credit') AND "
    "d.status='validated'";
constexpr std::string_view kAllLines =
    "SELECT l.document_id,l.item_id,l.description,l.unit,l.quantity_milli,l.net_cents,l.tax_cents,l.total_cents,"
    "l.tax_bp FROM commercial_document_lines l";
constexpr std::string_view kOneDocumentLines =
    "SELECT l.document_id,l.item_id,l.description,l.unit,l.quantity_milli,l.net_cents,l.tax_cents,l.total_cents,"
    "l.tax_bp FROM commercial_document_lines l WHERE l.document_id=?1";
// Every line in its document's order, from the covering index of the amounts.
constexpr std::string_view kLineAmounts =
    "SELECT l.document_id,l.tax_bp,l.net_cents,l.tax_cents,l.total_cents FROM commercial_document_lines l ORDER BY "
    "l.document_id";

// The validated invoices and credit notes of a reading, each marked a credit note or not.
core::Result<std::unordered_map<std::string, bool>> counted_documents(core::Connection& db, std::string_view sql,
                                                                      const std::vector<core::SqlValue>& params) {
  std::unordered_map<std::string, bool> docs;
  auto read = each_row(db, sql, params, [&](const core::Statement& st) -> core::Status {
    docs.emplace(std::string(text_of(st, 0)), text_of(st, 1) == "credit");
    return {};
  });
  if (!read) return core::pass(read);
  return docs;
}

// Adds the lines of `sql` whose document is in `docs` to the groups.
core::Status add_lines(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params,
                       const std::unordered_map<std::string, bool>& docs, LineGroups& out) {
  std::string key, last_id;
  const bool* last = nullptr;
  bool looked_up = false;
  return each_row(db, sql, params, [&](const core::Statement& st) -> core::Status {
    const std::string_view id = text_of(st, 0);
    if (!looked_up || id != last_id) {
      last_id.assign(id);
      looked_up = true;
      auto it = docs.find(last_id);
      last = it == docs.end() ? nullptr : &it->second;
    }
    if (last == nullptr) return {};
    const bool has_item = st.column_type(1) != SQLITE_NULL;
    const std::string_view item = text_of(st, 1), description = text_of(st, 2), unit = text_of(st, 3);
    key.clear();
    key += has_item ? '1' : '0';
    // Each part after its length, so that no two groups share a key.
    for (std::string_view part : {item, description, unit}) {
      const std::size_t size = part.size();
      key.append(reinterpret_cast<const char*>(&size), sizeof size);
      key += part;
    }
    auto [it, added] = out.index.try_emplace(key, out.groups.size());
    if (added) {
      LineGroup& g = out.groups.emplace_back();
      g.has_item = has_item;
      g.item = std::string(item);
      g.description = std::string(description);
      g.unit = std::string(unit);
      if (!core::read_json_cell(st, 1, g.item_cell) || !core::read_json_cell(st, 2, g.description_cell) ||
          !core::read_json_cell(st, 3, g.unit_cell)) {
        return std::unexpected(core::storage_error());
      }
    }
    out.sums[{it->second, st.column_int64(8)}].add(*last, st.column_int64(4), st.column_int64(5),
                                                    st.column_int64(6), st.column_int64(7));
    return {};
  });
}

core::Result<json> put_sums(json row, const LineSums& s, std::initializer_list<std::pair<const char*, int>> keys) {
  for (const auto& [key, at] : keys) {
    auto v = narrowed(s.v[static_cast<std::size_t>(at)]);
    if (!v) return core::pass(v);
    row[key] = integer_json(*v);
  }
  return row;
}

// Only the validated documents count: a filter on another status leaves no line.
bool counts_lines(const WholeScope& scope) { return any_status(scope) || scope.status == "validated"; }

core::Result<json> vat_rows_of(const std::map<std::int64_t, LineSums>& rates) {
  json rows = json::array();
  for (auto it = rates.rbegin(); it != rates.rend(); ++it) {
    auto row = put_sums({{"tax_bp", it->first}}, it->second,
                        {{"net_cents", 1}, {"tax_cents", 2}, {"total_cents", 3}, {"credited_cents", 4}});
    if (!row) return core::pass(row);
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

namespace {

// The lines of a range of rowids, in rowid order: the table's own order, which the whole reading
// of kAllLines follows.
constexpr std::string_view kLinesBetween =
    "SELECT l.document_id,l.item_id,l.description,l.unit,l.quantity_milli,l.net_cents,l.tax_cents,l.total_cents,"
    "l.tax_bp FROM commercial_document_lines l WHERE l.rowid BETWEEN ?1 AND ?2";

// Adds the groups of a later part of the lines: a group new to `into` takes its place after the
// ones already there, as it would have when its first line was met in one reading.
void merge_groups(LineGroups& into, LineGroups& part) {
  std::vector<const std::string*> keys(part.groups.size());
  for (const auto& [key, at] : part.index) keys[at] = &key;
  std::vector<std::size_t> place(part.groups.size());
  for (std::size_t i = 0; i < part.groups.size(); ++i) {
    auto [it, added] = into.index.try_emplace(*keys[i], into.groups.size());
    if (added) into.groups.push_back(std::move(part.groups[i]));
    place[i] = it->second;
  }
  for (const auto& [at, sums] : part.sums) into.sums[{place[at.first], at.second}].add(sums);
}

// The same reading with the lines read in ranges of rowids side by side, on readers that see
// what `db` sees. nullopt when the readers cannot be had.
std::optional<core::Result<LineGroups>> read_line_groups_beside(core::Connection& db, std::int64_t beside_bytes) {
  auto readers = database::readers_beside(db, std::clamp(core::usable_cores(), 1U, 4U), beside_bytes);
  if (!readers || readers->size() < 2) return std::nullopt;
  core::Connection& first = readers->front();
  auto docs = counted_documents(first, kCountedDocuments, {});
  if (!docs) return core::Result<LineGroups>(core::pass(docs));
  auto bounds = database::rowid_bounds(first, "commercial_document_lines");
  if (!bounds) return core::Result<LineGroups>(core::pass(bounds));
  LineGroups out;
  if (*bounds) {
    // Ranges of equal width; the last ends at the highest rowid.
    const auto [low, high] = **bounds;
    const std::size_t count = readers->size();
    const i128 width = (static_cast<i128>(high) - low + 1 + static_cast<i128>(count) - 1) / static_cast<i128>(count);
    std::vector<LineGroups> parts(count);
    std::vector<core::Status> done(count);
    core::run_on_readers(readers->all(), count, [&](core::Connection& reader, std::size_t k) {
      const i128 from = low + width * static_cast<i128>(k);
      const i128 to = std::min<i128>(from + width - 1, high);
      if (from > high) return;
      try {
        done[k] = add_lines(reader, kLinesBetween, {static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)},
                            *docs, parts[k]);
      } catch (...) {
        done[k] = std::unexpected(core::storage_error());
      }
    });
    for (std::size_t k = 0; k < count; ++k) {
      if (!done[k]) return core::Result<LineGroups>(core::pass(done[k]));
      merge_groups(out, parts[k]);
    }
  }
  for (auto& [id, _] : *docs) out.documents.insert(id);
  return core::Result<LineGroups>(std::move(out));
}

}  // namespace

core::Result<LineGroups> read_line_groups(core::Connection& db, std::int64_t beside_bytes) {
  if (auto beside = read_line_groups_beside(db, beside_bytes)) return std::move(*beside);
  LineGroups out;
  auto docs = counted_documents(db, kCountedDocuments, {});
  if (!docs) return core::pass(docs);
  if (auto s = add_lines(db, kAllLines, {}, *docs, out); !s) return core::pass(s);
  for (auto& [id, _] : *docs) out.documents.insert(id);
  return out;
}

core::Status add_document_lines(core::Connection& db, LineGroups& groups, const std::string& id) {
  if (groups.documents.contains(id)) return {};
  auto docs = counted_documents(db, kOneCounted, {id});
  if (!docs) return core::pass(docs);
  if (docs->empty()) return {};
  if (auto s = add_lines(db, kOneDocumentLines, {id}, *docs, groups); !s) return s;
  groups.documents.insert(id);
  return {};
}

// products: one row per item, description and unit, by description, unit and item.
core::Result<json> product_rows(core::Connection& db, const LineGroups& groups, const WholeScope& scope) {
  json rows = json::array();
  if (!counts_lines(scope)) return rows;
  std::vector<std::optional<LineSums>> sums(groups.groups.size());
  for (const auto& [at, s] : groups.sums) {
    if (scope.tax_bp != -1 && at.second != scope.tax_bp) continue;
    auto& g = sums[at.first];
    if (!g) g.emplace();
    g->add(s);
  }
  std::unordered_map<std::string, core::JsonCell> references;
  auto catalog = each_row(db, "SELECT c.id,c.reference FROM catalog_items c", {}, [&](const core::Statement& st) -> core::Status {
    core::JsonCell cell;
    if (!core::read_json_cell(st, 1, cell)) return std::unexpected(core::storage_error());
    references.emplace(std::string(text_of(st, 0)), std::move(cell));
    return {};
  });
  if (!catalog) return core::pass(catalog);

  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if (sums[i]) order.push_back(i);
  }
  // Lines without an item order as the item '' (the row's item_id), before any item; the
  // statement groups a null item before an empty one.
  const auto& g = groups.groups;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(g[a].description, g[a].unit, g[a].item, g[a].has_item) <
           std::tie(g[b].description, g[b].unit, g[b].item, g[b].has_item);
  });
  for (std::size_t i : order) {
    const LineGroup& group = g[i];
    json reference = "";
    if (group.has_item) {
      auto it = references.find(group.item);
      if (it != references.end() && !it->second.is_null()) reference = it->second.to_json();
    }
    json item = group.has_item && !group.item_cell.is_null() ? group.item_cell.to_json() : json("");
    auto row = put_sums({{"item_id", std::move(item)},
                         {"reference", std::move(reference)},
                         {"description", group.description_cell.to_json()},
                         {"unit", group.unit_cell.to_json()}},
                        *sums[i], {{"quantity_milli", 0}, {"net_cents", 1}, {"tax_cents", 2}, {"total_cents", 3}});
    if (!row) return core::pass(row);
    rows.push_back(std::move(*row));
  }
  return rows;
}

// vat: one row per rate, highest first.
core::Result<json> vat_rows(const LineGroups& groups, const WholeScope& scope) {
  std::map<std::int64_t, LineSums> rates;
  if (counts_lines(scope)) {
    for (const auto& [at, s] : groups.sums) {
      if (scope.tax_bp != -1 && at.second != scope.tax_bp) continue;
      rates[at.second].add(s);
    }
  }
  return vat_rows_of(rates);
}

// turnover: the credit notes' row, then the invoices', each with its lines' plain sums and present
// when it has a line.
core::Result<json> turnover_rows(const LineGroups& groups, const WholeScope& scope) {
  LineSums all;
  if (counts_lines(scope)) {
    for (const auto& [at, s] : groups.sums) {
      if (scope.tax_bp == -1 || at.second == scope.tax_bp) all.add(s);
    }
  }
  // The invoiced sums are the signed ones with the credited part added back.
  LineSums invoiced, credited;
  invoiced.v[1] = all.v[1] + all.v[5];
  invoiced.v[2] = all.v[2] + all.v[6];
  invoiced.v[3] = all.v[3] + all.v[4];
  credited.v[1] = all.v[5];
  credited.v[2] = all.v[6];
  credited.v[3] = all.v[4];
  json rows = json::array();
  for (const auto& [category, sums, lines] : {std::tuple{"credit", &credited, all.credit_lines},
                                              std::tuple{"invoice", &invoiced, all.invoice_lines}}) {
    if (lines == 0) continue;
    auto row = put_sums({{"category", category}}, *sums, {{"net_cents", 1}, {"tax_cents", 2}, {"total_cents", 3}});
    if (!row) return core::pass(row);
    rows.push_back(std::move(*row));
  }
  return rows;
}

core::Result<json> fresh_vat_rows(core::Connection& db, const WholeScope& scope) {
  std::map<std::int64_t, LineSums> rates;
  if (counts_lines(scope)) {
    auto docs = counted_documents(db, kCountedDocuments, {});
    if (!docs) return core::pass(docs);
    std::string last_id;
    const bool* last = nullptr;
    bool looked_up = false;
    auto lines = each_row(db, kLineAmounts, {}, [&](const core::Statement& st) -> core::Status {
      const std::string_view id = text_of(st, 0);
      if (!looked_up || id != last_id) {
        last_id.assign(id);
        looked_up = true;
        auto it = docs->find(last_id);
        last = it == docs->end() ? nullptr : &it->second;
      }
      if (last == nullptr) return {};
      const std::int64_t rate = st.column_int64(1);
      if (scope.tax_bp != -1 && rate != scope.tax_bp) return {};
      rates[rate].add(*last, 0, st.column_int64(2), st.column_int64(3), st.column_int64(4));
      return {};
    });
    if (!lines) return core::pass(lines);
  }
  return vat_rows_of(rates);
}

}  // namespace quillance::reports
