// Delivery drafts: a confirmed order's lines in quantities that fit what remains to deliver.
// A draft reserves nothing; confirmation checks the remaining quantities again.
#include "core/ids.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "deliveries/handlers.hpp"
#include "deliveries/store.hpp"

namespace quillance::deliveries {

namespace {

// Saves a draft whose lines always arrive as a complete set. The order and every line are checked
// first; then a new note is inserted, or the stored one is updated and its old lines deleted, and
// both paths end in the same loop that inserts the lines. No transaction is opened here, so the
// caller must provide one and roll it back on error, or a failure midway would leave a note
// without all its lines.
constexpr const char* kInsertNote =
    "INSERT INTO delivery_notes(id,order_id,date,status,revision,client_snapshot,company_snapshot,recipient_name,"
    "received_date,recipient_capacity,recipient_reference,notes,created_by) "
    "VALUES(?1,?2,?3,'draft',1,?4,?5,?6,?7,?8,?9,?10,?11)";
// The order and both snapshots are left alone; confirm_delivery later compares the snapshots with
// the order's. Raising the revision makes a second save from the same stale copy fail.
constexpr const char* kUpdateNote =
    "UPDATE delivery_notes SET date=?1,recipient_name=?2,received_date=?3,recipient_capacity=?4,"
    "recipient_reference=?5,notes=?6,revision=revision+1,updated_at=CURRENT_TIMESTAMP WHERE id=?7";
constexpr const char* kDeleteLines = "DELETE FROM delivery_note_lines WHERE delivery_id=?1";
// Positional on purpose: the table declares id, delivery_id, order_id, order_line_id, position,
// quantity_milli in this order.
constexpr const char* kInsertLine = "INSERT INTO delivery_note_lines VALUES(?1,?2,?3,?4,?5,?6)";

core::SqlValue text_or_null(const std::optional<std::string>& t) { return t ? core::SqlValue(*t) : core::SqlValue(); }

// Every line belongs to the order and fits what remains of its order line. Only confirmed,
// unreversed notes and closures count, so an updated draft's own lines do not reduce it.
core::Status check_line_remaining(core::Connection& db, const Draft& d) {
  for (const auto& line : d.lines) {
    auto row = order_line_quantity(db, d.order_id, line.order_line_id);
    if (!row) return core::pass(row);
    // No row for this pair of ids means that the line is not one of this order's.
    if (!*row) return core::fail("INVALID_SOURCE");
    auto remaining = int_member(**row, "remaining_milli");
    // Taking exactly what remains is allowed: with 2500 remaining, 2500 passes and 2501 fails. An
    // unreadable remaining quantity is refused too.
    if (!remaining || line.quantity_milli > *remaining) return core::fail("OVERDELIVERY");
  }
  return {};
}

bool line_matches_existing(const json& stored_lines, const std::string& id, const std::string& order_line_id) {
  for (const auto& stored : stored_lines) {
    const std::string* sid = text_member(stored, "id");
    const std::string* sol = text_member(stored, "order_line_id");
    // Both ids must match, so a stored line cannot keep its id while moving to another order line.
    if (sid != nullptr && sol != nullptr && *sid == id && *sol == order_line_id) return true;
  }
  return false;
}

core::Status insert_note(core::Connection& db, const state::Actor& actor, const Draft& d, const std::string& id,
                         const json& order) {
  const std::string* client = text_member(order, "client_snapshot");
  const std::string* company = text_member(order, "company_snapshot");
  if (client == nullptr || company == nullptr) return std::unexpected(core::storage_error());
  return core::execute(db, kInsertNote,
             {id, d.order_id, d.date, *client, *company, d.recipient_name, text_or_null(d.received_date),
              d.recipient_capacity, d.recipient_reference, d.notes, actor.id});
}

core::Status update_note(core::Connection& db, const Draft& d) {
  // Requires d.id to be set; write_delivery_draft calls this only in that case.
  const std::string& id = *d.id;
  auto stored = load_delivery(db, id);
  if (!stored) return core::pass(stored);
  const json& note = (*stored)["delivery"];
  const std::string* status = text_member(note, "status");
  // Tested before the revision, so a note confirmed in the meantime reports that it is immutable,
  // not that the revision differs.
  if (status == nullptr || *status != "draft") return core::fail("IMMUTABLE_RECORD");
  const std::string* order_id = text_member(note, "order_id");
  if (order_id == nullptr || *order_id != d.order_id) return core::fail("INVALID_SOURCE");
  if (int_member(note, "revision") != d.expected_revision) return core::fail("REVISION_CONFLICT");
  // Lines without an id are new and need no match; write_delivery_draft gives them one.
  for (const auto& line : d.lines) {
    if (line.id && !line_matches_existing((*stored)["lines"], *line.id, line.order_line_id)) {
      return core::fail("INVALID_SOURCE");
    }
  }
  if (auto s = core::execute(db, kUpdateNote,
                   {d.date, d.recipient_name, text_or_null(d.received_date), d.recipient_capacity,
                    d.recipient_reference, d.notes, id});
      !s) {
    return s;
  }
  // Removes every stored line, so the caller can insert kept lines again under their old ids, and
  // lines absent from the draft disappear.
  return core::execute(db, kDeleteLines, {id});
}

}  // namespace

core::Result<std::string> write_delivery_draft(core::Connection& db, const state::Actor& actor, const Draft& d) {
  auto order = load_delivery_order(db, d.order_id, true);
  if (!order) return core::pass(order);
  if (auto s = check_line_remaining(db, d); !s) return core::pass(s);

  const std::string id = d.id ? *d.id : core::new_id();
  if (d.id) {
    if (auto s = update_note(db, d); !s) return core::pass(s);
  } else {
    if (auto s = insert_note(db, actor, d, id, *order); !s) return core::pass(s);
  }
  // Positions restart at 0 on every save and follow the order of the draft's lines.
  std::int64_t position = 0;
  for (const auto& line : d.lines) {
    const std::string line_id = line.id ? *line.id : core::new_id();
    if (auto s = core::execute(db, kInsertLine, {line_id, id, d.order_id, line.order_line_id, position++, line.quantity_milli});
        !s) {
      return core::pass(s);
    }
  }
  return id;
}

}  // namespace quillance::deliveries
