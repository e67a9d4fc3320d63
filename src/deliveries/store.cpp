// Reading the stored side of delivery notes.
#include "deliveries/store.hpp"

#include "core/args.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"
#include "orders/orders.hpp"

namespace quillance::deliveries {

namespace {

// EXISTS yields one row holding 0 or 1 either way, so a note without a reversal still gives an
// answer rather than an empty result.
constexpr const char* kIsReversed = "SELECT EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=?1)";
constexpr const char* kNoteRow = "SELECT * FROM delivery_notes WHERE id=?1";
// The note line's own columns come with four taken from its order line; the inner join leaves out
// a note line whose order line cannot be found.
constexpr const char* kNoteLines =
    "SELECT l.*,s.item_type,s.reference_snapshot,s.description,s.unit FROM delivery_note_lines l "
    "JOIN sales_order_lines s ON s.id=l.order_line_id WHERE l.delivery_id=?1 ORDER BY l.position";

// The columns of delivery_remaining, each match of a note line or closure narrowed to the line's
// own order (see store.hpp).
constexpr const char* kOrderQuantities =
    QUILLANCE_LINE_QUANTITIES("FROM sales_order_lines l WHERE l.order_id=?1") " ORDER BY order_line_id";
// Both ids must match, so a line id paired with another order's id selects nothing.
constexpr const char* kLineQuantity = QUILLANCE_LINE_QUANTITIES("FROM sales_order_lines l WHERE l.order_id=?1 AND l.id=?2");

}  // namespace

// The pointer refers into row itself: it is valid only while row lives and the member is neither
// moved nor replaced. A JSON null counts as not a text.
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

// The outer result tells whether the read worked, the inner optional whether the order exists; a
// failed read keeps its own error instead of becoming "INVALID_SOURCE".
core::Result<json> load_delivery_order(core::Connection& db, const std::string& order_id, bool require_confirmed) {
  auto row = orders::read_order_row(db, order_id);
  if (!row) return core::pass(row);
  if (!*row) return core::fail("INVALID_SOURCE");
  json order = std::move(**row);
  if (require_confirmed) {
    const std::string* status = text_member(order, "status");
    // A status that is absent or null is refused just like a wrong one.
    if (status == nullptr || *status != "confirmed") return core::fail("INVALID_TRANSITION");
  }
  return order;
}

core::Result<bool> delivery_is_reversed(core::Connection& db, const std::string& delivery_id) {
  return core::exists(db, kIsReversed, {delivery_id});
}

// An unknown order gives an empty list, not an error, which is why order_remainder reads the order
// row first. With 5000 ordered, 2000 on a confirmed note, 1000 on a reversed one and nothing
// closed, a row shows 3000 remaining.
core::Result<json> order_quantities(core::Connection& db, const std::string& order_id) {
  return core::query_json(db, kOrderQuantities, {order_id});
}

core::Result<std::optional<json>> order_line_quantity(core::Connection& db, const std::string& order_id,
                                                      const std::string& order_line_id) {
  auto rows = core::query_json(db, kLineQuantity, {order_id, order_line_id});
  if (!rows) return core::pass(rows);
  // No such line is a successful result holding none, so callers must test the result and then the
  // optional.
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
  // order_id points into note, so the quantities have to be read before note is moved into the
  // reply below. They cover every line of the order, including those this note does not deliver.
  const std::string* order_id = text_member(note, "order_id");
  if (order_id == nullptr) return core::fail("INVALID_INPUT");
  auto quantities = order_quantities(db, *order_id);
  if (!quantities) return core::pass(quantities);
  return json{{"delivery", std::move(note)}, {"lines", std::move(*lines)}, {"quantities", std::move(*quantities)}};
}

core::Result<json> order_remainder(core::Connection& db, const std::string& order_id) {
  auto row = orders::read_order_row(db, order_id);
  if (!row) return core::pass(row);
  if (!*row) return core::fail("INVALID_SOURCE");
  auto quantities = order_quantities(db, order_id);
  if (!quantities) return core::pass(quantities);
  return json{{"order", std::move(**row)}, {"quantities", std::move(*quantities)}};
}

core::Result<json> replay_sales_request(core::Connection& db, std::string_view entity_type,
                                        const std::string& entity_id) {
  // Any type other than "delivery" is taken as an order, with entity_id as the order's id.
  const bool delivery = entity_type == "delivery";
  auto reply = delivery ? load_delivery(db, entity_id) : order_remainder(db, entity_id);
  if (!reply) return reply;
  // The snapshot call works on the row nested in the reply, whose key depends on the entity. The
  // two loaders do not make this call themselves, and its failure replaces the whole reply.
  if (auto s = masterdata::resolve_company_snapshot_in(db, (*reply)[delivery ? "delivery" : "order"]); !s) return core::pass(s);
  return reply;
}

}  // namespace quillance::deliveries
