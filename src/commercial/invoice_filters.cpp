// The filters of the receivables page: the arguments are checked once, then each invoice row is
// kept or left and one page of the kept rows is answered. The receivables read their pages in SQL
// (invoice_rows.cpp) with the same argument reader; this in-memory filter is the rule that SQL
// must agree with, row for row.
#include <limits>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/text_case.hpp"

namespace quillance::commercial {

namespace {

constexpr std::int64_t kMaxPage = 1'000'000;
constexpr std::int64_t kMaxPageSize = 100;

// A text argument, or the fallback when it is absent or not a text.
std::string text_or(const json& args, const char* key, std::string_view fallback) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

// A non-negative JSON integer argument, or the fallback for anything else (a negative number, a
// fraction, a text). Values beyond int64 count as too large rather than wrapping.
std::int64_t count_or(const json& args, const char* key, std::int64_t fallback) {
  if (const auto v = core::integer_member(args, key)) return *v < 0 ? fallback : *v;
  // The one integer integer_member refuses that is still a count: a positive one past int64.
  auto it = args.find(key);
  return it != args.end() && it->is_number_unsigned() ? std::numeric_limits<std::int64_t>::max() : fallback;
}

std::string row_text(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool in_category(const json& row, std::string_view category) {
  InvoiceMoney money;
  money.validated = row_text(row, "status") == "validated";
  money.paid = json_amount(row, "paid_cents");
  money.balance = json_amount(row, "balance_cents");
  return in_invoice_category(money, row_text(row, "due_status"), category);
}

}  // namespace

bool in_invoice_category(const InvoiceMoney& money, std::string_view due_status, std::string_view category) {
  const auto& balance = money.balance;
  const auto& paid = money.paid;
  if (category == "all") return true;
  // A draft owes nothing yet: the invoices page lists drafts, and no money view keeps them.
  if (!money.validated) return false;
  if (category == "outstanding") return balance && *balance >= 1;
  if (category == "unpaid") return paid && balance && *paid == 0 && *balance >= 1;
  if (category == "partial") return paid && balance && *paid >= 1 && *balance >= 1;
  if (category == "overdue") return due_status == "overdue";
  if (category == "due_soon") return due_status == "due_soon";
  return false;
}

bool invoice_list_filter(const json& row, const json& args, std::string_view search) {
  if (!search.empty() && core::lower_text(row_text(row, "number")).find(search) == std::string::npos &&
      core::lower_text(row_text(row, "client")).find(search) == std::string::npos) {
    return false;
  }
  for (const char* key : {"status", "due_status", "payment_status"}) {
    const std::string wanted = text_or(args, key, "all");
    const char* field = std::string_view(key) == "status" ? "display_status" : key;
    if (wanted != "all" && row_text(row, field) != wanted) return false;
  }
  if (const std::string client = text_or(args, "client_id", ""); !client.empty() && row_text(row, "client_id") != client)
    return false;
  const std::string date = row_text(row, "date");
  if (const std::string start = text_or(args, "date_start", ""); !start.empty() && date < start) return false;
  if (const std::string end = text_or(args, "date_end", ""); !end.empty() && date > end) return false;
  return in_category(row, text_or(args, "category", "all"));
}

core::Result<InvoiceFilter> read_invoice_filter(const json& args) {
  InvoiceFilter f;
  f.date_start = text_or(args, "date_start", "");
  f.date_end = text_or(args, "date_end", "");
  if (!f.date_start.empty()) {
    if (auto d = core::parse_date_arg(f.date_start); !d) return core::pass(d);
  }
  if (!f.date_end.empty()) {
    if (auto d = core::parse_date_arg(f.date_end); !d) return core::pass(d);
  }
  if (!f.date_start.empty() && !f.date_end.empty() && f.date_start > f.date_end) return core::fail("INVALID_DATE");
  f.page = count_or(args, "page", 1);
  f.page_size = count_or(args, "page_size", 25);
  if (f.page < 1 || f.page > kMaxPage || f.page_size < 1 || f.page_size > kMaxPageSize) return core::fail("INVALID_INPUT");
  f.search = core::lower_text(text_or(args, "search", ""));
  f.status = text_or(args, "status", "all");
  f.due_status = text_or(args, "due_status", "all");
  f.payment_status = text_or(args, "payment_status", "all");
  f.category = text_or(args, "category", "all");
  f.client_id = text_or(args, "client_id", "");
  return f;
}

core::Result<json> filter_invoice_rows(const json& rows, const json& args) {
  auto filter = read_invoice_filter(args);
  if (!filter) return core::pass(filter);
  const std::int64_t page_size = filter->page_size;
  std::vector<const json*> kept;
  for (const json& row : rows) {
    if (invoice_list_filter(row, args, filter->search)) kept.push_back(&row);
  }
  const auto total = static_cast<std::int64_t>(kept.size());
  const std::int64_t pages = std::max<std::int64_t>(1, (total + page_size - 1) / page_size);
  const std::int64_t page = std::min(filter->page, pages);
  json out = json::array();
  for (std::int64_t i = (page - 1) * page_size; i < total && i < page * page_size; ++i)
    out.push_back(*kept[static_cast<std::size_t>(i)]);
  return json{{"rows", std::move(out)}, {"total", total}, {"page", page}, {"page_size", page_size}, {"pages", pages}};
}

}  // namespace quillance::commercial
