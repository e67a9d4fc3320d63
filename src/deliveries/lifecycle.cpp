// The final steps of a delivery note and of an order's remaining quantities: confirmation with
// the yearly BL number, cancellation of a draft, reversal of a confirmed note, and the closing
// of what an order will not deliver.
#include <cstdio>
#include <limits>

#include "core/query.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/int128.hpp"
#include "core/storage_error.hpp"
#include "database/migrations.hpp"
#include "database/database.hpp"
#include "deliveries/claims.hpp"
#include "deliveries/deliveries.hpp"
#include "deliveries/handlers.hpp"
#include "deliveries/store.hpp"
#include "orders/orders.hpp"
#include "state/verification.hpp"

namespace quillance::deliveries {

namespace {

constexpr const char* kReadSequence =
    "SELECT last_value FROM sales_document_sequences WHERE kind='delivery' AND year=?1";
constexpr const char* kMaxNumberSeq =
    "SELECT coalesce(max(number_seq),0) FROM delivery_notes WHERE number_year=?1 AND number IS NOT NULL";
constexpr const char* kInsertSequence = "INSERT INTO sales_document_sequences VALUES('delivery',?1,1)";
constexpr const char* kAdvanceSequence =
    "UPDATE sales_document_sequences SET last_value=?1 WHERE kind='delivery' AND year=?2";
constexpr const char* kConfirmNote =
    "UPDATE delivery_notes SET status='confirmed',revision=revision+1,number=?1,number_year=?2,number_seq=?3,"
    "confirmed_by=?4,confirmed_at=CURRENT_TIMESTAMP,recipient_name=?5,received_date=?6,recipient_capacity=?7,"
    "recipient_reference=?8,notes=?9,updated_at=CURRENT_TIMESTAMP WHERE id=?10";
constexpr const char* kCancelNote =
    "UPDATE delivery_notes SET status='cancelled',revision=revision+1,updated_at=CURRENT_TIMESTAMP WHERE id=?1";
constexpr const char* kInsertReversal =
    "INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES(?1,?2,?3,?4)";
constexpr const char* kReverseNote =
    "UPDATE delivery_notes SET status='reversed',revision=revision+1,updated_at=CURRENT_TIMESTAMP WHERE id=?1";
constexpr const char* kInsertClosure =
    "INSERT INTO order_line_closures(id,order_id,order_line_id,quantity_milli,reason,actor_id) "
    "VALUES(?1,?2,?3,?4,?5,?6)";

constexpr std::int64_t kLastSequence = std::numeric_limits<std::int64_t>::max();

// The note with its lines and quantities, at the revision the caller saw.
core::Result<json> load_at_revision(core::Connection& db, const Action& a) {
  auto record = load_delivery(db, a.id);
  if (!record) return core::pass(record);
  if (int_member((*record)["delivery"], "revision") != a.expected_revision) return core::fail("REVISION_CONFLICT");
  return record;
}

bool has_status(const json& row, std::string_view status) {
  const std::string* s = text_member(row, "status");
  return s != nullptr && *s == status;
}

core::Result<std::optional<std::int64_t>> read_delivery_sequence(core::Connection& db, std::int64_t year) {
  auto st = db.prepare_cached(kReadSequence);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, year); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::optional<std::int64_t>();
  if (st->column_type(0) != SQLITE_INTEGER) return std::unexpected(core::storage_error());
  return std::optional<std::int64_t>(st->column_int64(0));
}

// "BL-", the year in four digits, "-", the sequence in at least four digits.
std::string next_delivery_number(std::int64_t year, std::int64_t sequence) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "BL-%04lld-%04lld", static_cast<long long>(year), static_cast<long long>(sequence));
  return buf;
}

// The next number of the note's year, with the year's counter advanced to it.
core::Result<std::pair<std::int64_t, std::int64_t>> take_delivery_number(core::Connection& db, const json& note) {
  const std::string* date = text_member(note, "date");
  if (date == nullptr) return core::fail("INVALID_DATE");
  if (auto s = core::parse_date_arg(*date); !s) return core::pass(s);
  const std::int64_t year = std::stoll(date->substr(0, 4));

  auto counter = read_delivery_sequence(db, year);
  if (!counter) return core::pass(counter);
  auto highest = core::scalar<std::int64_t>(db, kMaxNumberSeq, {year});
  if (!highest) return core::pass(highest);
  // Numbers are handed out only while the counter and the numbered notes agree.
  if (*highest != counter->value_or(0)) return core::fail("INVALID_NUMBERING");
  if (*highest == kLastSequence) return core::fail("NUMBERING_LIMIT");
  const std::int64_t sequence = *highest + 1;
  if (*counter) {
    if (auto s = core::execute(db, kAdvanceSequence, {sequence, year}); !s) return core::pass(s);
  } else {
    if (auto s = core::execute(db, kInsertSequence, {year}); !s) return core::pass(s);
  }
  return std::pair{year, sequence};
}

// A reversal is written only into a database that passes the whole verification, and never
// for a note an invoice holds.
core::Status check_reversal_allowed(state::AppState& state, const std::string& note_id) {
  auto version = database::read_schema_version(state.db);
  if (!version) return core::pass(version);
  if (*version < 7 || *version > static_cast<std::int64_t>(database::kLatestSchemaVersion)) return core::fail("UNSUPPORTED_INVOICE_INTEGRATION");
  auto claimed = is_delivery_claimed(state.db, note_id);
  if (!claimed) return core::pass(claimed);
  if (*claimed) return core::fail("DELIVERY_CLAIMED");
  if (!state::verify_state_database_scoped(state)) return core::fail("UNSUPPORTED_INVOICE_INTEGRATION");
  return {};
}

}  // namespace

core::Result<std::string> cancel_delivery(core::Connection& db, const Action& a) {
  auto record = load_at_revision(db, a);
  if (!record) return core::pass(record);
  // Whatever became of the order: an abandoned draft never counted.
  if (!has_status((*record)["delivery"], "draft")) return core::fail("INVALID_TRANSITION");
  if (auto s = core::execute(db, kCancelNote, {a.id}); !s) return core::pass(s);
  return a.id;
}

core::Result<std::string> confirm_delivery(core::Connection& db, const state::Actor& actor, const Action& a) {
  auto record = load_at_revision(db, a);
  if (!record) return core::pass(record);
  const json& note = (*record)["delivery"];
  if (!has_status(note, "draft")) return core::fail("INVALID_TRANSITION");
  const std::string* order_id = text_member(note, "order_id");
  if (order_id == nullptr) return core::fail("INVALID_SOURCE");
  auto order = load_delivery_order(db, *order_id, true);
  if (!order) return core::pass(order);
  if (text_member(note, "client_snapshot") == nullptr || note["client_snapshot"] != (*order)["client_snapshot"] ||
      note["company_snapshot"] != (*order)["company_snapshot"]) {
    return core::fail("INVALID_SOURCE");
  }
  // Notes confirmed since the draft was written count now; this note's own lines not yet.
  for (const auto& line : (*record)["lines"]) {
    const std::string* order_line_id = text_member(line, "order_line_id");
    if (order_line_id == nullptr) return core::fail("OVERDELIVERY");
    auto row = order_line_quantity(db, *order_id, *order_line_id);
    if (!row) return core::pass(row);
    const auto quantity = int_member(line, "quantity_milli");
    const auto remaining = *row ? int_member(**row, "remaining_milli") : std::nullopt;
    if (!quantity || !remaining || *quantity > *remaining) return core::fail("OVERDELIVERY");
  }
  auto number = take_delivery_number(db, note);
  if (!number) return core::pass(number);
  const auto [year, sequence] = *number;

  auto stored_or = [&](const std::optional<std::string>& given, const char* key) -> core::SqlValue {
    if (given) return *given;
    const std::string* stored = text_member(note, key);
    return stored ? core::SqlValue(*stored) : core::SqlValue();
  };
  if (auto s = core::execute(db, kConfirmNote,
                   {next_delivery_number(year, sequence), year, sequence, actor.id, *a.recipient_name, *a.received_date,
                    stored_or(a.recipient_capacity, "recipient_capacity"),
                    stored_or(a.recipient_reference, "recipient_reference"), stored_or(a.notes, "notes"), a.id});
      !s) {
    return core::pass(s);
  }
  return a.id;
}

core::Result<std::string> reverse_delivery(state::AppState& state, const state::Actor& actor, const Action& a) {
  auto record = load_at_revision(state.db, a);
  if (!record) return core::pass(record);
  if (!has_status((*record)["delivery"], "confirmed")) return core::fail("INVALID_TRANSITION");
  if (auto s = check_reversal_allowed(state, a.id); !s) return core::pass(s);
  // The reversal row first: the schema lets a confirmed note change only once it exists, and
  // on a closed order it closes again at once what the reversal gives back.
  if (auto s = core::execute(state.db, kInsertReversal, {core::new_id(), a.id, *a.reason, actor.id}); !s) return core::pass(s);
  if (auto s = core::execute(state.db, kReverseNote, {a.id}); !s) return core::pass(s);
  return a.id;
}

core::Result<std::string> close_order_remaining(core::Connection& db, const state::Actor& actor, const Action& a) {
  auto order = load_delivery_order(db, a.id, true);
  if (!order) return core::pass(order);
  if (int_member(*order, "revision") != a.expected_revision) return core::fail("REVISION_CONFLICT");
  auto rows = order_quantities(db, a.id);
  if (!rows) return core::pass(rows);

  core::i128 delivered = 0;
  bool remaining = false;
  for (const auto& row : *rows) {
    delivered += int_member(row, "delivered_milli").value_or(0);
    remaining = remaining || int_member(row, "remaining_milli").value_or(0) > 0;
  }
  // Closing needs something delivered and something left: an order with nothing delivered
  // stays confirmed, since no order transition leads anywhere else from there.
  if (delivered <= 0 || !remaining) return core::fail("NOTHING_TO_CLOSE");

  for (const auto& row : *rows) {
    const auto left = int_member(row, "remaining_milli").value_or(0);
    if (left < 1) continue;
    const std::string* order_line_id = text_member(row, "order_line_id");
    if (order_line_id == nullptr) return std::unexpected(core::storage_error());
    if (auto s = core::execute(db, kInsertClosure, {core::new_id(), a.id, *order_line_id, left, *a.reason, actor.id}); !s) {
      return core::pass(s);
    }
  }
  if (auto s = orders::close_order(db, a.id); !s) return core::pass(s);
  return a.id;
}

}  // namespace quillance::deliveries
