// Orders made from accepted quotations: an exact copy of the quotation, which from then on can
// never also become an invoice.
#include "commercial/commercial.hpp"
#include "core/query.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/ids.hpp"
#include "core/storage_error.hpp"
#include "orders/arguments.hpp"
#include "orders/detail.hpp"
#include "orders/handlers.hpp"
#include "orders/order_store.hpp"
#include "state/write_frame.hpp"

namespace quillance::orders {

namespace {

// Turns an accepted quotation into an order, once. Inside run_write the quotation is read and
// either leads to the order it already became or is copied: the order row first, then each line,
// then the route that ties the two together. The copied rows are read back and checked before the
// write reports success. The reply function then describes the order, and a flag shared with the
// write function marks an order that already existed.
constexpr const char* kInsertQuotedOrder =
    "INSERT INTO sales_orders(id,client_id,source_quote_id,date,expected_date,revision,client_snapshot,"
    "company_snapshot,notes,conditions,created_by) VALUES(?1,?2,?3,?4,?5,1,?6,?7,?8,?9,?10)";
constexpr const char* kSelectAnyItem = "SELECT type,reference FROM catalog_items WHERE id=?1";
// The quantities and amounts are copied within SQL and not computed again, so the order keeps the
// quotation's figures to the cent. The quotation line's id becomes source_quote_line_id, while the
// type and reference come in as parameters from the catalogue.
constexpr const char* kCopyLine =
    "INSERT INTO sales_order_lines(id,order_id,position,source_quote_line_id,item_id,item_type,reference_snapshot,"
    "description,unit,quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,"
    "total_cents) SELECT ?1,?2,position,id,item_id,?3,?4,description,unit,quantity_milli,price_cents,discount_bp,"
    "tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents FROM commercial_document_lines WHERE id=?5";

constexpr state::WriteRule kRule{"orders.from_quotation", state::WriteKind::SalesRequest, "order"};

// A cell that is null and one that is absent both become SQL NULL.
core::SqlValue sql_value(const Cell& c) {
  switch (c.kind) {
    case Cell::Integer:
      return c.integer;
    case Cell::Text:
      return c.text;
    case Cell::Null:
    case Cell::Absent:
      break;
  }
  return core::SqlNull{};
}

bool is_text(const Cell& c, std::string_view text) { return c.is_text() && c.text == text; }

// The defaults describe a line without a catalogue item: descriptive, with an empty reference.
struct Catalogue {
  std::string item_type = "descriptive";
  std::string reference;
};

// The item's type and reference as they stand now, archived or not.
core::Result<Catalogue> catalogue_of(core::Connection& db, const Cell& item_id) {
  if (!item_id.is_text()) return Catalogue{};
  auto st = db.prepare_cached(kSelectAnyItem);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, std::string_view(item_id.text)); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  // A line that names an item with no catalogue row is reported as a storage error and not as bad
  // input, since the id comes from stored data and not from the caller.
  if (!*row) return std::unexpected(core::storage_error());
  return Catalogue{st->column_text(0), st->column_text(1)};
}

core::Status copy_quotation(core::Connection& db, const Convert& c, const QuotationSource& q,
                            const std::string& order_id, const state::Actor& actor) {
  const auto& d = q.document;
  if (auto s = core::execute(db, kInsertQuotedOrder,
                   {order_id, sql_value(d[kQuoteClientId]), c.quotation_id, sql_value(d[kQuoteDate]),
                    sql_value(d[kQuoteDueDate]), sql_value(d[kQuoteClientSnapshot]), sql_value(d[kQuoteCompanySnapshot]),
                    sql_value(d[kQuoteNotes]), sql_value(d[kQuoteConditions]), actor.id});
      !s) {
    return s;
  }
  for (const auto& line : q.lines) {
    auto catalogue = catalogue_of(db, line[kQLineItemId]);
    if (!catalogue) return core::pass(catalogue);
    if (auto s = core::execute(db, kCopyLine,
                     {core::new_id(), order_id, catalogue->item_type, catalogue->reference, sql_value(line[kQLineId])});
        !s) {
      return s;
    }
  }
  // The route is recorded last, once the order it names exists. A later conversion of the same
  // quotation relies on it to find this order and not make a second one.
  return commercial::record_order_route(db, c.quotation_id, order_id, actor.id);
}

// The copy must also be an order the integrity check at start accepts: a quotation's notes
// may hold what an order's may not (a tab, say), and such an order would make the data folder
// refuse to open. It is refused here instead, before anything is committed.
core::Status check_as_stored(core::Connection& db, const std::string& order_id) {
  auto order = read_order_cells(db, order_id);
  if (!order) return core::pass(order);
  if (!*order) return std::unexpected(core::storage_error());
  auto lines = read_line_cells(db, order_id);
  if (!lines) return core::pass(lines);
  if (auto s = check_order_matches_quotation(db, **order, *lines); !s) return s;
  // The verdicts hold pointers to what the readers return, so both readers must outlive the checks
  // below. A snapshot that is not text is passed as a null pointer.
  SnapshotReader clients, companies;
  const OrderCells& o = **order;
  const SnapshotVerdicts snapshots{
      o[kOrderClientSnapshot].is_text() ? &clients.read(o[kOrderClientSnapshot].text) : nullptr,
      o[kOrderCompanySnapshot].is_text() ? &companies.read(o[kOrderCompanySnapshot].text) : nullptr};
  if (!check_order_record(o, *lines, true, snapshots) || !check_order_lifecycle(o)) {
    return core::fail("INVALID_SOURCE");
  }
  return {};
}

core::Result<Convert> checked_convert(const json& args) {
  auto c = read_convert(args);
  if (!c) return core::pass(c);
  if (auto s = core::parse_uuid_arg(c->request_id); !s) return core::pass(s);
  if (auto s = core::parse_uuid_arg(c->quotation_id); !s) return core::pass(s);
  return c;
}

}  // namespace

core::Result<json> order_from_quotation(state::AppState& state, const state::Actor& actor, const json& args) {
  auto convert = checked_convert(args);
  if (!convert) return core::pass(convert);
  const std::string fingerprint = request_fingerprint(serialize_convert(*convert));

  core::Connection& db = state.db;
  // The write function sets this and the reply function reads it, so it lives outside both. It
  // stays false for a replay, which is answered without running the write.
  bool existing_route = false;
  auto write = [&]() -> core::Result<state::Written> {
    auto source = commercial::read_quotation_source(db, convert->quotation_id);
    if (!source) return core::pass(source);
    if (!*source) return core::fail("NOT_FOUND");
    const QuotationSource& q = **source;
    if (!is_text(q.document[kQuoteKind], "quotation") || !is_text(q.document[kQuoteStatus], "accepted")) {
      return core::fail("INVALID_TRANSITION");
    }
    // The route is examined before the line count, so a quotation already converted answers with
    // its order without being judged again as a source.
    if (q.route) {
      if (!is_text(q.route->route_kind, "order")) return core::fail("QUOTATION_ROUTE_CONFLICT");
      if (!q.route->order_id.is_text()) return core::fail("INVALID_SOURCE");
      // Converted before: the same order again, with this request recorded against it.
      existing_route = true;
      // No audit entry goes with this, because no order was created.
      return state::Written{q.route->order_id.text, {}, {}, {}};
    }
    // Both bounds are tested before anything is inserted: a quotation without lines can't become
    // an order, nor can one with more lines than an order may hold.
    if (q.lines.empty() || q.lines.size() > kMaxOrderLines) return core::fail("INVALID_SOURCE");

    const std::string order_id = core::new_id();
    if (auto s = copy_quotation(db, *convert, q, order_id, actor); !s) return core::pass(s);
    // This reads the rows just inserted, so it has to follow the copy; its error makes the write
    // fail as a whole.
    if (auto s = check_as_stored(db, order_id); !s) return core::pass(s);
    const json context = {{"catalogue_metadata", "conversion_time_not_historical"},
                          {"source_quote_id", convert->quotation_id}};
    return state::Written{order_id, {{"ORDER_FROM_QUOTATION", "order", order_id, context}}, {}, {}};
  };
  auto reply = [&](const std::string& id, bool replayed) -> core::Result<json> {
    auto detail = order_write_reply(db, id, replayed);
    // The flag marks a new request that reached an existing order, whereas "replayed" marks the
    // same request sent again. The test keeps a reply from carrying both.
    if (detail && existing_route && !replayed) (*detail)["existing_route"] = true;
    return detail;
  };
  return state::run_write(state, actor, kRule, {.request_id = convert->request_id, .fingerprint = fingerprint},
                          {write, reply, {}});
}

}  // namespace quillance::orders
