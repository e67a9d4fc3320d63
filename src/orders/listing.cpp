// The list of orders (filtered, sorted, paged in the database) and whether a quotation was
// already turned into an order or an invoice.
#include <array>

#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "orders/arguments.hpp"
#include "orders/handlers.hpp"
#include "orders/quotation_source.hpp"
#include "state/sessions.hpp"

namespace quillance::orders {

namespace {

#define ORDER_FILTER                                                                                                  \
  " FROM sales_orders o WHERE (?1='' OR instr(lower(coalesce(o.number,'')||' '||"                                     \
  "coalesce(json_extract(o.client_snapshot,'$.name'),'')),lower(?1))>0) AND (?2 IS NULL OR o.status=?2) AND "         \
  "(?3 IS NULL OR o.client_id=?3) AND (?4 IS NULL OR o.date>=?4) AND (?5 IS NULL OR o.date<=?5)"
#define ORDER_PAGE                                                                                                    \
  "SELECT o.id,o.number,o.date,o.status,json_extract(o.client_snapshot,'$.name') customer,(SELECT "                   \
  "coalesce(sum(total_cents),0) FROM sales_order_lines l WHERE l.order_id=o.id) total_cents" ORDER_FILTER " ORDER BY "
#define ORDER_TAIL ",o.id ASC LIMIT ?6 OFFSET ?7"

constexpr const char* kCount = "SELECT count(*)" ORDER_FILTER;

// One statement per sort key and direction, each a constant text. Numbers sort by year and
// sequence rather than as texts, so BC-2025-10000 follows BC-2025-9999; drafts, which have
// neither, come first ascending and last descending, as a missing number would.
struct SortKey {
  std::string_view name;
  const char* ascending;
  const char* descending;
};
constexpr std::array<SortKey, 5> kSortKeys = {{
    {"date", ORDER_PAGE "o.date ASC" ORDER_TAIL, ORDER_PAGE "o.date DESC" ORDER_TAIL},
    {"number", ORDER_PAGE "o.number_year ASC,o.number_seq ASC" ORDER_TAIL,
     ORDER_PAGE "o.number_year DESC,o.number_seq DESC" ORDER_TAIL},
    {"status", ORDER_PAGE "o.status ASC" ORDER_TAIL, ORDER_PAGE "o.status DESC" ORDER_TAIL},
    {"customer", ORDER_PAGE "customer ASC" ORDER_TAIL, ORDER_PAGE "customer DESC" ORDER_TAIL},
    {"total_cents", ORDER_PAGE "total_cents ASC" ORDER_TAIL, ORDER_PAGE "total_cents DESC" ORDER_TAIL},
}};

#undef ORDER_TAIL
#undef ORDER_PAGE
#undef ORDER_FILTER

constexpr std::int64_t kMaxPage = 1'000'000;
constexpr std::int64_t kMaxPageSize = 100;
constexpr std::size_t kMaxSearchBytes = 200;

core::SqlValue optional_value(const std::optional<std::string>& v) {
  return v ? core::SqlValue{*v} : core::SqlValue{core::SqlNull{}};
}

struct Query {
  const char* page_sql = nullptr;
  std::vector<core::SqlValue> filter;
};

// The checks of the listing's arguments, in their order, and the statement they choose.
core::Result<Query> checked_query(const Index& x) {
  if (x.page < 1 || x.page > kMaxPage || x.page_size < 1 || x.page_size > kMaxPageSize) return core::fail("INVALID_INPUT");
  if (x.search.size() > kMaxSearchBytes) return core::fail("INVALID_INPUT");
  Query q;
  for (const SortKey& key : kSortKeys) {
    if (key.name == x.sort) q.page_sql = x.descending ? key.descending : key.ascending;
  }
  if (q.page_sql == nullptr) return core::fail("INVALID_INPUT");
  if (x.status && *x.status != "draft" && *x.status != "confirmed" && *x.status != "closed") {
    return core::fail("INVALID_INPUT");
  }
  if (x.client_id) {
    if (auto s = core::parse_uuid_arg(*x.client_id); !s) return core::pass(s);
  }
  if (x.date_from) {
    if (auto s = core::parse_date_arg(*x.date_from); !s) return core::pass(s);
  }
  if (x.date_to) {
    if (auto s = core::parse_date_arg(*x.date_to); !s) return core::pass(s);
  }
  if (x.date_from && x.date_to && *x.date_from > *x.date_to) return core::fail("INVALID_INPUT");
  q.filter = {core::trim_unicode(x.search), optional_value(x.status), optional_value(x.client_id),
              optional_value(x.date_from), optional_value(x.date_to)};
  return q;
}

core::Result<std::int64_t> count_orders(core::Connection& db, const std::vector<core::SqlValue>& filter) {
  auto st = db.prepare_cached(kCount);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(filter); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0);
}

bool is_text(const Cell& c, std::string_view text) { return c.is_text() && c.text == text; }

}  // namespace

core::Result<json> order_index(state::AppState& state, const state::Actor& /*actor*/, const json& args) {
  auto index = read_index(args);
  if (!index) return core::pass(index);
  auto query = checked_query(*index);
  if (!query) return core::pass(query);
  auto total = count_orders(state.db, query->filter);
  if (!total) return core::pass(total);
  std::vector<core::SqlValue> params = query->filter;
  params.emplace_back(index->page_size);
  params.emplace_back((index->page - 1) * index->page_size);
  auto rows = core::query_json(state.db, query->page_sql, params);
  if (!rows) return core::pass(rows);
  return json{{"rows", std::move(*rows)}, {"total", *total}, {"page", index->page}, {"page_size", index->page_size}};
}

core::Result<json> quotation_conversion_state(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = read_key(args, "quotation_id");
  if (!id) return core::pass(id);
  if (auto s = core::parse_uuid_arg(*id); !s) return core::pass(s);
  auto source = read_quotation_source(state.db, *id);
  if (!source) return core::pass(source);
  if (!*source || !is_text((*source)->document[kQuoteKind], "quotation")) return core::fail("NOT_FOUND");
  const Cell& status = (*source)->document[kQuoteStatus];
  const auto& route = (*source)->route;
  const bool routed = route && route->route_kind.is_text();
  json destination = nullptr;
  if (routed && route->route_kind.text == "invoice" && state::holds_permission(actor, "invoices.view")) {
    destination = json{{"kind", "invoice"}, {"id", route->invoice_id.to_json()}};
  } else if (routed && route->route_kind.text == "order" && state::holds_permission(actor, "orders.view")) {
    destination = json{{"kind", "order"}, {"id", route->order_id.to_json()}};
  }
  const bool open = !routed && is_text(status, "accepted") && state::holds_permission(actor, "quotations.validate");
  return json{{"status", status.to_json()},
              {"route", routed ? json(route->route_kind.text) : json(nullptr)},
              {"destination", std::move(destination)},
              {"eligible_order", open && state::holds_permission(actor, "orders.manage")},
              {"eligible_invoice", open && state::holds_permission(actor, "invoices.manage")}};
}

}  // namespace quillance::orders
