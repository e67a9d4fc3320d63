// Confirmation: a draft order gets its yearly number "BC-<year>-<sequence>" and is frozen.
#include "core/query.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/dates.hpp"
#include "core/storage_error.hpp"
#include "orders/arguments.hpp"
#include "masterdata/masterdata.hpp"
#include "orders/detail.hpp"
#include "orders/handlers.hpp"
#include "orders/order_store.hpp"
#include "state/write_frame.hpp"

namespace quillance::orders {

namespace {

constexpr const char* kSelectCounter = "SELECT last_value FROM sales_document_sequences WHERE kind='order' AND year=?1";
// Gives 0 for a year without numbered orders, which matches the value used for a missing counter.
constexpr const char* kSelectHighest =
    "SELECT coalesce(max(number_seq),0) FROM sales_orders WHERE number_year=?1 AND number IS NOT NULL";
constexpr const char* kAdvanceCounter = "UPDATE sales_document_sequences SET last_value=?1 WHERE kind='order' AND year=?2";
// Starts at 1 because the order being confirmed takes that first number itself.
constexpr const char* kStartCounter = "INSERT INTO sales_document_sequences VALUES('order',?1,1)";
constexpr const char* kSelectItemType = "SELECT type FROM catalog_items WHERE id=?1 AND active=1";
// The conditions on status and revision repeat what was checked in the code, so the update can
// touch just the draft revision that was examined.
constexpr const char* kConfirmOrder =
    "UPDATE sales_orders SET status='confirmed',number=?1,number_year=?2,number_seq=?3,confirmed_by=?4,"
    "confirmed_at=CURRENT_TIMESTAMP,revision=revision+1,client_snapshot=?5,company_snapshot=?6,"
    "updated_at=CURRENT_TIMESTAMP WHERE id=?7 AND status='draft' AND revision=?8";

constexpr std::int64_t kMaxSequence = std::numeric_limits<std::int64_t>::max();

// A hand-drafted order is checked against the catalogue again: every item still active and of
// the line's type.
core::Status check_items(core::Connection& db, const std::vector<LineCells>& lines) {
  for (const LineCells& line : lines) {
    // A line without an item has nothing to compare with the catalogue.
    if (!line[kLineItemId].is_text()) continue;
    auto st = db.prepare_cached(kSelectItemType);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind(1, std::string_view(line[kLineItemId].text)); !b) return core::pass_db(b);
    auto row = st->step();
    if (!row) return core::pass_db(row);
    // No row means the item is unknown or no longer active. The column is looked at after that
    // test, since there is no value to read without a row.
    if (!*row || st->column_type(0) != SQLITE_TEXT || !line[kLineItemType].is_text() ||
        st->column_text(0) != line[kLineItemType].text) {
      return core::fail("INVALID_REFERENCE");
    }
  }
  return {};
}

// Both are texts ready to be stored in the order's snapshot columns.
struct Snapshots {
  std::string client;
  std::string company;
};

// Fresh snapshots for a hand-drafted order; the quotation's own for an order made from one.
core::Result<Snapshots> snapshots_for(core::Connection& db, const OrderCells& order, const std::vector<LineCells>& lines) {
  // Returns before the catalogue check, so an item archived since the quotation does not stop this
  // function, and later changes to the client do not alter the stored snapshot.
  if (!order[kOrderSourceQuoteId].is_null()) {
    return Snapshots{order[kOrderClientSnapshot].text, order[kOrderCompanySnapshot].text};
  }
  if (auto s = check_items(db, lines); !s) return core::pass(s);
  auto client = masterdata::client_snapshot(db, order[kOrderClientId].text);
  if (!client) return core::pass(client);
  auto company = masterdata::take_company_snapshot(db);
  if (!company) return core::pass(company);
  return Snapshots{std::move(*client), std::move(*company)};
}

struct Number {
  std::int64_t year = 0;
  std::int64_t sequence = 0;
  std::string text;
};

// The next number of the order's year, after the counter was found in step with the numbers
// already used; the counter is advanced (or started) here.
core::Result<Number> take_number(core::Connection& db, const Cell& date) {
  // The date has to be proved well formed before its first four characters are converted, because
  // stoll throws on text that is not a number.
  if (!date.is_text()) return core::fail("INVALID_DATE");
  if (auto s = core::parse_date_arg(date.text); !s) return core::pass(s);
  // The year comes from the order's date, not from today: 2026-12-31 is numbered in 2026 even when
  // confirmed in 2027.
  const std::int64_t year = std::stoll(date.text.substr(0, 4));
  auto counter = core::optional_scalar<std::int64_t>(db, kSelectCounter, {year});
  if (!counter) return core::pass(counter);
  auto highest = core::optional_scalar<std::int64_t>(db, kSelectHighest, {year});
  if (!highest) return core::pass(highest);
  const std::int64_t last = counter->value_or(0);
  // A new year has neither counter nor numbers, so 0 equals 0 and it passes. A counter at 1 with
  // no numbered order gives 1 against 0 and is refused before anything is written.
  if (highest->value_or(0) != last) return core::fail("INVALID_NUMBERING");
  // Must come before the addition, which would overflow a signed integer.
  if (last == kMaxSequence) return core::fail("NUMBERING_LIMIT");
  const std::int64_t sequence = last + 1;
  // Tests whether the row exists, not whether its value is above 0. A stored counter of 0 is
  // therefore updated, where an insert would add a second row for the same year.
  if (*counter) {
    if (auto s = core::execute(db, kAdvanceCounter, {sequence, year}); !s) return core::pass(s);
  } else {
    if (auto s = core::execute(db, kStartCounter, {year}); !s) return core::pass(s);
  }
  return Number{year, sequence, order_number(year, sequence)};
}

// Needs no database, so malformed ids and revisions are refused before the write begins.
core::Result<Confirm> checked_confirm(const json& args) {
  auto c = read_confirm(args);
  if (!c) return core::pass(c);
  if (auto s = core::parse_uuid_arg(c->id); !s) return core::pass(s);
  if (auto s = core::parse_uuid_arg(c->request_id); !s) return core::pass(s);
  if (auto s = core::check_revision(c->expected_revision); !s) return core::pass(s);
  return c;
}

}  // namespace

core::Result<json> order_confirm(state::AppState& state, const state::Actor& actor, const json& args) {
  static constexpr state::WriteRule kRule{"orders.confirm", state::WriteKind::SalesRequest, "order"};
  auto confirm = checked_confirm(args);
  if (!confirm) return core::pass(confirm);
  // Covers the whole record, so reusing a request id with another expected revision gives a
  // different fingerprint and can be told from a true repeat.
  const std::string fingerprint = request_fingerprint(serialize_confirm(*confirm));

  core::Connection& db = state.db;
  // The checks run from the order itself outwards to its quotation, client and items; the
  // numbering comes after them because it is the first step that writes.
  auto write = [&]() -> core::Result<state::Written> {
    auto order = read_order_cells(db, confirm->id);
    if (!order) return core::pass(order);
    if (!*order) return core::fail("NOT_FOUND");
    auto lines = read_line_cells(db, confirm->id);
    if (!lines) return core::pass(lines);
    const OrderCells& o = **order;
    // Status is tested before revision, so an order already confirmed reports INVALID_TRANSITION
    // even if the caller's revision is stale too.
    if (!o[kOrderStatus].is_text() || o[kOrderStatus].text != "draft") return core::fail("INVALID_TRANSITION");
    if (!o[kOrderRevision].is_int() || o[kOrderRevision].integer != confirm->expected_revision) {
      return core::fail("REVISION_CONFLICT");
    }
    if (auto s = check_order_matches_quotation(db, o, *lines); !s) return core::pass(s);
    // Applies to orders made from a quotation as well, although these keep their old client
    // snapshot.
    if (auto s = core::require_active(db, core::ActiveTable::Clients, o[kOrderClientId].text); !s) return core::pass(s);
    auto snapshots = snapshots_for(db, o, *lines);
    if (!snapshots) return core::pass(snapshots);
    // Taken once the snapshots are ready, so a refused item or client does not use up a number.
    auto number = take_number(db, o[kOrderDate]);
    if (!number) return core::pass(number);
    if (auto s = core::execute(db, kConfirmOrder,
                     {number->text, number->year, number->sequence, actor.id, snapshots->client, snapshots->company,
                      confirm->id, confirm->expected_revision});
        !s) {
      return core::pass(s);
    }
    // The new revision is computed, not read back: the update adds one to a row whose revision had
    // to equal the expected one.
    const json context = {{"number", number->text}, {"revision", confirm->expected_revision + 1}};
    return state::Written{confirm->id, {{"ORDER_CONFIRMED", "order", confirm->id, context}}, {}, {}};
  };
  // Builds the answer from the order's id, and is told whether the request is a replay so that the
  // answer can say so.
  auto reply = [&](const std::string& id, bool replayed) { return order_write_reply(db, id, replayed); };
  return state::run_write(state, actor, kRule, {.request_id = confirm->request_id, .fingerprint = fingerprint},
                          {write, reply, {}});
}

}  // namespace quillance::orders
