// The list of orders (filtered, sorted, paged in the database) and whether a quotation was
// already turned into an order or an invoice.
#include <array>

#include "commercial/commercial.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "orders/arguments.hpp"
#include "orders/handlers.hpp"
#include "orders/order_store.hpp"
#include "state/sessions.hpp"

namespace quillance::orders {

namespace {

// The filter has three written forms with the same meaning. Without a search or a client, the
// search and client terms are true for every row, and leaving them out lets the database answer
// from the index on (status, date, id) instead of reading every order with its snapshots; with a
// client and no search, the client's own index (client_id, date, id) is used. A search reads
// every order whatever the form, since it looks into the client snapshot.
#define FILTER_WHOLE                                                                                                  \
  "(?1='' OR instr(lower(coalesce(o.number,'')||' '||coalesce(json_extract(o.client_snapshot,'$.name'),'')),"        \
  "lower(?1))>0) AND (?2 IS NULL OR o.status=?2) AND (?3 IS NULL OR o.client_id=?3) AND (?4 IS NULL OR o.date>=?4) "  \
  "AND (?5 IS NULL OR o.date<=?5)"
#define FILTER_CLIENT "o.client_id=?3 AND (?2 IS NULL OR o.status=?2) AND (?4 IS NULL OR o.date>=?4) AND (?5 IS NULL OR o.date<=?5)"
#define FILTER_PLAIN "(?2 IS NULL OR o.status=?2) AND (?4 IS NULL OR o.date>=?4) AND (?5 IS NULL OR o.date<=?5)"

#define COUNT(filter) "SELECT count(*) FROM sales_orders o WHERE " filter
// The page is chosen first (row ids only, so totals and customers are computed for its rows
// alone), then each row is read.
// A search reads every order once for the page and gives the count of all matches with it, so
// the count only runs on its own when the page is empty.
#define PAGE(filter, order) "SELECT o.rowid FROM sales_orders o WHERE " filter " ORDER BY " order ",o.id ASC LIMIT ?6 OFFSET ?7"
#define COUNTED_PAGE(filter, order)                                                                                  \
  "SELECT o.rowid,count(*) OVER () FROM sales_orders o WHERE " filter " ORDER BY " order ",o.id ASC LIMIT ?6 OFFSET ?7"
#define PAGES(order) {COUNTED_PAGE(FILTER_WHOLE, order), PAGE(FILTER_CLIENT, order), PAGE(FILTER_PLAIN, order)}

#define TOTAL_OF_ORDER "(SELECT coalesce(sum(total_cents),0) FROM sales_order_lines l WHERE l.order_id=o.id)"
#define CUSTOMER_OF_ORDER "json_extract(o.client_snapshot,'$.name')"

enum FilterForm : std::size_t { kWhole, kClient, kPlain };

constexpr std::array<const char*, 3> kCount = {COUNT(FILTER_WHOLE), COUNT(FILTER_CLIENT), COUNT(FILTER_PLAIN)};

constexpr const char* kRow = "SELECT o.id,o.number,o.date,o.status," CUSTOMER_OF_ORDER " customer," TOTAL_OF_ORDER
                             " total_cents FROM sales_orders o WHERE o.rowid=?1";

// One statement per sort key, direction and filter form, each a constant text. Numbers sort by
// year and sequence rather than as texts, so BC-2025-10000 follows BC-2025-9999; drafts, which
// have neither, come first ascending and last descending, as a missing number would.
struct SortKey {
  std::string_view name;
  std::array<const char*, 3> ascending;
  std::array<const char*, 3> descending;
};
constexpr std::array<SortKey, 5> kSortKeys = {{
    {"date", PAGES("o.date ASC"), PAGES("o.date DESC")},
    {"number", PAGES("o.number_year ASC,o.number_seq ASC"), PAGES("o.number_year DESC,o.number_seq DESC")},
    {"status", PAGES("o.status ASC"), PAGES("o.status DESC")},
    {"customer", PAGES(CUSTOMER_OF_ORDER " ASC"), PAGES(CUSTOMER_OF_ORDER " DESC")},
    {"total_cents", PAGES(TOTAL_OF_ORDER " ASC"), PAGES(TOTAL_OF_ORDER " DESC")},
}};

#undef CUSTOMER_OF_ORDER
#undef TOTAL_OF_ORDER
#undef PAGES
#undef COUNTED_PAGE
#undef PAGE
#undef COUNT
#undef FILTER_PLAIN
#undef FILTER_CLIENT
#undef FILTER_WHOLE

constexpr std::int64_t kMaxPage = 1'000'000;
constexpr std::int64_t kMaxPageSize = 100;
constexpr std::size_t kMaxSearchBytes = 200;

core::SqlValue optional_search_value(const std::optional<std::string>& v) {
  return v ? core::SqlValue{*v} : core::SqlValue{core::SqlNull{}};
}

struct Query {
  const SortKey* key = nullptr;
  FilterForm form = kWhole;
  std::vector<core::SqlValue> filter;
};

// The checks of the listing's arguments, in their order, and the statements they choose.
core::Result<Query> checked_query(const Index& x) {
  if (x.page < 1 || x.page > kMaxPage || x.page_size < 1 || x.page_size > kMaxPageSize) return core::fail("INVALID_INPUT");
  if (x.search.size() > kMaxSearchBytes) return core::fail("INVALID_INPUT");
  Query q;
  for (const SortKey& key : kSortKeys) {
    if (key.name == x.sort) q.key = &key;
  }
  if (q.key == nullptr) return core::fail("INVALID_INPUT");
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
  std::string search = core::trim_unicode(x.search);
  q.form = !search.empty() ? kWhole : x.client_id ? kClient : kPlain;
  q.filter = {std::move(search), optional_search_value(x.status), optional_search_value(x.client_id), optional_search_value(x.date_from),
              optional_search_value(x.date_to)};
  return q;
}

core::Result<std::int64_t> count_orders(core::Connection& db, const Query& q) {
  auto st = db.prepare_cached(kCount[q.form]);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(q.filter); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0);
}

struct Page {
  std::vector<std::int64_t> rowids;
  std::optional<std::int64_t> total;  // given by the search's page statement when it has rows
};

core::Result<Page> page_rows(core::Connection& db, const Query& q, const Index& x) {
  auto st = db.prepare_cached(x.descending ? q.key->descending[q.form] : q.key->ascending[q.form]);
  if (!st) return core::pass_db(st);
  std::vector<core::SqlValue> params = q.filter;
  params.emplace_back(x.page_size);
  params.emplace_back((x.page - 1) * x.page_size);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  Page page;
  for (;;) {
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) break;
    page.rowids.push_back(st->column_int64(0));
    if (st->column_count() > 1) page.total = st->column_int64(1);
  }
  return page;
}

bool cell_is_text(const Cell& c, std::string_view text) { return c.is_text() && c.text == text; }

}  // namespace

core::Result<json> order_index(state::AppState& state, const state::Actor& /*actor*/, const json& args) {
  auto index = read_index(args);
  if (!index) return core::pass(index);
  auto query = checked_query(*index);
  if (!query) return core::pass(query);
  auto page = page_rows(state.db, *query, *index);
  if (!page) return core::pass(page);
  std::int64_t total = 0;
  if (page->total) {
    total = *page->total;
  } else {
    auto counted = count_orders(state.db, *query);
    if (!counted) return core::pass(counted);
    total = *counted;
  }
  json rows = json::array();
  for (std::int64_t rowid : page->rowids) {
    auto row = core::query_json(state.db, kRow, {rowid});
    if (!row) return core::pass(row);
    if (row->empty()) return std::unexpected(core::storage_error());
    rows.push_back(std::move(row->front()));
  }
  return json{{"rows", std::move(rows)}, {"total", total}, {"page", index->page}, {"page_size", index->page_size}};
}

core::Result<json> quotation_conversion_state(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = read_key(args, "quotation_id");
  if (!id) return core::pass(id);
  if (auto s = core::parse_uuid_arg(*id); !s) return core::pass(s);
  auto source = commercial::read_quotation_source(state.db, *id);
  if (!source) return core::pass(source);
  if (!*source || !cell_is_text((*source)->document[kQuoteKind], "quotation")) return core::fail("NOT_FOUND");
  const Cell& status = (*source)->document[kQuoteStatus];
  const auto& route = (*source)->route;
  const bool routed = route && route->route_kind.is_text();
  json destination = nullptr;
  if (routed && route->route_kind.text == "invoice" && state::holds_permission(actor, "invoices.view")) {
    destination = json{{"kind", "invoice"}, {"id", route->invoice_id.to_json()}};
  } else if (routed && route->route_kind.text == "order" && state::holds_permission(actor, "orders.view")) {
    destination = json{{"kind", "order"}, {"id", route->order_id.to_json()}};
  }
  const bool open = !routed && cell_is_text(status, "accepted") && state::holds_permission(actor, "quotations.validate");
  return json{{"status", status.to_json()},
              {"route", routed ? json(route->route_kind.text) : json(nullptr)},
              {"destination", std::move(destination)},
              {"eligible_order", open && state::holds_permission(actor, "orders.manage")},
              {"eligible_invoice", open && state::holds_permission(actor, "invoices.manage")}};
}

}  // namespace quillance::orders
