// The runner of every report kind: filters read in one order, then the count with the summary in
// one statement over the kind's query and the page in another; a grouped kind is read once.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/int128.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "reports/kinds.hpp"
#include "reports/remembered.hpp"
#include "reports/reports.hpp"
#include "reports/values.hpp"
#include "reports/whole.hpp"

namespace quillance::reports {

namespace {

constexpr std::int64_t kDefaultPageSize = 25;
constexpr std::int64_t kMaxPageSize = 100;
constexpr std::int64_t kExportRows = 10'000;

struct Filters {
  std::string date_start;
  std::string date_end;
  std::string client_id;
  std::string status;
  std::int64_t tax_bp = -1;
  std::string as_of;
};

// -1 for absent, null or the empty text; an integer from -1 to 10000; nothing else.
core::Result<std::int64_t> read_tax_bp(const json& args) {
  auto it = args.find("tax_bp");
  if (it == args.end() || it->is_null()) return -1;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return -1;
  const auto v = core::integer_member(args, "tax_bp");
  if (!v || *v < -1 || *v > 10000) return core::fail("INVALID_INPUT");
  return *v;
}

core::Result<Filters> read_filters(const json& args) {
  Filters f;
  auto start = core::read_text_arg(args, "date_start");
  if (!start) return core::pass(start);
  auto end = core::read_text_arg(args, "date_end");
  if (!end) return core::pass(end);
  f.date_start = std::move(*start);
  f.date_end = std::move(*end);
  if (!f.date_start.empty()) {
    if (auto d = core::parse_date_arg(f.date_start); !d) return core::pass(d);
  }
  if (!f.date_end.empty()) {
    if (auto d = core::parse_date_arg(f.date_end); !d) return core::pass(d);
  }
  if (!f.date_start.empty() && !f.date_end.empty() && f.date_start > f.date_end) return core::fail("INVALID_DATE");
  auto client = core::read_text_arg(args, "client_id");
  if (!client) return core::pass(client);
  auto status = core::read_text_arg(args, "status");
  if (!status) return core::pass(status);
  f.client_id = std::move(*client);
  f.status = std::move(*status);
  auto tax = read_tax_bp(args);
  if (!tax) return core::pass(tax);
  f.tax_bp = *tax;
  // The day of the run, never an argument: a report always says what is true today.
  f.as_of = core::today_text();
  return f;
}

// A JSON integer paging value, or the fallback for anything else (a text, a fraction, a number
// beyond int64).
std::int64_t paging_value(const json& args, const char* key, std::int64_t fallback) {
  return core::integer_member(args, key).value_or(fallback);
}

std::vector<core::SqlValue> filter_values(const ReportKind& kind, const Filters& f) {
  std::vector<core::SqlValue> v{f.date_start, f.date_end, f.client_id, f.status, f.tax_bp};
  if (kind.uses_as_of) v.emplace_back(f.as_of);
  return v;
}

// The count and the summary in one pass over the kind's rows: count(*) as "n" beside every
// "_cents" column summed over the whole filtered result.
std::string count_and_summary_sql(const ReportKind& kind, std::string_view sql) {
  std::string terms = "count(*) AS n";
  for (auto c : kind.columns) {
    if (!c.ends_with("_cents")) continue;
    terms += ",coalesce(sum(" + std::string(c) + "),0) " + std::string(c);
  }
  return "SELECT " + terms + " FROM (" + std::string(sql) + ")";
}

// The same sums over rows already read, as SQLite's sum() gives them: nulls left out, an empty
// column 0, and a total beyond 64 bits a storage failure as sum()'s overflow is.
core::Result<json> summed_rows(const ReportKind& kind, const json& rows) {
  json summary = json::object();
  for (auto c : kind.columns) {
    if (!c.ends_with("_cents")) continue;
    const std::string column(c);
    std::int64_t total = 0;
    for (const json& row : rows) {
      auto it = row.find(column);
      if (it == row.end() || it->is_null()) continue;
      auto v = core::json_to_i64(*it);
      if (!v) return std::unexpected(core::storage_error());
      if (__builtin_add_overflow(total, *v, &total)) return std::unexpected(core::storage_error());
    }
    summary[column] = integer_json(total);
  }
  return summary;
}

// Invoiced and credited sums of the turnover, and their difference, each as its own key.
core::Result<json> turnover_summary(const json& rows) {
  json summary = json::object();
  for (const char* column : {"net_cents", "tax_cents", "total_cents"}) {
    std::int64_t invoiced = 0, credited = 0;
    for (const json& row : rows) {
      auto v = core::json_to_i64(row.value(column, json()));
      if (!v) return core::fail("AMOUNT_LIMIT");
      (row.value("category", "") == "invoice" ? invoiced : credited) = *v;
    }
    const core::i128 net = static_cast<core::i128>(invoiced) - credited;
    // Two sums each within 64 bits can differ by more: refused rather than wrapped.
    if (net > std::numeric_limits<std::int64_t>::max() || net < std::numeric_limits<std::int64_t>::min()) {
      return core::fail("AMOUNT_LIMIT");
    }
    summary[std::string("invoiced_") + column] = integer_json(invoiced);
    summary[std::string("credited_") + column] = integer_json(credited);
    summary[column] = integer_json(static_cast<std::int64_t>(net));
  }
  return summary;
}

// The rows of one page, from 1 to pages, and the page count, given the total.
struct Paging {
  std::int64_t size = kExportRows;
  std::int64_t page = 1;
  std::int64_t pages = 1;
};

core::Result<Paging> paging_of(const json& args, bool export_all, std::int64_t total) {
  Paging p;
  if (export_all) {
    if (total > kExportRows) return core::fail("EXPORT_LIMIT");
  } else {
    p.size = std::clamp<std::int64_t>(paging_value(args, "page_size", kDefaultPageSize), 1, kMaxPageSize);
    p.page = paging_value(args, "page", 1);
  }
  p.pages = std::max<std::int64_t>(1, (total + p.size - 1) / p.size);
  p.page = std::clamp<std::int64_t>(p.page, 1, p.pages);
  return p;
}

}  // namespace

json list_report_kinds() {
  json out = json::array();
  for (const auto& k : report_kinds()) out.push_back(k.name);
  return out;
}

namespace {

core::Result<json> run_report_from(core::Connection& db, WholeSource& source, const json& args, bool export_all) {
  if (!args.is_object()) return core::fail("INVALID_INPUT");
  auto name = core::required_text(args, "report");
  if (!name) return core::pass(name);
  const ReportKind* kind = find_report_kind(*name);
  if (kind == nullptr) return core::fail("INVALID_INPUT");
  auto filters = read_filters(args);
  if (!filters) return core::pass(filters);
  const auto values = filter_values(*kind, *filters);
  const bool one_client = !filters->client_id.empty() && !kind->one_client_sql.empty();
  const std::string_view sql = one_client ? kind->one_client_sql : kind->sql;

  // Without a client or a period nearly every document is read: one pass over each table or
  // index then costs less than a seek per document. The answer is the same either way.
  const bool whole = filters->client_id.empty() && filters->date_start.empty() && filters->date_end.empty();
  const WholeScope scope{filters->status, filters->tax_bp};

  std::int64_t total = 0;
  Paging paging;
  json rows;
  json summary;
  if (kind->grouped) {
    // A few rows, one per group, each summing many: read once, then counted, paged and summed
    // here, instead of grouping the same lines again for the count, the page and the summary.
    auto all = whole && has_kept_rows(kind->name) ? source.rows(kind->name, scope) : core::query_json(db, sql, values);
    if (!all) return core::pass(all);
    total = static_cast<std::int64_t>(all->size());
    auto p = paging_of(args, export_all, total);
    if (!p) return core::pass(p);
    paging = *p;
    // Its own summary replaces the plain sums, which would add credit notes to invoices.
    auto sums = kind->name == "turnover" ? turnover_summary(*all) : summed_rows(*kind, *all);
    if (!sums) return core::pass(sums);
    summary = std::move(*sums);
    rows = json::array();
    const std::int64_t first = (paging.page - 1) * paging.size;
    for (std::int64_t i = first; i < total && i < first + paging.size; ++i) {
      rows.push_back(std::move((*all)[static_cast<std::size_t>(i)]));
    }
  } else {
    // The count and the sums come from one pass over the filtered rows; the page then streams
    // in the kind's order and stops at its last row.
    std::string totals_sql;
    if (!one_client && !kind->totals_sql.empty()) {
      totals_sql = kind->totals_sql;
    } else {
      totals_sql = count_and_summary_sql(*kind, sql);
    }
    core::Result<json> counted = json::array();
    if (whole && has_whole_totals(kind->name)) {
      auto sums = source.invoice_totals(kind->name, scope);
      if (!sums) return core::pass(sums);
      counted->push_back(std::move(*sums));
    } else {
      counted = core::query_json(db, totals_sql, values);
    }
    if (!counted) return core::pass(counted);
    if (counted->size() != 1 || !(*counted)[0]["n"].is_number_integer()) {
      return std::unexpected(core::storage_error());
    }
    total = (*counted)[0]["n"].get<std::int64_t>();
    auto p = paging_of(args, export_all, total);
    if (!p) return core::pass(p);
    paging = *p;
    summary = std::move((*counted)[0]);
    summary.erase("n");

    auto page_values = values;
    page_values.emplace_back(paging.size);
    page_values.emplace_back((paging.page - 1) * paging.size);
    const int limit_at = static_cast<int>(values.size()) + 1;
    const std::string page_sql = std::string(sql) + " LIMIT ?" + std::to_string(limit_at) + " OFFSET ?" +
                                 std::to_string(limit_at + 1);
    auto page_rows = core::query_json(db, page_sql, page_values);
    if (!page_rows) return core::pass(page_rows);
    rows = std::move(*page_rows);
  }

  json columns = json::array();
  for (auto c : kind->columns) columns.push_back(c);
  const Filters& f = *filters;
  return json{{"report", kind->name},
              {"columns", std::move(columns)},
              {"rows", std::move(rows)},
              {"summary", std::move(summary)},
              {"total", total},
              {"page", paging.page},
              {"pages", paging.pages},
              {"filters",
               {{"date_start", f.date_start},
                {"date_end", f.date_end},
                {"client_id", f.client_id},
                {"status", f.status},
                {"tax_bp", f.tax_bp},
                {"as_of", f.as_of}}}};
}

}  // namespace

core::Result<json> run_report(core::Connection& db, const json& args, bool export_all) {
  FreshWhole source(db);
  return run_report_from(db, source, args, export_all);
}

core::Result<json> run_report(state::AppState& state, const json& args, bool export_all) {
  RememberedWhole source(state);
  return run_report_from(state.db, source, args, export_all);
}

}  // namespace quillance::reports
