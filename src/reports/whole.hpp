#pragma once
// Inside this module only: the reports and dashboard figures that read the whole business, each
// computed from one pass over every table it needs instead of a seek per document.
//
// With neither a client nor a period, nearly every invoice, credit note and line counts: one
// ordered pass over each index costs a fraction of a seek per document into it, and a sum kept
// per group in memory costs a fraction of sorting every line by its group. Each function gives
// what its kind's statement gives on the same filters (totals_test.cpp compares them).
//
// The passes build two collections: every invoice with its sums, and the lines of the validated
// invoices and credit notes summed by product and rate. The figures are computed from those, so
// the same collections can also be kept between requests and followed as the business changes
// (remembered.hpp) instead of being read again.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/int128.hpp"
#include "core/json.hpp"
#include "core/query.hpp"
#include "core/sqlite.hpp"
#include "database/database.hpp"

namespace quillance::reports {

// The filters a whole pass takes; a client or a period is left to the statements, which find
// their few documents through the indexes.
struct WholeScope {
  std::string status;  // stored status; '' and 'all' for any
  std::int64_t tax_bp = -1;
};

// The kinds with a whole pass: vat, products and clients (their rows) and the invoice lists
// invoices, outstanding and unpaid (their count "n" and summary).
bool has_whole_rows(std::string_view kind);
// Those, and the turnover: read afresh it is its statement, kept it comes from the kept lines.
bool has_kept_rows(std::string_view kind);
bool has_whole_totals(std::string_view kind);

// ---------------------------------------------------------------------------------------------
// The collections.

// One invoice as invoice_financials sums it, with what the filters and the clients' report read.
struct InvoiceSums {
  std::string status;  // as stored
  std::string client_id;
  std::string due_date;
  bool has_due = false;  // a due date stored as text: only a text compares below today's
  bool has_lines = false;
  bool overflow = false;  // a sum of its own beyond 64 bits: a failure once it is in scope
  std::int64_t n = 0, x = 0, paid = 0, cr = 0;
  std::vector<std::int64_t> rates;  // the rates of its lines, each once

  bool validated() const { return status == "validated"; }
  // Its stored status passes the status filter and, with a rate, one of its lines has that rate.
  bool in_scope(const WholeScope& scope) const;
};
using Invoices = std::unordered_map<std::string, InvoiceSums>;

// Every invoice with its sums, from one pass over the invoices, the lines' amounts, the payments
// and the validated credit notes' lines.
// On a file of `beside_bytes` or more, its statements run side by side on readers of their own
// where those see what `db` sees.
core::Result<Invoices> read_invoices(core::Connection& db, std::int64_t beside_bytes = database::kSideBySideBytes);
// One invoice with its sums, through the indexes; none when `id` names no invoice.
core::Result<std::optional<InvoiceSums>> read_invoice(core::Connection& db, const std::string& id);

// Sums of a group of lines, invoiced minus credited: quantity, net, tax, total, then the credit
// notes' total, net and tax on their own, and how many lines of each kind it holds.
struct LineSums {
  std::array<core::i128, 7> v{};
  std::int64_t invoice_lines = 0, credit_lines = 0;
  void add(bool credit, std::int64_t quantity, std::int64_t net, std::int64_t tax, std::int64_t total);
  void add(const LineSums& other);
};

// One product: lines of one item (or none), description and unit.
struct LineGroup {
  bool has_item = false;
  std::string item, description, unit;  // their stored bytes, for the order
  core::JsonCell item_cell, description_cell, unit_cell;
};

// The lines of every validated invoice and credit note, summed by product and rate.
struct LineGroups {
  std::vector<LineGroup> groups;
  std::unordered_map<std::string, std::size_t> index;  // group key → place in groups
  std::map<std::pair<std::size_t, std::int64_t>, LineSums> sums;  // (group, rate) → sums
  // The documents whose lines are counted in.
  std::unordered_set<std::string> documents;
};

// On a file of `beside_bytes` or more, read side by side on readers of their own where those see
// what `db` sees.
core::Result<LineGroups> read_line_groups(core::Connection& db, std::int64_t beside_bytes = database::kSideBySideBytes);
// Counts in the lines of one validated invoice or credit note that is not counted yet; nothing
// for any other document.
core::Status add_document_lines(core::Connection& db, LineGroups& groups, const std::string& id);

// ---------------------------------------------------------------------------------------------
// The figures, from the collections.

// The count "n" and the sums of every "_cents" column of invoices, outstanding or unpaid.
core::Result<json> invoice_list_totals(const Invoices& invoices, std::string_view kind, const WholeScope& scope);
// The dashboard's five figures over the validated invoices: the four sums and overdue_count.
core::Result<json> dashboard_figures(const Invoices& invoices, std::string_view today);
// The clients' rows: `named` are the (client_id, client) rows the report's own reading of the
// invoices gives (client_names_sql, kinds.hpp), in its order; the counts and sums come from
// `invoices`.
core::Result<json> client_rows(const Invoices& invoices, json named, const WholeScope& scope);
core::Result<json> client_names(core::Connection& db, const WholeScope& scope);
// products reads the catalogue's current references; vat and turnover read nothing more.
core::Result<json> product_rows(core::Connection& db, const LineGroups& groups, const WholeScope& scope);
core::Result<json> vat_rows(const LineGroups& groups, const WholeScope& scope);
core::Result<json> turnover_rows(const LineGroups& groups, const WholeScope& scope);

// ---------------------------------------------------------------------------------------------
// Where a run takes its whole-business figures from: read afresh (the functions below) or kept
// between requests (remembered.hpp). Both answer alike.
class WholeSource {
 public:
  virtual ~WholeSource() = default;
  // The rows of vat, products or clients, in the statement's order.
  virtual core::Result<json> rows(std::string_view kind, const WholeScope& scope) = 0;
  virtual core::Result<json> invoice_totals(std::string_view kind, const WholeScope& scope) = 0;
  virtual core::Result<json> dashboard(std::string_view today) = 0;
};

// Read afresh from the connection on every call.
class FreshWhole final : public WholeSource {
 public:
  explicit FreshWhole(core::Connection& db) : db_(db) {}
  core::Result<json> rows(std::string_view kind, const WholeScope& scope) override;
  core::Result<json> invoice_totals(std::string_view kind, const WholeScope& scope) override;
  core::Result<json> dashboard(std::string_view today) override;

 private:
  core::Connection& db_;
};

core::Result<json> whole_rows(core::Connection& db, std::string_view kind, const WholeScope& scope);
core::Result<json> whole_invoice_totals(core::Connection& db, std::string_view kind, const WholeScope& scope);
core::Result<json> whole_dashboard_figures(core::Connection& db, std::string_view today);

}  // namespace quillance::reports
