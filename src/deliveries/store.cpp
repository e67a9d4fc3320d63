// Reading the stored side of delivery notes.
#include "deliveries/store.hpp"

#include "core/args.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::deliveries {

namespace {

constexpr const char* kOrderRow = "SELECT * FROM sales_orders WHERE id=?1";
constexpr const char* kIsReversed = "SELECT EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=?1)";
constexpr const char* kNoteRow = "SELECT * FROM delivery_notes WHERE id=?1";
constexpr const char* kNoteLines =
    "SELECT l.*,s.item_type,s.reference_snapshot,s.description,s.unit FROM delivery_note_lines l "
    "JOIN sales_order_lines s ON s.id=l.order_line_id WHERE l.delivery_id=?1 ORDER BY l.position";

// The columns of delivery_remaining, each match of a note line or closure narrowed to the line's
// own order (see store.hpp).
constexpr const char* kOrderQuantities =
    "SELECT order_id,order_line_id,ordered_milli,delivered_milli,closed_milli,"
    "ordered_milli-delivered_milli-closed_milli remaining_milli FROM (SELECT l.order_id,l.id order_line_id,"
    "l.quantity_milli ordered_milli,coalesce((SELECT sum(d.quantity_milli) FROM delivery_note_lines d JOIN "
    "delivery_notes n ON n.id=d.delivery_id WHERE d.order_id=l.order_id AND d.order_line_id=l.id AND "
    "n.status='confirmed' AND NOT EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.delivery_id=n.id)),0) "
    "delivered_milli,coalesce((SELECT sum(c.quantity_milli) FROM order_line_closures c WHERE c.order_id=l.order_id "
    "AND c.order_line_id=l.id),0) closed_milli FROM sales_order_lines l WHERE l.order_id=?1) ORDER BY order_line_id";
constexpr const char* kLineQuantity =
    "SELECT order_id,order_line_id,ordered_milli,delivered_milli,closed_milli,"
    "ordered_milli-delivered_milli-closed_milli remaining_milli FROM (SELECT l.order_id,l.id order_line_id,"
    "l.quantity_milli ordered_milli,coalesce((SELECT sum(d.quantity_milli) FROM delivery_note_lines d JOIN "
    "delivery_notes n ON n.id=d.delivery_id WHERE d.order_id=l.order_id AND d.order_line_id=l.id AND "
    "n.status='confirmed' AND NOT EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.delivery_id=n.id)),0) "
    "delivered_milli,coalesce((SELECT sum(c.quantity_milli) FROM order_line_closures c WHERE c.order_id=l.order_id "
    "AND c.order_line_id=l.id),0) closed_milli FROM sales_order_lines l WHERE l.order_id=?1 AND l.id=?2)";

}  // namespace

core::Result<std::int64_t> query_int(core::Connection& db, std::string_view sql,
                                     const std::vector<core::SqlValue>& params) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_INTEGER) return std::unexpected(core::storage_error());
  return st->column_int64(0);
}

core::Result<bool> query_bool(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params) {
  auto v = query_int(db, sql, params);
  if (!v) return core::pass(v);
  return *v != 0;
}

const std::string* text_member(const json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<std::int64_t> int_member(const json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  auto v = core::json_to_i64(*it);
  if (!v) return std::nullopt;
  return *v;
}

core::Result<json> load_delivery_order(core::Connection& db, const std::string& order_id, bool require_confirmed) {
  auto rows = core::query_json(db, kOrderRow, {order_id});
  if (!rows) return core::pass(rows);
  if (rows->empty()) return core::fail("INVALID_SOURCE");
  json order = std::move(rows->front());
  if (require_confirmed) {
    const std::string* status = text_member(order, "status");
    if (status == nullptr || *status != "confirmed") return core::fail("INVALID_TRANSITION");
  }
  return order;
}

core::Result<bool> delivery_is_reversed(core::Connection& db, const std::string& delivery_id) {
  return query_bool(db, kIsReversed, {delivery_id});
}

core::Result<json> order_quantities(core::Connection& db, const std::string& order_id) {
  return core::query_json(db, kOrderQuantities, {order_id});
}

core::Result<std::optional<json>> order_line_quantity(core::Connection& db, const std::string& order_id,
                                                      const std::string& order_line_id) {
  auto rows = core::query_json(db, kLineQuantity, {order_id, order_line_id});
  if (!rows) return core::pass(rows);
  if (rows->empty()) return std::optional<json>();
  return std::optional<json>(std::move(rows->front()));
}

core::Result<json> load_delivery(core::Connection& db, const std::string& id) {
  auto notes = core::query_json(db, kNoteRow, {id});
  if (!notes) return core::pass(notes);
  if (notes->empty()) return core::fail("NOT_FOUND");
  auto lines = core::query_json(db, kNoteLines, {id});
  if (!lines) return core::pass(lines);
  json& note = notes->front();
  const std::string* order_id = text_member(note, "order_id");
  if (order_id == nullptr) return core::fail("INVALID_INPUT");
  auto quantities = order_quantities(db, *order_id);
  if (!quantities) return core::pass(quantities);
  return json{{"delivery", std::move(note)}, {"lines", std::move(*lines)}, {"quantities", std::move(*quantities)}};
}

core::Result<json> order_remainder(core::Connection& db, const std::string& order_id) {
  auto rows = core::query_json(db, kOrderRow, {order_id});
  if (!rows) return core::pass(rows);
  if (rows->empty()) return core::fail("INVALID_SOURCE");
  auto quantities = order_quantities(db, order_id);
  if (!quantities) return core::pass(quantities);
  return json{{"order", std::move(rows->front())}, {"quantities", std::move(*quantities)}};
}

core::Result<json> replay_sales_request(core::Connection& db, std::string_view entity_type,
                                        const std::string& entity_id) {
  const bool delivery = entity_type == "delivery";
  auto reply = delivery ? load_delivery(db, entity_id) : order_remainder(db, entity_id);
  if (!reply) return reply;
  if (auto s = masterdata::resolve_company_snapshot_in(db, (*reply)[delivery ? "delivery" : "order"]); !s) return core::pass(s);
  return reply;
}

}  // namespace quillance::deliveries
