// The whole-business passes. Each reads a table or an index once in its own order and keeps its
// sums in memory: the documents in scope by identifier, then their lines, payments and credit
// notes, each row finding its document by the identifier it carries. Lines and payments come in
// their document's order, so a document is looked up once for all its rows.
//
// The sums follow SQLite's: a per-invoice or per-group total beyond 64 bits is a storage failure,
// as sum()'s overflow is; the figures are added in 128 bits, so only the final value is checked.
#include "reports/whole.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/int128.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "reports/kinds.hpp"
#include "reports/values.hpp"

namespace quillance::reports {

namespace {

using core::i128;

std::string_view text_of(const core::Statement& st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
  return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
}

// Steps SQL to its end, handing each row to `row`; a failure of either stops it.
template <class Row>
core::Status each_row(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params, Row&& row) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto bound = st->bind_all(params); !bound) return std::unexpected(core::map_storage_error(bound.error()));
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return {};
    if (auto r = row(*st); !r) return r;
  }
}

bool fits(i128 v) { return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max(); }

core::Result<std::int64_t> narrowed(i128 v) {
  if (!fits(v)) return std::unexpected(core::storage_error());
  return static_cast<std::int64_t>(v);
}

// Adds v to a running sum as sum() does; false once it left 64 bits.
bool add_to(std::int64_t& sum, std::int64_t v) { return !__builtin_add_overflow(sum, v, &sum); }

bool any_status(const WholeScope& scope) { return scope.status.empty() || scope.status == "all"; }

// Documents by identifier, found once per run of rows that carry the same identifier: lines and
// payments come in their document's order.
template <class T>
class ById {
 public:
  std::vector<T> items;

  T& add(std::string_view id) {
    index_.emplace(std::string(id), items.size());
    return items.emplace_back();
  }
  // The document of a row's identifier, null when it is not in scope.
  T* find(std::string_view id) {
    if (!looked_up_ || id != last_id_) {
      last_id_.assign(id);
      looked_up_ = true;
      auto it = index_.find(last_id_);
      last_ = it == index_.end() ? nullptr : &items[it->second];
    }
    return last_;
  }
  // Before each stream of rows, once every document is added.
  void rewind() { looked_up_ = false; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::string last_id_;
  bool looked_up_ = false;
  T* last_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Invoices: their sums as invoice_financials gives them.

struct Invoice {
  bool validated = false;
  bool has_lines = false;
  bool rate_hit = false;
  bool overflow = false;  // a sum of its own beyond 64 bits: a failure once it is in scope
  std::int64_t n = 0, x = 0, paid = 0, cr = 0;
  std::string due_date;
  bool has_due = false;  // a due date stored as text
  std::size_t named = 0;  // its place in the clients read beside it, for the clients' report
};

// What the clients' report reads of an invoice besides its sums.
struct InvoiceClient {
  std::string client_id;
};

// The invoice_financials amounts of one invoice, and its net and tax.
struct Amounts {
  std::int64_t total = 0, credited = 0, paid = 0, balance = 0, net = 0, tax = 0;
};

core::Result<Amounts> amounts_of(const Invoice& inv) {
  if (inv.overflow) return std::unexpected(core::storage_error());
  Amounts a;
  if (!inv.has_lines) return a;  // no total of its own: all 0, nothing paid or credited counts
  auto t = narrowed(static_cast<i128>(inv.n) + inv.x);
  if (!t) return core::pass(t);
  a.total = *t;
  a.net = inv.n;
  a.tax = inv.x;
  if (inv.validated) {
    a.credited = inv.cr;
    a.paid = inv.paid;
    auto balance = narrowed(static_cast<i128>(*t) - inv.paid - inv.cr);
    if (!balance) return core::pass(balance);
    a.balance = *balance;
  } else {
    a.balance = *t;
  }
  return a;
}

// Which invoices a pass reads and what it needs of each.
struct InvoiceScope {
  WholeScope filters;
  bool validated_only = false;
  // Where given, each invoice's client is read into it.
  std::vector<InvoiceClient>* clients = nullptr;
};

constexpr std::string_view kInvoicesAll =
    "SELECT d.id,d.status,d.due_date FROM commercial_documents d WHERE d.kind='invoice'";
constexpr std::string_view kInvoicesValidated =
    "SELECT d.id,d.status,d.due_date FROM commercial_documents d WHERE d.kind='invoice' AND d.status='validated'";
constexpr std::string_view kInvoicesWithClient =
    "SELECT d.id,d.status,d.due_date,d.client_id FROM commercial_documents d WHERE d.kind='invoice' AND d.status='validated'";
// Each document's line sums, summed in the order of the covering index of the amounts, and whether
// one of its lines has the rate ?1. A document's lines never sum beyond what its own total may
// hold, so summing every document's alike fails no statement that would have answered.
constexpr std::string_view kDocumentSums =
    "SELECT l.document_id,sum(l.net_cents),sum(l.tax_cents),max(l.tax_bp=?1) FROM commercial_document_lines l "
    "GROUP BY l.document_id";
// Every line in its document's order, from the covering index of the amounts.
constexpr std::string_view kLineAmounts =
    "SELECT l.document_id,l.tax_bp,l.net_cents,l.tax_cents,l.total_cents FROM commercial_document_lines l ORDER BY "
    "l.document_id";
constexpr std::string_view kActivePayments =
    "SELECT p.invoice_id,p.amount_cents FROM payments p WHERE NOT EXISTS(SELECT 1 FROM payment_reversals v WHERE "
    "v.payment_id=p.id) ORDER BY p.invoice_id";
constexpr std::string_view kCreditedLines =
    "SELECT c.source_invoice_id,cl.total_cents FROM commercial_documents c JOIN commercial_document_lines cl ON "
    "cl.document_id=c.id WHERE c.source_invoice_id IS NOT NULL AND c.kind='credit' AND c.status='validated'";

// The invoices in scope with their sums; an invoice is in scope when its stored status passes the
// status filter and, with a rate, when one of its lines has that rate.
core::Result<std::vector<Invoice>> invoices_in_scope(core::Connection& db, const InvoiceScope& scope) {
  ById<Invoice> invoices;
  const bool any = any_status(scope.filters);
  const std::string_view sql =
      scope.clients != nullptr ? kInvoicesWithClient : (scope.validated_only ? kInvoicesValidated : kInvoicesAll);
  auto read = each_row(db, sql, {}, [&](const core::Statement& st) -> core::Status {
    const std::string_view status = text_of(st, 1);
    if (st.column_type(1) != SQLITE_TEXT) return std::unexpected(core::storage_error());
    if (!any && status != scope.filters.status) return {};
    if (scope.validated_only && status != "validated") return {};
    Invoice& inv = invoices.add(text_of(st, 0));
    inv.validated = status == "validated";
    // Only a text compares below today's text: a null or a blob is never overdue.
    if (st.column_type(2) == SQLITE_TEXT) {
      inv.has_due = true;
      inv.due_date = std::string(text_of(st, 2));
    }
    if (scope.clients != nullptr) {
      inv.named = scope.clients->size();
      scope.clients->push_back({std::string(text_of(st, 3))});
    }
    return {};
  });
  if (!read) return core::pass(read);
  invoices.rewind();

  auto lines = each_row(db, kDocumentSums, {scope.filters.tax_bp}, [&](const core::Statement& st) -> core::Status {
    Invoice* inv = invoices.find(text_of(st, 0));
    if (inv == nullptr) return {};
    inv->has_lines = true;
    inv->n = st.column_int64(1);
    inv->x = st.column_int64(2);
    inv->rate_hit = st.column_int64(3) != 0;
    return {};
  });
  if (!lines) return core::pass(lines);

  invoices.rewind();
  auto payments = each_row(db, kActivePayments, {}, [&](const core::Statement& st) -> core::Status {
    Invoice* inv = invoices.find(text_of(st, 0));
    if (inv != nullptr && !add_to(inv->paid, st.column_int64(1))) inv->overflow = true;
    return {};
  });
  if (!payments) return core::pass(payments);

  invoices.rewind();
  auto credited = each_row(db, kCreditedLines, {}, [&](const core::Statement& st) -> core::Status {
    Invoice* inv = invoices.find(text_of(st, 0));
    if (inv != nullptr && !add_to(inv->cr, st.column_int64(1))) inv->overflow = true;
    return {};
  });
  if (!credited) return core::pass(credited);

  auto& all = invoices.items;
  if (scope.filters.tax_bp != -1) {
    all.erase(std::remove_if(all.begin(), all.end(), [](const Invoice& inv) { return !inv.rate_hit; }), all.end());
  }
  return std::move(all);
}

// The count and sums of the invoices of one list's condition.
struct ListCondition {
  std::string_view kind;
  bool validated_only;
  bool balance_due;
  bool nothing_paid;
};
constexpr std::array<ListCondition, 3> kLists = {{
    {"invoices", false, false, false},
    {"outstanding", true, true, false},
    {"unpaid", true, true, true},
}};

const ListCondition* list_condition(std::string_view kind) {
  for (const auto& c : kLists) {
    if (c.kind == kind) return &c;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The clients' report: one row per client of validated invoices, summed here. Which of its
// invoices' names a client shows, and so its place in the list, is what the report's own reading
// of the invoices gives, as SQLite keeps the last row's value for a column neither grouped nor
// summed: that list comes from the same reading without the sums.

core::Result<json> client_rows(core::Connection& db, const WholeScope& filters) {
  std::vector<InvoiceClient> clients;
  auto invoices = invoices_in_scope(db, {filters, true, &clients});
  if (!invoices) return core::pass(invoices);
  struct Group {
    std::int64_t count = 0;
    std::array<i128, 6> sums{};
  };
  std::unordered_map<std::string, Group> groups;
  for (const Invoice& inv : *invoices) {
    auto a = amounts_of(inv);
    if (!a) return core::pass(a);
    Group& g = groups[clients[inv.named].client_id];
    ++g.count;
    const std::array<std::int64_t, 6> v = {a->net, a->tax, a->total, a->credited, a->paid, a->balance};
    for (std::size_t i = 0; i < v.size(); ++i) g.sums[i] += v[i];
  }
  auto named = core::query_json(db, client_names_sql(),
                                {std::string(), std::string(), std::string(), filters.status, filters.tax_bp});
  if (!named) return core::pass(named);
  // Both readings see the same invoices: a client in one only is a fault.
  if (named->size() != groups.size()) return std::unexpected(core::storage_error());
  static constexpr std::array<const char*, 6> kSums = {"net_cents",      "tax_cents",  "total_cents",
                                                       "credited_cents", "paid_cents", "balance_cents"};
  for (json& row : *named) {
    const json& id = row["client_id"];
    auto it = id.is_string() ? groups.find(id.get<std::string>()) : groups.end();
    if (it == groups.end()) return std::unexpected(core::storage_error());
    row["invoice_count"] = it->second.count;
    for (std::size_t i = 0; i < kSums.size(); ++i) {
      auto s = narrowed(it->second.sums[i]);
      if (!s) return core::pass(s);
      row[kSums[i]] = integer_json(*s);
    }
  }
  return std::move(*named);
}

// ---------------------------------------------------------------------------------------------
// The line kinds: the lines of validated invoices and credit notes, a credit note's negative.

// The validated invoices and credit notes, each marked a credit note or not; none where the
// status filter names another status.
struct Counted {
  bool credit = false;
};

core::Result<ById<Counted>> counted_documents(core::Connection& db, const WholeScope& filters) {
  ById<Counted> docs;
  if (!any_status(filters) && filters.status != "validated") return docs;
  auto read = each_row(db,
                       "SELECT d.id,d.kind FROM commercial_documents d WHERE d.kind IN('invoice','credit') AND "
                       "d.status='validated'", {},
                       [&](const core::Statement& st) -> core::Status {
                         docs.add(text_of(st, 0)).credit = text_of(st, 1) == "credit";
                         return {};
                       });
  if (!read) return core::pass(read);
  docs.rewind();
  return docs;
}

// Sums of a group, invoiced minus credited: quantity, net, tax, total, and the credit notes'
// total on its own.
struct LineSums {
  std::array<i128, 5> v{};
  void add(bool credit, std::int64_t quantity, std::int64_t net, std::int64_t tax, std::int64_t total) {
    const int sign = credit ? -1 : 1;
    v[0] += sign * static_cast<i128>(quantity);
    v[1] += sign * static_cast<i128>(net);
    v[2] += sign * static_cast<i128>(tax);
    v[3] += sign * static_cast<i128>(total);
    if (credit) v[4] += total;
  }
};

core::Result<json> put_sums(json row, const LineSums& s, std::initializer_list<std::pair<const char*, int>> keys) {
  for (const auto& [key, at] : keys) {
    auto v = narrowed(s.v[static_cast<std::size_t>(at)]);
    if (!v) return core::pass(v);
    row[key] = integer_json(*v);
  }
  return row;
}

// vat: one row per rate, highest first.
core::Result<json> vat_rows(core::Connection& db, const WholeScope& filters) {
  auto docs = counted_documents(db, filters);
  if (!docs) return core::pass(docs);
  std::map<std::int64_t, LineSums> groups;
  auto lines = each_row(db, kLineAmounts, {}, [&](const core::Statement& st) -> core::Status {
    const Counted* doc = docs->find(text_of(st, 0));
    if (doc == nullptr) return {};
    const std::int64_t rate = st.column_int64(1);
    if (filters.tax_bp != -1 && rate != filters.tax_bp) return {};
    groups[rate].add(doc->credit, 0, st.column_int64(2), st.column_int64(3), st.column_int64(4));
    return {};
  });
  if (!lines) return core::pass(lines);
  json rows = json::array();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    auto row = put_sums({{"tax_bp", it->first}}, it->second,
                        {{"net_cents", 1}, {"tax_cents", 2}, {"total_cents", 3}, {"credited_cents", 4}});
    if (!row) return core::pass(row);
    rows.push_back(std::move(*row));
  }
  return rows;
}

// products: one row per item, description and unit, by description, unit and item.
core::Result<json> product_rows(core::Connection& db, const WholeScope& filters) {
  auto docs = counted_documents(db, filters);
  if (!docs) return core::pass(docs);
  struct Group {
    bool has_item = false;
    std::string item, description, unit;  // their stored bytes, for the order
    core::JsonCell item_cell, description_cell, unit_cell;
    LineSums sums;
  };
  std::unordered_map<std::string, std::size_t> index;
  std::vector<Group> groups;
  std::string key;
  auto lines = each_row(
      db,
      "SELECT l.document_id,l.item_id,l.description,l.unit,l.quantity_milli,l.net_cents,l.tax_cents,l.total_cents,"
      "l.tax_bp FROM commercial_document_lines l", {},
      [&](const core::Statement& st) -> core::Status {
        const Counted* doc = docs->find(text_of(st, 0));
        if (doc == nullptr) return {};
        if (filters.tax_bp != -1 && st.column_int64(8) != filters.tax_bp) return {};
        const bool has_item = st.column_type(1) != SQLITE_NULL;
        const std::string_view item = text_of(st, 1), description = text_of(st, 2), unit = text_of(st, 3);
        key.clear();
        key += has_item ? '1' : '0';
        for (std::string_view part : {item, description, unit}) {
          key += std::to_string(part.size());
          key += ':';
          key += part;
        }
        auto [it, added] = index.try_emplace(key, groups.size());
        if (added) {
          Group& g = groups.emplace_back();
          g.has_item = has_item;
          g.item = std::string(item);
          g.description = std::string(description);
          g.unit = std::string(unit);
          if (!core::read_json_cell(st, 1, g.item_cell) || !core::read_json_cell(st, 2, g.description_cell) ||
              !core::read_json_cell(st, 3, g.unit_cell)) {
            return std::unexpected(core::storage_error());
          }
        }
        groups[it->second].sums.add(doc->credit, st.column_int64(4), st.column_int64(5), st.column_int64(6),
                                     st.column_int64(7));
        return {};
      });
  if (!lines) return core::pass(lines);

  std::unordered_map<std::string, core::JsonCell> references;
  auto catalog = each_row(db, "SELECT c.id,c.reference FROM catalog_items c", {}, [&](const core::Statement& st) -> core::Status {
    core::JsonCell cell;
    if (!core::read_json_cell(st, 1, cell)) return std::unexpected(core::storage_error());
    references.emplace(std::string(text_of(st, 0)), std::move(cell));
    return {};
  });
  if (!catalog) return core::pass(catalog);

  std::vector<const Group*> order;
  order.reserve(groups.size());
  for (const Group& g : groups) order.push_back(&g);
  // Lines without an item order as the item '' (the row's item_id), before any item.
  std::stable_sort(order.begin(), order.end(), [](const Group* a, const Group* b) {
    return std::tie(a->description, a->unit, a->item) < std::tie(b->description, b->unit, b->item);
  });
  json rows = json::array();
  for (const Group* g : order) {
    json reference = "";
    if (g->has_item) {
      auto it = references.find(g->item);
      if (it != references.end() && !it->second.is_null()) reference = it->second.to_json();
    }
    json item = g->has_item && !g->item_cell.is_null() ? g->item_cell.to_json() : json("");
    auto row = put_sums({{"item_id", std::move(item)},
                         {"reference", std::move(reference)},
                         {"description", g->description_cell.to_json()},
                         {"unit", g->unit_cell.to_json()}},
                        g->sums, {{"quantity_milli", 0}, {"net_cents", 1}, {"tax_cents", 2}, {"total_cents", 3}});
    if (!row) return core::pass(row);
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

// The turnover is left to its statement: with two groups it sorts nothing, and its seeks into the
// lines' index cost less than reading every line of the business here.
bool has_whole_rows(std::string_view kind) { return kind == "vat" || kind == "products" || kind == "clients"; }

bool has_whole_totals(std::string_view kind) { return list_condition(kind) != nullptr; }

core::Result<json> whole_rows(core::Connection& db, std::string_view kind, const WholeScope& scope) {
  if (kind == "clients") return client_rows(db, scope);
  if (kind == "products") return product_rows(db, scope);
  if (kind == "vat") return vat_rows(db, scope);
  return std::unexpected(core::storage_error());
}

core::Result<json> whole_invoice_totals(core::Connection& db, std::string_view kind, const WholeScope& scope) {
  const ListCondition* c = list_condition(kind);
  if (c == nullptr) return std::unexpected(core::storage_error());
  auto invoices = invoices_in_scope(db, {scope, c->validated_only});
  if (!invoices) return core::pass(invoices);
  std::int64_t count = 0;
  std::array<i128, 6> sums{};
  for (const Invoice& inv : *invoices) {
    auto a = amounts_of(inv);
    if (!a) return core::pass(a);
    if (c->validated_only && !inv.validated) continue;
    if (c->balance_due && a->balance <= 0) continue;
    if (c->nothing_paid && a->paid != 0) continue;
    ++count;
    const std::array<std::int64_t, 6> v = {a->net, a->tax, a->total, a->credited, a->paid, a->balance};
    for (std::size_t i = 0; i < v.size(); ++i) sums[i] += v[i];
  }
  json out = {{"n", count}};
  static constexpr std::array<const char*, 6> kSums = {"net_cents",      "tax_cents",  "total_cents",
                                                       "credited_cents", "paid_cents", "balance_cents"};
  for (std::size_t i = 0; i < kSums.size(); ++i) {
    auto s = narrowed(sums[i]);
    if (!s) return core::pass(s);
    out[kSums[i]] = integer_json(*s);
  }
  return out;
}

core::Result<json> whole_dashboard_figures(core::Connection& db, std::string_view today) {
  auto invoices = invoices_in_scope(db, {{}, true});
  if (!invoices) return core::pass(invoices);
  i128 invoiced = 0, credited = 0, collected = 0, outstanding = 0;
  std::int64_t overdue = 0;
  for (const Invoice& inv : *invoices) {
    auto a = amounts_of(inv);
    if (!a) return core::pass(a);
    invoiced += a->total;
    credited += a->credited;
    collected += a->paid;
    outstanding += a->balance;
    if (a->balance > 0 && inv.has_due && inv.due_date < today) ++overdue;
  }
  json out = {{"overdue_count", overdue}};
  for (const auto& [key, v] : {std::pair{"invoiced_cents", invoiced}, std::pair{"credited_cents", credited},
                               std::pair{"collected_cents", collected}, std::pair{"outstanding_cents", outstanding}}) {
    auto s = narrowed(v);
    if (!s) return core::pass(s);
    out[key] = integer_json(*s);
  }
  return out;
}

}  // namespace quillance::reports
