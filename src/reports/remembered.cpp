// The kept collections and how they follow the change log.
//
// What a changed row says about the figures:
// - a document row (its id, and a credit note's source invoice before and after the change) or a
//   line (its document) names a document whose sums or lines may have changed; a credit note's
//   lines change its source invoice's credited sum, found from the credit note as it now stands;
// - a payment names its invoice; a reversal names its payment, whose invoice is read from it.
// Each invoice so named is read again whole (its row, lines, payments and credit notes) and
// replaces the kept one, or leaves the collection when it is no invoice now.
// The lines of a validated invoice or credit note can no longer change: a document that was
// counted already and is named again sends the lines' collection to a whole reading, so that a
// change that should not happen still cannot leave a wrong sum.
// A name in the key columns is kept by the log only when it is short; where a table changed and
// its key column holds no name, the collection is read whole.
#include "reports/remembered.hpp"

#include <sqlite3.h>

#include <set>

#include "core/storage_error.hpp"
#include "database/change_scope.hpp"
#include "reports/whole_rows.hpp"
#include "state/change_log.hpp"

namespace quillance::reports {

namespace {

struct InvoicePart {
  bool valid = false;
  const sqlite3* connection = nullptr;
  Invoices invoices;
  // The clients' names and order, by status and rate filter: they change only with a validated
  // invoice's row or lines, never with a payment or a credit note.
  std::map<std::pair<std::string, std::int64_t>, json> names;
};

struct LinePart {
  bool valid = false;
  const sqlite3* connection = nullptr;
  LineGroups groups;
};

class Kept final : public state::ModuleMemo {
 public:
  InvoicePart invoices;
  LinePart lines;
  RememberedRuns runs;
};

Kept& kept_of(state::AppState& state) {
  auto* kept = dynamic_cast<Kept*>(state.reports_memo.get());
  if (kept == nullptr) {
    state.reports_memo = std::make_unique<Kept>();
    kept = static_cast<Kept*>(state.reports_memo.get());
  }
  return *kept;
}

using Names = std::set<std::string>;

// The names a key column held in the changed rows of a table; false when the table changed and
// the log kept no name of it.
bool add_names(const database::ChangeScope& scope, std::string_view table, std::string_view column, Names& out,
               bool required = true) {
  if (!scope.touches(table)) return true;
  const auto* values = scope.texts(table, column);
  if (values == nullptr) return !required;
  out.insert(values->begin(), values->end());
  return true;
}

// The documents whose own row or lines changed.
bool changed_documents(const database::ChangeScope& scope, Names& out) {
  return add_names(scope, "commercial_documents", "id", out) &&
         add_names(scope, "commercial_document_lines", "document_id", out);
}

// Brings one collection up to date: from the changes since it was last marked when the log can
// name them, else whole. False when it cannot be kept here (no log on this connection, inside a
// transaction): the caller reads afresh.
template <class Part, class Whole, class Changed>
core::Result<bool> bring_up_to_date(state::AppState& state, Part& part, const char* name, Whole&& whole,
                                    Changed&& changed) {
  state::ChangeLog* log = state.change_log.get();
  sqlite3* db = state.db.get();
  if (log == nullptr || db == nullptr || log->connection() != db || sqlite3_get_autocommit(db) == 0) {
    part.valid = false;
    return false;
  }
  auto trusted = log->trusted(state.db);
  if (!trusted) return core::pass(trusted);
  if (!*trusted) {
    // Another connection's commit, a new schema or file: nothing the log held says what changed,
    // and from here on it follows this file again, as the recovery gate starts it.
    if (auto s = log->restart(state.db); !s) return core::pass(s);
    part.valid = false;
  }
  std::optional<database::ChangeScope> scope;
  if (part.valid && part.connection == db) scope = log->scope_since(name, true);
  part.valid = false;
  core::Status done = scope ? changed(*scope) : whole();
  if (!done) return core::pass(done);
  part.valid = true;
  part.connection = db;
  log->passed(name);
  return true;
}

core::Status read_all_invoices(state::AppState& state, Kept& kept) {
  auto invoices = read_invoices(state.db);
  if (!invoices) return core::pass(invoices);
  kept.invoices.invoices = std::move(*invoices);
  kept.invoices.names.clear();
  ++kept.runs.invoices_whole;
  return {};
}

core::Status follow_invoices(state::AppState& state, Kept& kept, const database::ChangeScope& scope) {
  Names rows;  // documents whose own row or lines changed
  Names sums;  // invoices whose sums may have changed
  Names payments;
  if (!changed_documents(scope, rows) || !add_names(scope, "payments", "invoice_id", sums) ||
      !add_names(scope, "payment_reversals", "payment_id", payments)) {
    return read_all_invoices(state, kept);
  }
  // A credit note's source invoice, before the change (a null one holds no name).
  add_names(scope, "commercial_documents", "source_invoice_id", sums, false);
  for (const std::string& id : rows) {
    sums.insert(id);
    auto source = core::optional_scalar<std::string>(
        state.db, "SELECT source_invoice_id FROM commercial_documents WHERE id=?1 AND source_invoice_id IS NOT NULL",
        {id});
    if (!source) return core::pass(source);
    if (*source) sums.insert(**source);
  }
  for (const std::string& id : payments) {
    auto invoice = core::optional_scalar<std::string>(state.db, "SELECT invoice_id FROM payments WHERE id=?1", {id});
    if (!invoice) return core::pass(invoice);
    if (*invoice) sums.insert(**invoice);
  }
  Invoices& invoices = kept.invoices.invoices;
  for (const std::string& id : sums) {
    auto now = read_invoice(state.db, id);
    if (!now) return core::pass(now);
    auto before = invoices.find(id);
    // A validated invoice's row or lines decide the clients' names; nothing else does.
    if (rows.contains(id) &&
        ((before != invoices.end() && before->second.validated()) || (*now && (*now)->validated()))) {
      kept.invoices.names.clear();
    }
    if (*now) {
      invoices.insert_or_assign(id, std::move(**now));
    } else if (before != invoices.end()) {
      invoices.erase(before);
    }
  }
  ++kept.runs.invoices_changed;
  return {};
}

core::Status read_all_lines(state::AppState& state, Kept& kept) {
  auto groups = read_line_groups(state.db);
  if (!groups) return core::pass(groups);
  kept.lines.groups = std::move(*groups);
  ++kept.runs.lines_whole;
  return {};
}

core::Status follow_lines(state::AppState& state, Kept& kept, const database::ChangeScope& scope) {
  Names documents;
  if (!changed_documents(scope, documents)) return read_all_lines(state, kept);
  for (const std::string& id : documents) {
    if (kept.lines.groups.documents.contains(id)) return read_all_lines(state, kept);
  }
  for (const std::string& id : documents) {
    if (auto s = add_document_lines(state.db, kept.lines.groups, id); !s) return s;
  }
  ++kept.runs.lines_changed;
  return {};
}

// The kept invoices, up to date; null when they cannot be kept here.
core::Result<const InvoicePart*> invoices_of(state::AppState& state) {
  Kept& kept = kept_of(state);
  auto kept_here = bring_up_to_date(
      state, kept.invoices, kRememberedInvoices, [&] { return read_all_invoices(state, kept); },
      [&](const database::ChangeScope& scope) { return follow_invoices(state, kept, scope); });
  if (!kept_here) return core::pass(kept_here);
  return *kept_here ? &kept.invoices : nullptr;
}

core::Result<const LinePart*> lines_of(state::AppState& state) {
  Kept& kept = kept_of(state);
  auto kept_here = bring_up_to_date(
      state, kept.lines, kRememberedLines, [&] { return read_all_lines(state, kept); },
      [&](const database::ChangeScope& scope) { return follow_lines(state, kept, scope); });
  if (!kept_here) return core::pass(kept_here);
  return *kept_here ? &kept.lines : nullptr;
}

}  // namespace

core::Result<json> RememberedWhole::rows(std::string_view kind, const WholeScope& scope) {
  if (kind == "clients") {
    auto part = invoices_of(state_);
    if (!part) return core::pass(part);
    if (*part == nullptr) return FreshWhole(state_.db).rows(kind, scope);
    auto& names = kept_of(state_).invoices.names;
    const auto key = std::make_pair(scope.status, scope.tax_bp);
    auto it = names.find(key);
    if (it == names.end()) {
      auto named = client_names(state_.db, scope);
      if (!named) return core::pass(named);
      it = names.emplace(key, std::move(*named)).first;
    }
    return client_rows((*part)->invoices, it->second, scope);
  }
  if (kind == "products" || kind == "vat") {
    auto part = lines_of(state_);
    if (!part) return core::pass(part);
    if (*part == nullptr) return FreshWhole(state_.db).rows(kind, scope);
    if (kind == "vat") return vat_rows((*part)->groups, scope);
    return product_rows(state_.db, (*part)->groups, scope);
  }
  return std::unexpected(core::storage_error());
}

core::Result<json> RememberedWhole::invoice_totals(std::string_view kind, const WholeScope& scope) {
  auto part = invoices_of(state_);
  if (!part) return core::pass(part);
  if (*part == nullptr) return FreshWhole(state_.db).invoice_totals(kind, scope);
  return invoice_list_totals((*part)->invoices, kind, scope);
}

core::Result<json> RememberedWhole::dashboard(std::string_view today) {
  auto part = invoices_of(state_);
  if (!part) return core::pass(part);
  if (*part == nullptr) return FreshWhole(state_.db).dashboard(today);
  return dashboard_figures((*part)->invoices, today);
}

RememberedRuns remembered_runs(const state::AppState& state) {
  const auto* kept = dynamic_cast<const Kept*>(state.reports_memo.get());
  return kept == nullptr ? RememberedRuns{} : kept->runs;
}

}  // namespace quillance::reports
