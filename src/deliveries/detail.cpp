// The read side of delivery notes: one note's detail with the actions it offers, and the orders
// (or one order's lines) a new note can be drafted against. Nothing here writes.
#include <array>
#include <limits>

#include "core/args.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "deliveries/claims.hpp"
#include "deliveries/deliveries.hpp"
#include "deliveries/handlers.hpp"
#include "deliveries/store.hpp"
#include "masterdata/masterdata.hpp"
#include "state/sessions.hpp"
#include "state/verification.hpp"

namespace quillance::deliveries {

namespace {

// Answers two read requests, each inside one deferred transaction, so all parts of a reply come
// from the same database state. For a note, the loaded record is handed to delivery_detail, which
// adds the source order, the eligibility flags and, where the user's permissions allow, the
// invoice association and the reversal history. The small helpers judge the JSON rows already
// loaded and run no query, except the two that ask about claims. For sources, the presence of
// order_id selects between one order with its lines and a searched page of orders.
constexpr const char* kOrderSource = "SELECT id,number,status,revision FROM sales_orders WHERE id=?1";
constexpr const char* kReversalHistory = "SELECT reason,created_at FROM delivery_reversals WHERE delivery_id=?1";
constexpr const char* kSourceOrder = "SELECT id,number,date,status,revision FROM sales_orders WHERE id=?1";
// The inner query computes the quantities per order line and the outer one adds the descriptive
// columns. Both use the same ?1, so the order id is bound once.
constexpr const char* kSourceLines =
    "SELECT l.id,q.order_line_id,l.description,l.unit,l.item_type,q.ordered_milli,q.delivered_milli,q.closed_milli,"
    "q.remaining_milli FROM sales_order_lines l JOIN (" QUILLANCE_LINE_QUANTITIES(
        "FROM sales_order_lines l WHERE l.order_id=?1") ") q ON q.order_line_id=l.id WHERE l.order_id=?1 "
    "ORDER BY l.position";

// The confirmed orders with some line left to deliver whose number or client name contains the
// search text. "Left to deliver" is the remaining quantity of delivery_remaining, read through
// the order's own note lines and closures (see store.hpp).
#define QUILLANCE_DELIVERABLE_FILTER                                                                                 \
  " FROM sales_orders o WHERE o.status='confirmed' AND EXISTS(SELECT 1 FROM sales_order_lines l WHERE "              \
  "l.order_id=o.id AND l.quantity_milli-" QUILLANCE_LINE_DELIVERED_MILLI("l") "-"                                    \
  QUILLANCE_LINE_CLOSED_MILLI("l") ">0) AND instr(lower(coalesce(o.number,'')||' '||coalesce(json_extract(o.client_snapshot," \
  "'$.name'),'')),lower(?1))>0"
// Shares its filter with the page query, so the total counts the same orders that the pages list.
// The filter uses instr, so % and _ in a search are ordinary characters, and coalesce keeps an
// order without a number findable by client name.
constexpr const char* kDeliverableCount = "SELECT count(*)" QUILLANCE_DELIVERABLE_FILTER;
// The id breaks ties between orders of the same date; without it, such orders could repeat or
// vanish between pages.
constexpr const char* kDeliverablePage =
    "SELECT o.id,o.number,json_extract(o.client_snapshot,'$.name') customer" QUILLANCE_DELIVERABLE_FILTER
    " ORDER BY o.date DESC,o.id LIMIT 25 OFFSET ?2";
#undef QUILLANCE_DELIVERABLE_FILTER

// Must equal the LIMIT written in kDeliverablePage: this value only computes the offset, and a
// difference would make pages overlap or skip orders.
constexpr std::int64_t kSourcesPageSize = 25;
// Bounds the offset as well: the last page starts at 999,999 * 25 = 24,999,975, far from overflow.
constexpr std::int64_t kMaxPage = 1'000'000;
// Counted in bytes, so 200 allows only 100 letters that take two bytes each in UTF-8.
constexpr std::size_t kMaxSearchBytes = 200;

// handle_sources reads these by index (0, 1, 2), so a change of order here must be made there too.
constexpr auto kSourcesFields = std::to_array<std::string_view>({"order_id", "search", "page"});

// An integer member (a JSON integer or a decimal text, as rows carry large values), with a
// default for absent values and anything else.
std::int64_t int_or(const json& row, std::string_view key, std::int64_t fallback) {
  return int_member(row, key).value_or(fallback);
}

bool order_has_remaining(const json& rows) {
  for (const auto& row : rows) {
    if (int_or(row, "remaining_milli", 0) > 0) return true;
  }
  return false;
}

// Some line has something delivered and some line something remaining.
bool closable(const json& quantities) {
  bool delivered = false;
  for (const auto& row : quantities) delivered = delivered || int_or(row, "delivered_milli", 0) > 0;
  return delivered && order_has_remaining(quantities);
}

// Every line of the note fits the remaining quantity of its order line.
bool lines_fit(const json& lines, const json& quantities) {
  for (const auto& line : lines) {
    const std::string* order_line_id = text_member(line, "order_line_id");
    // Unreadable figures count against the note: a missing quantity becomes the largest integer,
    // and a missing remaining quantity becomes -1, below any positive quantity. With 2500
    // remaining, a line of 2500 fits and one of 2501 does not.
    const std::int64_t quantity = int_or(line, "quantity_milli", std::numeric_limits<std::int64_t>::max());
    bool fits = false;
    for (const auto& q : quantities) {
      const std::string* id = text_member(q, "order_line_id");
      if (id != nullptr && order_line_id != nullptr && *id == *order_line_id &&
          int_or(q, "remaining_milli", -1) >= quantity) {
        fits = true;
        break;
      }
    }
    // Also reached when the order line does not appear among the quantities at all.
    if (!fits) return false;
  }
  return true;
}

core::Result<json> invoice_association(core::Connection& db, const json& note) {
  const std::string* id = text_member(note, "id");
  if (id == nullptr) return core::fail("INVALID_INPUT");
  auto claims = active_delivery_claims(db, *id);
  if (!claims) return core::pass(claims);
  // A note without claims still gets an association, so the reader can tell it from one where the
  // member is absent.
  if (claims->empty()) return json{{"state", "unclaimed"}, {"invoice", nullptr}};
  json invoice = std::move(claims->front());
  const std::string* state = text_member(invoice, "state");
  // An unexpected claim state fails the whole detail rather than passing for unclaimed.
  if (state == nullptr || (*state != "reserved" && *state != "validated")) return core::fail("INVALID_INPUT");
  // The state is copied before the invoice is moved, because the pointer refers to text inside
  // that invoice.
  json association = {{"state", *state}};
  association["invoice"] = std::move(invoice);
  return association;
}

// The costly condition last: the whole verification runs only for a confirmed note and a user
// who may reverse it, and its answer is remembered while the database does not change.
core::Result<bool> may_reverse(state::AppState& state, const state::Actor& actor, const json& note) {
  const std::string* status = text_member(note, "status");
  if (!state::holds_permission(actor, "deliveries.reverse") || status == nullptr || *status != "confirmed") {
    return false;
  }
  // A failed verification only withdraws the action, and the note stays readable. The write itself
  // reports the same condition as an error in check_reversal_allowed.
  if (!state::verify_state_database_scoped(state)) return false;
  const std::string* id = text_member(note, "id");
  if (id == nullptr) return core::fail("INVALID_INPUT");
  auto claimed = is_delivery_claimed(state.db, *id);
  if (!claimed) return core::pass(claimed);
  return !*claimed;
}

}  // namespace

core::Result<json> delivery_detail(state::AppState& state, const state::Actor& actor, json record) {
  core::Connection& db = state.db;
  if (auto s = masterdata::resolve_company_snapshot_in(db, record["delivery"]); !s) return core::pass(s);
  const json& note = record["delivery"];
  const std::string* order_id = text_member(note, "order_id");
  if (order_id == nullptr) return core::fail("INVALID_INPUT");
  auto sources = core::query_json(db, kOrderSource, {*order_id});
  if (!sources) return core::pass(sources);
  // A missing order gives a null source, not an error. Edit, confirm and close_remaining then turn
  // false, while cancel stays possible, just as cancel_delivery ignores the order.
  json source = sources->empty() ? json(nullptr) : std::move(sources->front());
  const bool order_confirmed =
      !source.is_null() && text_member(source, "status") != nullptr && *text_member(source, "status") == "confirmed";
  const json& quantities = record["quantities"];
  // A missing member reads as null through the non-const record, so this check covers absence as
  // well as a wrong type.
  if (!quantities.is_array()) return core::fail("INVALID_INPUT");
  const bool can_close = closable(quantities);
  const json& lines = record["lines"];
  if (!lines.is_array()) return core::fail("INVALID_INPUT");
  const bool fit = lines_fit(lines, quantities);

  // The association is left out entirely when the user lacks this permission or the claims table
  // does not exist.
  if (state::holds_permission(actor, "invoices.view")) {
    auto has_claims = claims_table_exists(db);
    if (!has_claims) return core::pass(has_claims);
    if (*has_claims) {
      auto association = invoice_association(db, note);
      if (!association) return core::pass(association);
      record["invoice_association"] = std::move(*association);
    }
  }

  const std::string* status_text = text_member(note, "status");
  const std::string status = status_text ? *status_text : std::string();
  const auto holds = [&](std::string_view p) { return state::holds_permission(actor, p); };
  auto reverse = may_reverse(state, actor, note);
  if (!reverse) return core::pass(reverse);
  // These flags only tell the user what to expect; confirm_delivery, for one, checks status and
  // quantities again. close_remaining depends on the order and not on the note's status, so even a
  // cancelled note can offer it.
  record["eligibility"] = json{
      {"edit", order_confirmed && holds("orders.view") && holds("deliveries.manage") && status == "draft"},
      {"cancel", holds("deliveries.manage") && status == "draft"},
      {"confirm", fit && order_confirmed && holds("deliveries.confirm") && status == "draft"},
      {"reverse", *reverse},
      {"close_remaining", order_confirmed && can_close && holds("orders.cancel") && holds("orders.view")},
      {"source_link", holds("orders.view")},
  };
  record["source"] = std::move(source);

  if (holds("deliveries.reverse")) {
    const std::string* id = text_member(note, "id");
    if (id == nullptr) return core::fail("INVALID_INPUT");
    auto history = core::query_json(db, kReversalHistory, {*id});
    if (!history) return core::pass(history);
    record["reversal_history"] = std::move(*history);
  }
  return record;
}

core::Result<json> handle_detail(state::AppState& state, const state::Actor& actor, const json& args) {
  auto key = read_key(args);
  if (!key) return core::pass(key);
  // The id's form is checked before a transaction is opened.
  if (auto s = core::parse_uuid_arg(key->id); !s) return core::pass(s);
  auto tx = core::Transaction::begin(state.db, core::Transaction::Kind::Deferred);
  if (!tx) return core::pass_db(tx);
  auto record = load_delivery(state.db, key->id);
  if (!record) return core::pass(record);
  auto detail = delivery_detail(state, actor, std::move(*record));
  if (!detail) return core::pass(detail);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return detail;
}

core::Result<json> handle_sources(state::AppState& state, const state::Actor& /*actor*/, const json& args) {
  auto f = RecordFields::open(args, kSourcesFields, 1);
  if (!f) return core::pass(f);
  auto order_id = f->optional_text(0);
  if (!order_id) return core::pass(order_id);
  auto search = f->text_or(1, "");
  if (!search) return core::pass(search);
  auto page = f->integer_or(2, 1);
  if (!page) return core::pass(page);
  // The limits on page and search apply even when order_id is given, although that branch uses
  // neither.
  if (*page < 1 || *page > kMaxPage || search->size() > kMaxSearchBytes) return core::fail("INVALID_INPUT");

  core::Connection& db = state.db;
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::Deferred);
  if (!tx) return core::pass_db(tx);
  json reply;
  // An order_id takes precedence, and the reply then has a different shape: order, lines and
  // eligible instead of rows, total and page.
  if (*order_id) {
    if (auto s = core::parse_uuid_arg(**order_id); !s) return core::pass(s);
    auto orders = core::query_json(db, kSourceOrder, {**order_id});
    if (!orders) return core::pass(orders);
    if (orders->empty()) return core::fail("NOT_FOUND");
    auto lines = core::query_json(db, kSourceLines, {**order_id});
    if (!lines) return core::pass(lines);
    json order = std::move(orders->front());
    const std::string* status = text_member(order, "status");
    // An order of any status is returned with its lines; this flag tells whether a note can be
    // drafted. It must be computed before the next statement moves the order and lines away.
    const bool eligible = status != nullptr && *status == "confirmed" && order_has_remaining(*lines);
    reply = json{{"order", std::move(order)}, {"lines", std::move(*lines)}, {"eligible", eligible}};
  } else {
    auto total = core::scalar<std::int64_t>(db, kDeliverableCount, {*search});
    if (!total) return core::pass(total);
    // Pages count from 1: page 3 skips (3 - 1) * 25 = 50 orders. A page past the end has no rows
    // but still carries the total.
    auto rows = core::query_json(db, kDeliverablePage, {*search, (*page - 1) * kSourcesPageSize});
    if (!rows) return core::pass(rows);
    reply = json{{"rows", std::move(*rows)}, {"total", *total}, {"page", *page}};
  }
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return reply;
}

}  // namespace quillance::deliveries
