// The whole-business passes over the invoices. Each reads a table or an index once in its own
// order and keeps its sums in memory: the invoices by identifier, then their lines, payments and
// credit notes, each row finding its invoice by the identifier it carries. Lines come in their
// document's order, so an invoice is looked up once for all its lines. On a large file the
// statements of a reading run side by side on readers of their own.
//
// The sums follow SQLite's: a per-invoice or per-group total beyond 64 bits is a storage failure,
// as sum()'s overflow is; the figures are added in 128 bits, so only the final value is checked.
#include "reports/whole.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "commercial/commercial.hpp"
#include "core/parallel.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"
#include "reports/kinds.hpp"
#include "reports/values.hpp"
#include "reports/whole_rows.hpp"

namespace quillance::reports {

using core::i128;

bool InvoiceSums::in_scope(const WholeScope& scope) const {
  if (!any_status(scope) && status != scope.status) return false;
  if (scope.tax_bp != -1 && std::find(rates.begin(), rates.end(), scope.tax_bp) == rates.end()) return false;
  return true;
}

namespace {

// The invoice_financials amounts of one invoice, and its net and tax.
struct Amounts {
  std::int64_t total = 0, credited = 0, paid = 0, balance = 0, net = 0, tax = 0;
};

core::Result<Amounts> amounts_of(const InvoiceSums& inv) {
  if (inv.overflow) return std::unexpected(core::storage_error());
  Amounts a;
  if (!inv.has_lines) return a;  // no total of its own: all 0, nothing paid or credited counts
  auto t = narrowed(static_cast<i128>(inv.n) + inv.x);
  if (!t) return core::pass(t);
  a.total = *t;
  a.net = inv.n;
  a.tax = inv.x;
  if (inv.validated()) {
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

constexpr std::string_view kAllInvoices =
    "SELECT d.id,d.status,d.due_date,d.client_id FROM commercial_documents d WHERE d.kind='invoice'";
constexpr std::string_view kOneInvoice =
    "SELECT d.id,d.status,d.due_date,d.client_id FROM commercial_documents d WHERE d.id=?1 AND d.kind='invoice'";
// Every line's rate and amounts in its document's order, from the covering index of the amounts:
// summed here, with its rate noted, in one pass.
constexpr std::string_view kAllLineSums =
    "SELECT l.document_id,l.tax_bp,l.net_cents,l.tax_cents FROM commercial_document_lines l ORDER BY l.document_id";
constexpr std::string_view kOneLineSums =
    "SELECT l.document_id,l.tax_bp,l.net_cents,l.tax_cents FROM commercial_document_lines l WHERE l.document_id=?1";
// The payments in force and the validated credit notes' lines, one amount a row: summed here as
// SQLite sums, so that an overflow fails where the statements' own sums would.
constexpr std::string_view kAllPayments =
    "SELECT p.invoice_id,p.amount_cents FROM payments p WHERE " QUILLANCE_MONEY_PAYMENT_IN_FORCE("p")
    " ORDER BY p.invoice_id";
constexpr std::string_view kOnePayments =
    "SELECT p.invoice_id,p.amount_cents FROM payments p WHERE p.invoice_id=?1 AND "
    QUILLANCE_MONEY_PAYMENT_IN_FORCE("p");
constexpr std::string_view kAllCredited =
    "SELECT c.source_invoice_id,cl.total_cents FROM " QUILLANCE_MONEY_CREDIT_LINES
    " WHERE c.source_invoice_id IS NOT NULL AND " QUILLANCE_MONEY_VALIDATED_CREDIT;
constexpr std::string_view kOneCredited =
    "SELECT c.source_invoice_id,cl.total_cents FROM " QUILLANCE_MONEY_CREDIT_LINES " WHERE c.source_invoice_id=?1 AND "
    QUILLANCE_MONEY_VALIDATED_CREDIT;

// The amounts' pass in three parts by the document's identifier, for readers side by side: each
// part is a range of the same index, in the same order, and every stored value falls in one.
constexpr std::array<std::string_view, 3> kLineSumParts = {
    "SELECT l.document_id,l.tax_bp,l.net_cents,l.tax_cents FROM commercial_document_lines l WHERE l.document_id<'6' "
    "ORDER BY l.document_id",
    "SELECT l.document_id,l.tax_bp,l.net_cents,l.tax_cents FROM commercial_document_lines l WHERE l.document_id>='6' "
    "AND l.document_id<'b' ORDER BY l.document_id",
    "SELECT l.document_id,l.tax_bp,l.net_cents,l.tax_cents FROM commercial_document_lines l WHERE l.document_id>='b' "
    "ORDER BY l.document_id"};

// The statements of one reading: of every invoice, or of one.
struct InvoiceReading {
  std::string_view invoices, lines, payments, credited;
  std::vector<core::SqlValue> params;
};

// One document's run of lines in a reading: its rates in the order met, and its sums.
struct DocumentLines {
  std::string id;
  std::vector<std::int64_t> rates;
  i128 n = 0, x = 0;
};
// A payment's or a credit note line's amount, with the invoice it names, in the reading's order.
struct NamedAmount {
  std::string id;
  std::int64_t amount = 0;
};

core::Status read_invoice_rows(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params,
                               Invoices& out) {
  return each_row(db, sql, params, [&](const core::Statement& st) -> core::Status {
    if (st.column_type(1) != SQLITE_TEXT) return std::unexpected(core::storage_error());
    InvoiceSums& inv = out[std::string(text_of(st, 0))];
    inv.status = std::string(text_of(st, 1));
    if (st.column_type(2) == SQLITE_TEXT) {
      inv.has_due = true;
      inv.due_date = std::string(text_of(st, 2));
    }
    inv.client_id = std::string(text_of(st, 3));
    return {};
  });
}

core::Status read_document_lines(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params,
                                 std::vector<DocumentLines>& out) {
  return each_row(db, sql, params, [&](const core::Statement& st) -> core::Status {
    const std::string_view id = text_of(st, 0);
    if (out.empty() || out.back().id != id) out.push_back(DocumentLines{std::string(id), {}, 0, 0});
    DocumentLines& d = out.back();
    const std::int64_t rate = st.column_int64(1);
    if (std::find(d.rates.begin(), d.rates.end(), rate) == d.rates.end()) d.rates.push_back(rate);
    d.n += st.column_int64(2);
    d.x += st.column_int64(3);
    return {};
  });
}

core::Status read_named_amounts(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params,
                                std::vector<NamedAmount>& out) {
  return each_row(db, sql, params, [&](const core::Statement& st) -> core::Status {
    out.push_back(NamedAmount{std::string(text_of(st, 0)), st.column_int64(1)});
    return {};
  });
}

// Adds the lines, payments and credit notes read to the invoices they name, in the order read.
void add_sums(Invoices& out, const std::vector<const std::vector<DocumentLines>*>& lines,
              const std::vector<NamedAmount>& payments, const std::vector<NamedAmount>& credited) {
  struct Net {
    i128 n = 0, x = 0;
  };
  std::unordered_map<InvoiceSums*, Net> nets;
  for (const auto* part : lines) {
    for (const DocumentLines& d : *part) {
      auto it = out.find(d.id);
      if (it == out.end()) continue;
      InvoiceSums& inv = it->second;
      inv.has_lines = true;
      for (const std::int64_t rate : d.rates) {
        if (std::find(inv.rates.begin(), inv.rates.end(), rate) == inv.rates.end()) inv.rates.push_back(rate);
      }
      Net& net = nets[&inv];
      net.n += d.n;
      net.x += d.x;
    }
  }
  for (auto& [inv, sums] : nets) {
    if (!fits(sums.n) || !fits(sums.x)) {
      inv->overflow = true;
      continue;
    }
    inv->n = static_cast<std::int64_t>(sums.n);
    inv->x = static_cast<std::int64_t>(sums.x);
  }
  for (const auto& [rows, sum] : {std::pair{&payments, &InvoiceSums::paid}, std::pair{&credited, &InvoiceSums::cr}}) {
    for (const NamedAmount& row : *rows) {
      auto it = out.find(row.id);
      if (it != out.end() && !add_to(it->second.*sum, row.amount)) it->second.overflow = true;
    }
  }
}

// Reads the invoices of the reading into `out`, then adds each one's lines, payments and credit
// notes.
core::Status read_sums(core::Connection& db, const InvoiceReading& r, Invoices& out) {
  if (auto s = read_invoice_rows(db, r.invoices, r.params, out); !s) return s;
  std::vector<DocumentLines> lines;
  std::vector<NamedAmount> payments, credited;
  if (auto s = read_document_lines(db, r.lines, r.params, lines); !s) return s;
  if (auto s = read_named_amounts(db, r.payments, r.params, payments); !s) return s;
  if (auto s = read_named_amounts(db, r.credited, r.params, credited); !s) return s;
  add_sums(out, {&lines}, payments, credited);
  return {};
}

// The same reading of every invoice, its statements run side by side on readers that see what
// `db` sees, the amounts' pass in its parts. nullopt when the readers cannot be had.
std::optional<core::Result<Invoices>> read_invoices_beside(core::Connection& db, std::int64_t beside_bytes) {
  auto readers = database::readers_beside(db, std::clamp(core::usable_cores(), 1U, 6U), beside_bytes);
  if (!readers || readers->size() < 2) return std::nullopt;
  Invoices out;
  std::array<std::vector<DocumentLines>, kLineSumParts.size()> lines;
  std::vector<NamedAmount> payments, credited;
  // The longest first: the parts of the amounts' pass, then the invoices, payments and credits.
  constexpr std::size_t kTasks = kLineSumParts.size() + 3;
  std::array<core::Status, kTasks> done;
  core::run_on_readers(readers->all(), kTasks, [&](core::Connection& reader, std::size_t k) {
    try {
      if (k < kLineSumParts.size()) {
        done[k] = read_document_lines(reader, kLineSumParts[k], {}, lines[k]);
      } else if (k == kLineSumParts.size()) {
        done[k] = read_invoice_rows(reader, kAllInvoices, {}, out);
      } else {
        done[k] = read_named_amounts(reader, k == kLineSumParts.size() + 1 ? kAllPayments : kAllCredited, {},
                                     k == kLineSumParts.size() + 1 ? payments : credited);
      }
    } catch (...) {
      done[k] = std::unexpected(core::storage_error());
    }
  });
  // The first failure in the order the one connection meets them.
  if (!done[kLineSumParts.size()]) return core::Result<Invoices>(core::pass(done[kLineSumParts.size()]));
  for (std::size_t k = 0; k < kTasks; ++k) {
    if (!done[k]) return core::Result<Invoices>(core::pass(done[k]));
  }
  std::vector<const std::vector<DocumentLines>*> parts;
  for (const auto& part : lines) parts.push_back(&part);
  add_sums(out, parts, payments, credited);
  return core::Result<Invoices>(std::move(out));
}

}  // namespace

core::Result<Invoices> read_invoices(core::Connection& db, std::int64_t beside_bytes) {
  if (auto beside = read_invoices_beside(db, beside_bytes)) return std::move(*beside);
  Invoices out;
  if (auto read = read_sums(db, {kAllInvoices, kAllLineSums, kAllPayments, kAllCredited, {}}, out); !read) {
    return core::pass(read);
  }
  return out;
}

core::Result<std::optional<InvoiceSums>> read_invoice(core::Connection& db, const std::string& id) {
  Invoices out;
  if (auto read = read_sums(db, {kOneInvoice, kOneLineSums, kOnePayments, kOneCredited, {id}}, out); !read) {
    return core::pass(read);
  }
  auto it = out.find(id);
  if (it == out.end()) return std::optional<InvoiceSums>();
  return std::optional<InvoiceSums>(std::move(it->second));
}

namespace {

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

constexpr std::array<const char*, 6> kAmountKeys = {"net_cents",      "tax_cents",  "total_cents",
                                                    "credited_cents", "paid_cents", "balance_cents"};

}  // namespace

bool has_whole_rows(std::string_view kind) { return kind == "vat" || kind == "products" || kind == "clients"; }

bool has_kept_rows(std::string_view kind) { return has_whole_rows(kind) || kind == "turnover"; }

bool has_whole_totals(std::string_view kind) { return list_condition(kind) != nullptr; }

core::Result<json> invoice_list_totals(const Invoices& invoices, std::string_view kind, const WholeScope& scope) {
  const ListCondition* c = list_condition(kind);
  if (c == nullptr) return std::unexpected(core::storage_error());
  std::int64_t count = 0;
  std::array<i128, 6> sums{};
  for (const auto& [_, inv] : invoices) {
    if (!inv.in_scope(scope)) continue;
    if (c->validated_only && !inv.validated()) continue;
    auto a = amounts_of(inv);
    if (!a) return core::pass(a);
    if (c->balance_due && a->balance <= 0) continue;
    if (c->nothing_paid && a->paid != 0) continue;
    ++count;
    const std::array<std::int64_t, 6> v = {a->net, a->tax, a->total, a->credited, a->paid, a->balance};
    for (std::size_t i = 0; i < v.size(); ++i) sums[i] += v[i];
  }
  json out = {{"n", count}};
  for (std::size_t i = 0; i < kAmountKeys.size(); ++i) {
    auto s = narrowed(sums[i]);
    if (!s) return core::pass(s);
    out[kAmountKeys[i]] = integer_json(*s);
  }
  return out;
}

core::Result<json> dashboard_figures(const Invoices& invoices, std::string_view today) {
  i128 invoiced = 0, credited = 0, collected = 0, outstanding = 0;
  std::int64_t overdue = 0;
  for (const auto& [_, inv] : invoices) {
    if (!inv.validated()) continue;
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

// Which of its invoices' names a client shows, and so its place in the list, is what the
// report's own reading of the invoices gives, as SQLite keeps the last row's value for a column
// neither grouped nor summed: that list comes from the same reading without the sums.
core::Result<json> client_names(core::Connection& db, const WholeScope& scope) {
  return core::query_json(db, client_names_sql(),
                          {std::string(), std::string(), std::string(), scope.status, scope.tax_bp});
}

core::Result<json> client_rows(const Invoices& invoices, json named, const WholeScope& scope) {
  struct Group {
    std::int64_t count = 0;
    std::array<i128, 6> sums{};
  };
  std::unordered_map<std::string_view, Group> groups;
  for (const auto& [_, inv] : invoices) {
    if (!inv.validated() || !inv.in_scope(scope)) continue;
    auto a = amounts_of(inv);
    if (!a) return core::pass(a);
    Group& g = groups[inv.client_id];
    ++g.count;
    const std::array<std::int64_t, 6> v = {a->net, a->tax, a->total, a->credited, a->paid, a->balance};
    for (std::size_t i = 0; i < v.size(); ++i) g.sums[i] += v[i];
  }
  // Both readings see the same invoices: a client in one only is a fault.
  if (!named.is_array() || named.size() != groups.size()) return std::unexpected(core::storage_error());
  for (json& row : named) {
    const json& id = row["client_id"];
    auto it = id.is_string() ? groups.find(id.get_ref<const std::string&>()) : groups.end();
    if (it == groups.end()) return std::unexpected(core::storage_error());
    row["invoice_count"] = it->second.count;
    for (std::size_t i = 0; i < kAmountKeys.size(); ++i) {
      auto s = narrowed(it->second.sums[i]);
      if (!s) return core::pass(s);
      row[kAmountKeys[i]] = integer_json(*s);
    }
  }
  return named;
}

// Read afresh, the turnover is left to its statement: with two groups it sorts nothing, and its
// seeks into the lines' index cost less than reading every line of the business here.
core::Result<json> FreshWhole::rows(std::string_view kind, const WholeScope& scope) {
  if (kind == "clients") {
    auto invoices = read_invoices(db_);
    if (!invoices) return core::pass(invoices);
    auto named = client_names(db_, scope);
    if (!named) return core::pass(named);
    return client_rows(*invoices, std::move(*named), scope);
  }
  if (kind == "products") {
    auto groups = read_line_groups(db_);
    if (!groups) return core::pass(groups);
    return product_rows(db_, *groups, scope);
  }
  if (kind == "vat") return fresh_vat_rows(db_, scope);
  if (kind == "turnover") {
    const ReportKind* turnover = find_report_kind(kind);
    if (turnover == nullptr) return std::unexpected(core::storage_error());
    return core::query_json(db_, turnover->sql,
                            {std::string(), std::string(), std::string(), scope.status, scope.tax_bp});
  }
  return std::unexpected(core::storage_error());
}

core::Result<json> FreshWhole::invoice_totals(std::string_view kind, const WholeScope& scope) {
  auto invoices = read_invoices(db_);
  if (!invoices) return core::pass(invoices);
  return invoice_list_totals(*invoices, kind, scope);
}

core::Result<json> FreshWhole::dashboard(std::string_view today) {
  auto invoices = read_invoices(db_);
  if (!invoices) return core::pass(invoices);
  return dashboard_figures(*invoices, today);
}

core::Result<json> whole_rows(core::Connection& db, std::string_view kind, const WholeScope& scope) {
  return FreshWhole(db).rows(kind, scope);
}

core::Result<json> whole_invoice_totals(core::Connection& db, std::string_view kind, const WholeScope& scope) {
  return FreshWhole(db).invoice_totals(kind, scope);
}

core::Result<json> whole_dashboard_figures(core::Connection& db, std::string_view today) {
  return FreshWhole(db).dashboard(today);
}

}  // namespace quillance::reports
