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
// The clients' names follow an invoice that was validated; any other change to a validated
// invoice's row or lines has them read again when next asked for.
// The log keeps an identifier of a key column only when it is short; where a table changed and
// its key column holds none, the collection is read whole.
#include "reports/remembered.hpp"

#include <sqlite3.h>

#include <optional>
#include <set>

#include "core/storage_error.hpp"
#include "database/change_scope.hpp"
#include "reports/whole_rows.hpp"
#include "state/change_log.hpp"

namespace quillance::reports {

namespace {

// A part holds while it is valid in the epoch it was read in (the connection and the state's
// count of forgets); within the epoch it follows the change log under its own check name.
struct InvoicePart {
  bool valid = false;
  const sqlite3* connection = nullptr;
  std::uint64_t generation = 0;
  Invoices invoices;
  // The clients' names and order, by status and rate filter: they change only with a validated
  // invoice's row or lines, never with a payment or a credit note.
  std::map<std::pair<std::string, std::int64_t>, json> names;
};

struct LinePart {
  bool valid = false;
  const sqlite3* connection = nullptr;
  std::uint64_t generation = 0;
  LineGroups groups;
};

class Kept final : public state::ModuleMemo {
 public:
  InvoicePart invoices;
  LinePart lines;
  RememberedRuns runs;

  // The figures go; how often they were read stays, for the tests that count it.
  void forget() override {
    invoices = InvoicePart{};
    lines = LinePart{};
  }
  bool holds_before(std::uint64_t generation) const override {
    return (invoices.valid && invoices.generation < generation) || (lines.valid && lines.generation < generation);
  }
};

Kept& kept_of(state::AppState& state) {
  auto* kept = dynamic_cast<Kept*>(state.reports_memo.get());
  if (kept == nullptr) {
    state.reports_memo = std::make_unique<Kept>();
    kept = static_cast<Kept*>(state.reports_memo.get());
  }
  return *kept;
}

using Ids = std::set<std::string>;

// The identifiers a key column held in the changed rows of a table; false when the table changed
// and the log kept none of them.
bool add_keys(const database::ChangeScope& scope, std::string_view table, std::string_view column, Ids& out,
               bool required = true) {
  if (!scope.touches(table)) return true;
  const auto* values = scope.texts(table, column);
  if (values == nullptr) return !required;
  out.insert(values->begin(), values->end());
  return true;
}

// The documents whose own row or lines changed.
bool changed_documents(const database::ChangeScope& scope, Ids& out) {
  return add_keys(scope, "commercial_documents", "id", out) &&
         add_keys(scope, "commercial_document_lines", "document_id", out);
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
  if (part.valid && part.connection == db && part.generation == state.epoch.generation()) {
    scope = log->scope_since(name, true);
  }
  part.valid = false;
  core::Status done = scope ? changed(*scope) : whole();
  if (!done) return core::pass(done);
  part.valid = true;
  part.connection = db;
  part.generation = state.epoch.generation();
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

// SQLite's order of two values of the clients' name column: null, then texts bytewise. Nothing
// when either is of another type.
std::optional<int> compare_names(const json& a, const json& b) {
  const auto rank = [](const json& v) { return v.is_null() ? 0 : v.is_string() ? 1 : -1; };
  if (rank(a) < 0 || rank(b) < 0) return std::nullopt;
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (a.is_null()) return 0;
  const int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The clients' names after an invoice of `client_id` was validated. Which of a client's invoices
// gives its name is SQLite's choice among them; when all of its validated invoices bear one
// name, that is the name whatever the choice, so the list keeps its other rows and the client
// keeps or takes its place by that name. Otherwise, and for the lists of one rate or status,
// the names are read again when next asked for.
core::Status name_validated_invoice(state::AppState& state, Kept& kept, const std::string& client_id) {
  auto& lists = kept.invoices.names;
  // Every list of any status, or of validated invoices, without a rate holds the same clients.
  for (auto it = lists.begin(); it != lists.end();) {
    const auto& [status, rate] = it->first;
    const bool same = rate == -1 && (status.empty() || status == "all" || status == "validated");
    it = same ? std::next(it) : lists.erase(it);
  }
  if (lists.empty()) return {};
  auto names = core::query_json(
      state.db,
      "SELECT json_extract(client_snapshot,'$.name') AS client FROM commercial_documents WHERE client_id=?1 AND "
      "kind='invoice' AND status='validated' GROUP BY 1 LIMIT 2",
      {client_id});
  if (!names) return core::pass(names);
  if (names->size() != 1) {
    lists.clear();
    return {};
  }
  const json name = (*names)[0].value("client", json());
  const json id = client_id;
  for (auto& [_, list] : lists) {
    std::size_t at = 0;
    bool found = false;
    for (; at < list.size(); ++at) {
      const json& row = list[at];
      if (row.value("client_id", json()) == id) {
        found = true;
        break;
      }
    }
    if (found) {
      if (list[at].value("client", json()) != name) {
        lists.clear();
        return {};
      }
      continue;
    }
    // Its place by name, then identifier, as the list is ordered.
    for (at = 0; at < list.size(); ++at) {
      const json& row = list[at];
      auto c = compare_names(row.value("client", json()), name);
      const json& other = row.value("client_id", json());
      if (!c || !other.is_string()) {
        lists.clear();
        return {};
      }
      if (*c > 0 || (*c == 0 && other.get_ref<const std::string&>() > client_id)) break;
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), json{{"client_id", id}, {"client", name}});
  }
  ++kept.runs.names_followed;
  return {};
}

core::Status follow_invoices(state::AppState& state, Kept& kept, const database::ChangeScope& scope) {
  Ids rows;  // documents whose own row or lines changed
  Ids sums;  // invoices whose sums may have changed
  Ids payments;
  if (!changed_documents(scope, rows) || !add_keys(scope, "payments", "invoice_id", sums) ||
      !add_keys(scope, "payment_reversals", "payment_id", payments)) {
    return read_all_invoices(state, kept);
  }
  // A credit note's source invoice, before the change (a null one holds no name).
  add_keys(scope, "commercial_documents", "source_invoice_id", sums, false);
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
  // A validated invoice's row or lines decide the clients' names; nothing else does. An invoice
  // validated now is followed; any other change to a validated one reads the names again.
  std::vector<std::string> validated_now;
  for (const std::string& id : sums) {
    auto now = read_invoice(state.db, id);
    if (!now) return core::pass(now);
    auto before = invoices.find(id);
    const bool was_validated = before != invoices.end() && before->second.validated();
    if (rows.contains(id) && was_validated) kept.invoices.names.clear();
    if (rows.contains(id) && !was_validated && *now && (*now)->validated()) validated_now.push_back(id);
    if (*now) {
      invoices.insert_or_assign(id, std::move(**now));
    } else if (before != invoices.end()) {
      invoices.erase(before);
    }
  }
  for (const std::string& id : validated_now) {
    if (auto s = name_validated_invoice(state, kept, invoices.at(id).client_id); !s) return s;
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
  Ids documents;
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
  if (kind == "products" || kind == "vat" || kind == "turnover") {
    auto part = lines_of(state_);
    if (!part) return core::pass(part);
    if (*part == nullptr) return FreshWhole(state_.db).rows(kind, scope);
    if (kind == "vat") return vat_rows((*part)->groups, scope);
    if (kind == "turnover") return turnover_rows((*part)->groups, scope);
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
