// "invoices.index": the invoices page's list. Every invoice, drafts included, with its derived
// statuses, filtered, counted and paged in SQL beside the receivables (invoice_rows.cpp), so that
// both lists state an invoice's money situation with the one rule. The invoices page has its own
// reading of the arguments: texts trimmed and refused when they are not texts, an empty value or
// "all" for any (the client included), paging values brought into range instead of refused, and
// a period that ends before it starts simply holds no invoice.
#include <algorithm>
#include <limits>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"

namespace quillance::commercial {

namespace {

// The receivables' reader refuses pages past this; a page beyond the last is answered as the
// last one anyway.
constexpr std::int64_t kLargestPage = 1'000'000;

// A JSON integer within int64, or the fallback for anything else (a text, a fraction, an integer
// too large).
std::int64_t paging_value(const json& args, const char* key, std::int64_t fallback) {
  return core::integer_member(args, key).value_or(fallback);
}

}  // namespace

core::Result<json> handle_invoices_index(state::AppState& state, const state::Actor&, const json& args) {
  const std::string today = core::today_text();
  json list = json::object();
  for (const char* key :
       {"search", "client_id", "status", "payment_status", "due_status", "category", "date_start", "date_end"}) {
    auto text = core::read_text_arg(args, key);
    if (!text) return core::pass(text);
    list[key] = std::move(*text);
  }
  for (const char* key : {"date_start", "date_end"}) {
    const auto& date = list[key].get_ref<const std::string&>();
    if (!date.empty()) {
      if (auto d = core::parse_date_arg(date); !d) return core::pass(d);
    }
  }
  for (const char* key : {"status", "payment_status", "due_status", "category"}) {
    if (list[key] == "") list[key] = "all";
  }
  if (list["client_id"] == "all") list["client_id"] = "";
  const std::int64_t page_size = std::clamp<std::int64_t>(paging_value(args, "page_size", 25), 1, 100);
  const std::int64_t page = std::clamp<std::int64_t>(paging_value(args, "page", 1), 1, kLargestPage);
  const auto& start = list["date_start"].get_ref<const std::string&>();
  const auto& end = list["date_end"].get_ref<const std::string&>();
  if (!start.empty() && !end.empty() && start > end) {
    return json{{"rows", json::array()}, {"total", 0}, {"page", 1}, {"page_size", page_size}, {"pages", 1}};
  }
  list["page"] = page;
  list["page_size"] = page_size;
  auto paged = page_all_invoices(state.db, list, today);
  if (!paged) return core::pass(paged);
  // The invoices page shows how late an invoice is, which the shared rows leave out.
  for (json& row : (*paged)["rows"]) row.update(derive_invoice_status(row, today));
  return paged;
}

}  // namespace quillance::commercial
