// The list of delivery notes, one page at a time, filtered and searched in the database. It runs
// without a transaction: the request holds the application state, so no write comes between
// the count and the page.
#include <array>

#include "core/args.hpp"
#include "core/query.hpp"
#include "deliveries/handlers.hpp"
#include "deliveries/store.hpp"

namespace quillance::deliveries {

namespace {

// The count and the pages share this text, so the total always describes the same rows. NULL
// switches off the order or status filter, an empty string the search. Each coalesce matters: in
// SQL one NULL makes the whole concatenation NULL, and an unnumbered draft would never be found.
// With instr, % and _ in a search are plain characters.
#define QUILLANCE_NOTE_FILTER                                                                                   \
  " FROM delivery_notes WHERE (?1 IS NULL OR order_id=?1) AND (?2 IS NULL OR status=?2) AND (?3='' OR "         \
  "instr(lower(coalesce(number,'')||' '||recipient_name||' '||coalesce((SELECT number FROM sales_orders WHERE " \
  "id=delivery_notes.order_id),'')||' '||coalesce(json_extract(client_snapshot,'$.name'),'')),lower(?3))>0)"
// The sort is pasted in as literal text because a column or direction cannot be bound as a
// parameter. The closing id settles ties, so that notes of equal date do not repeat or vanish
// between pages.
#define QUILLANCE_NOTE_PAGE(order)                                                                                 \
  "SELECT id,order_id,number,date,status,revision,recipient_name,(SELECT number FROM sales_orders WHERE "          \
  "id=delivery_notes.order_id) order_number,json_extract(client_snapshot,'$.name') customer" QUILLANCE_NOTE_FILTER \
  " ORDER BY " order ",id ASC LIMIT ?4 OFFSET ?5"

constexpr const char* kCount = "SELECT count(*)" QUILLANCE_NOTE_FILTER;
// One constant text per sort and direction. A number sorts by its year and sequence, so that
// BL-2025-10000 comes after BL-2025-9999; unnumbered notes sort as NULL does.
constexpr std::array<std::array<const char*, 2>, 3> kPages = {{
    {QUILLANCE_NOTE_PAGE("date ASC"), QUILLANCE_NOTE_PAGE("date DESC")},
    {QUILLANCE_NOTE_PAGE("number_year ASC,number_seq ASC"), QUILLANCE_NOTE_PAGE("number_year DESC,number_seq DESC")},
    {QUILLANCE_NOTE_PAGE("status ASC"), QUILLANCE_NOTE_PAGE("status DESC")},
}};
#undef QUILLANCE_NOTE_PAGE
#undef QUILLANCE_NOTE_FILTER

// handle_index reads these fields by position, 0 for page up to 6 for descending, so a change of
// order here must be made there too.
constexpr auto kIndexFields =
    std::to_array<std::string_view>({"page", "page_size", "order_id", "status", "search", "sort", "descending"});
// In the same order as the rows of kPages: the index found here selects the text there.
constexpr auto kSorts = std::to_array<std::string_view>({"date", "number", "status"});

// With both limits at their highest the offset is 999,999 * 100 = 99,999,900, far from overflowing
// 64 bits.
constexpr std::int64_t kMaxListPage = 1'000'000;
constexpr std::int64_t kMaxPageSize = 100;
// Counted in bytes, so an accented letter in UTF-8 uses up two or more.
constexpr std::size_t kMaxListSearchBytes = 200;

bool invalid_delivery_status(std::string_view status) {
  return status != "draft" && status != "confirmed" && status != "cancelled" && status != "reversed";
}

core::SqlValue optional_sql_text(const std::optional<std::string>& t) { return t ? core::SqlValue(*t) : core::SqlValue(); }

}  // namespace

core::Result<json> handle_index(state::AppState& state, const state::Actor& /*actor*/, const json& args) {
  auto f = RecordFields::open(args, kIndexFields, 4);
  if (!f) return core::pass(f);
  auto page = f->integer_or(0, 1);
  if (!page) return core::pass(page);
  auto page_size = f->integer_or(1, 25);
  if (!page_size) return core::pass(page_size);
  auto order_id = f->optional_text(2);
  if (!order_id) return core::pass(order_id);
  auto status = f->optional_text(3);
  if (!status) return core::pass(status);
  auto search = f->text_or(4, "");
  if (!search) return core::pass(search);
  auto sort = f->text_or(5, "date");
  if (!sort) return core::pass(sort);
  auto descending = f->boolean_or(6, false);
  if (!descending) return core::pass(descending);

  // Checked before the offset is computed: page 0 with 25 rows would give -25.
  if (*page < 1 || *page > kMaxListPage || *page_size < 1 || *page_size > kMaxPageSize) return core::fail("INVALID_INPUT");
  if (search->size() > kMaxListSearchBytes) return core::fail("INVALID_INPUT");
  if (*status && invalid_delivery_status(**status)) return core::fail("INVALID_INPUT");
  // The outer optional tells whether an order was given at all. Only then is its text checked as
  // an identifier.
  if (*order_id) {
    if (auto s = core::parse_uuid_arg(**order_id); !s) return core::pass(s);
  }
  // The size itself stands for "not found" and is refused below, before it could index past the
  // end of kPages.
  std::size_t sort_index = kSorts.size();
  for (std::size_t i = 0; i < kSorts.size(); ++i) {
    if (kSorts[i] == *sort) sort_index = i;
  }
  if (sort_index == kSorts.size()) return core::fail("INVALID_INPUT");

  const core::SqlValue order_param = optional_sql_text(*order_id);
  const core::SqlValue status_param = optional_sql_text(*status);
  auto total = core::scalar<std::int64_t>(state.db, kCount, {order_param, status_param, *search});
  if (!total) return core::pass(total);
  // Page 3 of 25 rows skips (3 - 1) * 25 = 50. A page past the end gives no rows but still the
  // full total.
  auto rows = core::query_json(state.db, kPages[sort_index][*descending ? 1 : 0],
                               {order_param, status_param, *search, *page_size, (*page - 1) * *page_size});
  if (!rows) return core::pass(rows);
  return json{{"rows", std::move(*rows)}, {"total", *total}, {"page", *page}, {"page_size", *page_size}};
}

}  // namespace quillance::deliveries
