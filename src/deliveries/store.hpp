#pragma once
// The stored side of delivery notes shared by the operations of this module: the order a note
// is written against, a note with its lines and its order's quantities, and the delivered,
// closed and remaining quantities of order lines.
//
// Quantities. The views delivery_quantities and delivery_remaining define them by matching note
// lines and closures to an order line by order_line_id alone, and no index starts with that
// column, so reading them for one order scans every note line of the database once per order
// line. The readers below compute the same columns with the order's id added to each match:
// every note line and closure carries its order line's order (their composite foreign keys), so
// the rows are the same while the indexes dn_line_order and closure_order_line serve them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

// The quantities of one order line, for the SQL of this module: the alias L names a row of
// sales_order_lines. Delivered counts confirmed, unreversed note lines; closed counts closures.
// One text for every reader, so a rule about what counts as delivered changes in one place.
#define QUILLANCE_LINE_DELIVERED_MILLI(L)                                                                     \
  "coalesce((SELECT sum(d.quantity_milli) FROM delivery_note_lines d JOIN delivery_notes n ON "              \
  "n.id=d.delivery_id WHERE d.order_id=" L ".order_id AND d.order_line_id=" L ".id AND n.status='confirmed' " \
  "AND NOT EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.delivery_id=n.id)),0)"
#define QUILLANCE_LINE_CLOSED_MILLI(L)                                                                    \
  "coalesce((SELECT sum(c.quantity_milli) FROM order_line_closures c WHERE c.order_id=" L ".order_id AND " \
  "c.order_line_id=" L ".id),0)"
// The columns of delivery_remaining over the lines of `FROM_WHERE` (aliased l).
#define QUILLANCE_LINE_QUANTITIES(FROM_WHERE)                                                               \
  "SELECT order_id,order_line_id,ordered_milli,delivered_milli,closed_milli,"                               \
  "ordered_milli-delivered_milli-closed_milli remaining_milli FROM (SELECT l.order_id,l.id order_line_id,"  \
  "l.quantity_milli ordered_milli," QUILLANCE_LINE_DELIVERED_MILLI("l") " delivered_milli,"                  \
  QUILLANCE_LINE_CLOSED_MILLI("l") " closed_milli " FROM_WHERE ")"

namespace quillance::deliveries {

// The text member of a row, or nullptr when it is absent or not a text.
const std::string* text_member(const json& row, std::string_view key);
// The member read as int64 (json_to_i64), or none when it is absent or does not read.
std::optional<std::int64_t> int_member(const json& row, std::string_view key);

// The order's sales_orders row ("SELECT *"). "INVALID_SOURCE" when there is none;
// "INVALID_TRANSITION" when confirmation is required and the status is not 'confirmed'.
core::Result<json> load_delivery_order(core::Connection& db, const std::string& order_id, bool require_confirmed);

// Whether a reversal row exists for the note.
core::Result<bool> delivery_is_reversed(core::Connection& db, const std::string& delivery_id);

// The delivery_remaining rows of one order, in ascending order_line_id.
core::Result<json> order_quantities(core::Connection& db, const std::string& order_id);
// The delivery_remaining row of one line of the order; none when the order has no such line.
core::Result<std::optional<json>> order_line_quantity(core::Connection& db, const std::string& order_id,
                                                      const std::string& order_line_id);

// {delivery, lines, quantities} of one note; "NOT_FOUND" when there is none.
core::Result<json> load_delivery(core::Connection& db, const std::string& id);

// {order, quantities} of an order after a closing; "INVALID_SOURCE" when the order is missing.
core::Result<json> order_remainder(core::Connection& db, const std::string& order_id);

// The reply of a repeated write, rebuilt from the present state of its entity.
core::Result<json> replay_sales_request(core::Connection& db, std::string_view entity_type,
                                        const std::string& entity_id);

}  // namespace quillance::deliveries
