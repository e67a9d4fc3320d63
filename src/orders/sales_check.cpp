// The integrity check of the stored sales data, run at every start and restore: orders, their
// lines, numbering, quotation routes and request records are exactly what the order operations
// could have written at the file's schema version. It reads only and repairs nothing.
//
// Every row is read once, as cells, instead of as one JSON object per row: the outcome is the
// same (a REAL anywhere fails the read, integers beyond 2^53 are texts), at a fraction of the
// cost on years of orders.
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "core/args.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "database/change_scope.hpp"
#include "database/database.hpp"
#include "orders/arguments.hpp"
#include "orders/order_store.hpp"
#include "orders/orders.hpp"

namespace quillance::orders {

namespace {


constexpr const char* kShapeBelow6 =
    "SELECT EXISTS(SELECT 1 FROM sales_orders WHERE status<>'draft' OR number IS NOT NULL OR source_quote_id IS NOT "
    "NULL OR confirmed_at IS NOT NULL OR confirmed_by IS NOT NULL) OR EXISTS(SELECT 1 FROM delivery_notes) OR "
    "EXISTS(SELECT 1 FROM delivery_reversals) OR EXISTS(SELECT 1 FROM order_line_closures) OR EXISTS(SELECT 1 FROM "
    "sales_document_sequences) OR EXISTS(SELECT 1 FROM quotation_routes WHERE route_kind<>'invoice')";
constexpr const char* kShapeAt6 =
    "SELECT EXISTS(SELECT 1 FROM sales_orders WHERE status NOT IN('draft','confirmed')) OR EXISTS(SELECT 1 FROM "
    "delivery_notes) OR EXISTS(SELECT 1 FROM delivery_reversals) OR EXISTS(SELECT 1 FROM order_line_closures) OR "
    "EXISTS(SELECT 1 FROM sales_document_sequences WHERE kind<>'order')";
constexpr const char* kShapeFrom7 =
    "SELECT EXISTS(SELECT 1 FROM sales_orders WHERE status NOT IN('draft','confirmed','closed'))";

// Orders by id and lines by order and position, walked side by side: each order meets its own
// lines (those "SELECT * FROM sales_order_lines WHERE order_id=?1 ORDER BY position" would give)
// without one query per order.
constexpr const char* kAllOrders = "SELECT * FROM sales_orders ORDER BY id";
constexpr const char* kAllLines = "SELECT * FROM sales_order_lines ORDER BY order_id,position";

constexpr const char* kUnroutedQuotationInvoice =
    "SELECT EXISTS(SELECT 1 FROM commercial_documents i WHERE i.source_devis_id IS NOT NULL AND NOT EXISTS(SELECT 1 "
    "FROM quotation_routes r WHERE r.invoice_id=i.id AND r.quote_id=i.source_devis_id AND r.route_kind='invoice')) "
    "OR EXISTS(SELECT 1 FROM quotation_routes r WHERE NOT EXISTS(SELECT 1 FROM commercial_documents i JOIN "
    "commercial_documents q ON q.id=r.quote_id WHERE i.id=r.invoice_id AND i.source_devis_id=q.id AND "
    "i.kind='invoice' AND q.kind='quotation' AND q.status='accepted'))";

// Each record with whether its entity exists: a delivery note for a delivery record from
// version 7 on (?1), otherwise an order. One statement instead of one lookup per record.
constexpr const char* kAllRequests =
    "SELECT request_id,operation,fingerprint,entity_type,entity_id,CASE WHEN ?1 AND entity_type='delivery' THEN "
    "EXISTS(SELECT 1 FROM delivery_notes d WHERE d.id=r.entity_id) ELSE EXISTS(SELECT 1 FROM sales_orders o WHERE "
    "o.id=r.entity_id) END entity_exists FROM sales_requests r";

// The two scans of numbered and of quotation-sourced orders name the index that holds what they
// read (the partial index of assigned sequences; the unique key of source_quote_id), so that they
// walk an index instead of every order row with its snapshots. The answer is the same.
constexpr const char* kOrderIntegrityViolation =
    "SELECT EXISTS(SELECT 1 FROM sales_document_sequences s WHERE s.kind='order' AND s.last_value<>(SELECT "
    "coalesce(max(o.number_seq),0) FROM sales_orders o WHERE o.number_year=s.year AND o.number IS NOT NULL)) OR "
    "EXISTS(SELECT 1 FROM sales_orders o INDEXED BY so_assigned_sequence WHERE o.number IS NOT NULL AND NOT EXISTS(SELECT 1 FROM "
    "sales_document_sequences s WHERE s.kind='order' AND s.year=o.number_year AND s.last_value>=o.number_seq)) OR "
    "EXISTS(SELECT 1 FROM quotation_routes r JOIN commercial_documents q ON q.id=r.quote_id WHERE q.kind<>'quotation' "
    "OR q.status<>'accepted' OR (r.route_kind='invoice' AND NOT EXISTS(SELECT 1 FROM commercial_documents i WHERE "
    "i.id=r.invoice_id AND i.kind='invoice' AND i.source_devis_id=q.id AND i.client_id=q.client_id)) OR "
    "(r.route_kind='order' AND NOT EXISTS(SELECT 1 FROM sales_orders o WHERE o.id=r.order_id AND "
    "o.source_quote_id=q.id AND o.client_id=q.client_id))) OR EXISTS(SELECT 1 FROM sales_orders o INDEXED BY "
    "sqlite_autoindex_sales_orders_3 WHERE "
    "o.source_quote_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM quotation_routes r WHERE "
    "r.quote_id=o.source_quote_id AND r.order_id=o.id AND r.route_kind='order')) OR EXISTS(SELECT 1 FROM "
    "commercial_documents i WHERE i.source_devis_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM quotation_routes r "
    "WHERE r.quote_id=i.source_devis_id AND r.invoice_id=i.id AND r.route_kind='invoice'))";

// The scoped forms, from schema version 7 on. ?1 the orders changed (their rows, lines or
// routes), ?2 the commercial documents changed (quotations, their lines, invoices from
// quotations, routes), ?3 the numbering years of orders and counters changed.
#define QUILLANCE_SCOPED_ORDERS \
  "id IN(SELECT value FROM json_each(?1)) OR source_quote_id IN(SELECT value FROM json_each(?2))"
constexpr const char* kScopedShape =
    "SELECT EXISTS(SELECT 1 FROM sales_orders WHERE (" QUILLANCE_SCOPED_ORDERS ") AND status NOT IN('draft',"
    "'confirmed','closed'))";
constexpr const char* kScopedOrders = "SELECT * FROM sales_orders WHERE " QUILLANCE_SCOPED_ORDERS " ORDER BY id";
constexpr const char* kScopedLines =
    "SELECT * FROM sales_order_lines WHERE order_id IN(SELECT id FROM sales_orders WHERE " QUILLANCE_SCOPED_ORDERS
    ") ORDER BY order_id,position";
// The requests changed (?1) and those of the orders and notes changed (?2), with their entity.
constexpr const char* kScopedRequests =
    "SELECT request_id,operation,fingerprint,entity_type,entity_id,CASE WHEN ?3 AND entity_type='delivery' THEN "
    "EXISTS(SELECT 1 FROM delivery_notes d WHERE d.id=r.entity_id) ELSE EXISTS(SELECT 1 FROM sales_orders o WHERE "
    "o.id=r.entity_id) END entity_exists FROM sales_requests r WHERE r.request_id IN(SELECT value FROM json_each(?1)) "
    "OR r.entity_id IN(SELECT value FROM json_each(?2))";
// Every clause of kOrderIntegrityViolation, over the counters and numbered orders of the years
// changed, the routes and orders of the orders and documents changed. The numbered orders are
// found by id or by year (the year's term repeats the partial index's condition so that index
// serves it); the outer condition, unary-plussed, only filters, or the planner would walk every
// numbered order.
constexpr const char* kScopedOrderIntegrityViolation =
    "WITH so AS (SELECT value id FROM json_each(?1)),sd AS (SELECT value id FROM json_each(?2)),sy AS (SELECT value "
    "y FROM json_each(?3)) "
    "SELECT EXISTS(SELECT 1 FROM sales_document_sequences s WHERE s.kind='order' AND s.year IN sy AND "
    "s.last_value<>(SELECT coalesce(max(o.number_seq),0) FROM sales_orders o WHERE o.number_year=s.year AND o.number "
    "IS NOT NULL)) OR "
    "EXISTS(SELECT 1 FROM sales_orders o WHERE (o.id IN so OR (o.number_year IN sy AND o.number IS NOT NULL)) AND "
    "+o.number IS NOT NULL AND NOT EXISTS(SELECT 1 FROM sales_document_sequences s WHERE s.kind='order' AND "
    "s.year=o.number_year AND s.last_value>=o.number_seq)) OR "
    "EXISTS(SELECT 1 FROM quotation_routes r JOIN commercial_documents q ON q.id=r.quote_id WHERE (r.quote_id IN sd "
    "OR r.invoice_id IN sd OR r.order_id IN so) AND (q.kind<>'quotation' OR q.status<>'accepted' OR "
    "(r.route_kind='invoice' AND NOT EXISTS(SELECT 1 FROM commercial_documents i WHERE i.id=r.invoice_id AND "
    "i.kind='invoice' AND i.source_devis_id=q.id AND i.client_id=q.client_id)) OR (r.route_kind='order' AND NOT "
    "EXISTS(SELECT 1 FROM sales_orders o WHERE o.id=r.order_id AND o.source_quote_id=q.id AND "
    "o.client_id=q.client_id)))) OR "
    "EXISTS(SELECT 1 FROM sales_orders o WHERE (o.id IN so OR o.source_quote_id IN sd) AND o.source_quote_id IS NOT "
    "NULL AND NOT EXISTS(SELECT 1 FROM quotation_routes r WHERE r.quote_id=o.source_quote_id AND r.order_id=o.id AND "
    "r.route_kind='order')) OR "
    "EXISTS(SELECT 1 FROM commercial_documents i WHERE (i.id IN sd OR i.source_devis_id IN sd) AND i.source_devis_id "
    "IS NOT NULL AND NOT EXISTS(SELECT 1 FROM quotation_routes r WHERE r.quote_id=i.source_devis_id AND "
    "r.invoice_id=i.id AND r.route_kind='invoice'))";
#undef QUILLANCE_SCOPED_ORDERS

core::Status invalid_backup() { return core::fail("INVALID_BACKUP"); }

// The one value of a one-row query, read as a boolean; an optional parameter.
struct Version {
  bool at_least_6 = false;
  bool at_least_7 = false;
};

// The stored text of column i of the current row, as raw bytes without a copy; none when the
// column does not hold a text.
std::optional<std::string_view> raw_text(const core::Statement& st, int i) {
  if (i < 0 || st.column_type(i) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
  return std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
}

// The lines of every order in (order_id, position) order, handed out order by order. Ids compare
// as their stored bytes, the way the database orders them.
class LineCursor {
 public:
  explicit LineCursor(core::Statement st) : st_(std::move(st)), map_(st_, kLineColumns) {
    for (int i = 0; i < st_.column_count(); ++i) {
      const char* name = sqlite3_column_name(st_.get(), i);
      if (name != nullptr && std::string_view(name) == "order_id") order_column_ = i;
    }
  }

  // The lines of the order whose id is `order_id`; lines of ids sorting before it belong to no
  // order (the foreign-key check has refused such a file already) and are passed over.
  core::Status take(std::string_view order_id, std::vector<LineCells>& out) {
    std::size_t count = 0;
    for (;;) {
      if (!fetched_) {
        auto row = st_.step();
        if (!row) return core::pass_db(row);
        fetched_ = true;
        done_ = !*row;
      }
      const auto owner = done_ ? std::nullopt : raw_text(st_, order_column_);
      if (done_ || (owner && *owner > order_id)) break;
      if (owner && *owner == order_id) {
        // The previous order's line records are read over, keeping their storage.
        if (count == out.size()) out.emplace_back();
        if (!map_.read(st_, out[count++])) return std::unexpected(core::storage_error());
      }
      fetched_ = false;
    }
    out.resize(count);
    return {};
  }

 private:
  core::Statement st_;
  ColumnMap<kLineColumnCount> map_;
  int order_column_ = -1;
  bool fetched_ = false;
  bool done_ = false;
};

// Every order, or with `params` those of kScopedOrders.
core::Status check_orders(core::Connection& db, const Version& v, const std::vector<core::SqlValue>& params = {}) {
  const bool scoped = !params.empty();
  auto st = db.prepare(scoped ? kScopedOrders : kAllOrders);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  auto line_statement = db.prepare(scoped ? kScopedLines : kAllLines);
  if (!line_statement) return core::pass_db(line_statement);
  if (auto b = line_statement->bind_all(params); !b) return core::pass_db(b);
  LineCursor cursor(std::move(*line_statement));
  const ColumnMap map(*st, kOrderColumns);
  // The snapshots are read from the row's own bytes through the readers' caches; they become
  // cells only for an order whose quotation they must be compared with.
  std::array<bool, kOrderColumnCount> snapshot_columns{};
  snapshot_columns[kOrderClientSnapshot] = snapshot_columns[kOrderCompanySnapshot] = true;
  SnapshotReader clients, companies;
  OrderCells order;
  std::vector<LineCells> lines;
  lines.reserve(kMaxOrderLines);
  for (;;) {
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) break;
    if (!map.read(*st, order, snapshot_columns)) return std::unexpected(core::storage_error());
    const auto id = raw_text(*st, map.where[kOrderId]);
    if (!id || !order[kOrderId].is_text()) return invalid_backup();
    if (auto s = cursor.take(*id, lines); !s) return s;
    const auto client = raw_text(*st, map.where[kOrderClientSnapshot]);
    const auto company = raw_text(*st, map.where[kOrderCompanySnapshot]);
    const SnapshotVerdicts snapshots{client ? &clients.read(*client) : nullptr,
                                     company ? &companies.read(*company) : nullptr};
    if (auto s = check_order_record(order, lines, v.at_least_6, snapshots); !s) return s;
    if (v.at_least_6) {
      if (order[kOrderSourceQuoteId].is_text()) {
        for (OrderColumn c : {kOrderClientSnapshot, kOrderCompanySnapshot}) {
          if (map.where[c] >= 0 && !core::read_json_cell(*st, map.where[c], order[c])) return std::unexpected(core::storage_error());
        }
      }
      if (auto s = check_order_matches_quotation(db, order, lines); !s) return s;
      if (auto s = check_order_lifecycle(order); !s) return s;
    }
  }
  return {};
}

bool is_hex_digest(const Cell& c) {
  if (!c.is_text() || c.text.size() != 64) return false;
  for (char ch : c.text) {
    const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool known_operation(std::string_view op, const Version& v) {
  constexpr std::array<std::string_view, 2> kFrom5 = {"orders.create", "orders.update"};
  constexpr std::array<std::string_view, 2> kFrom6 = {"orders.from_quotation", "orders.confirm"};
  constexpr std::array<std::string_view, 6> kFrom7 = {"orders.close_remaining", "deliveries.create",
                                                      "deliveries.update",      "deliveries.confirm",
                                                      "deliveries.cancel",      "deliveries.reverse"};
  auto in = [op](const auto& names) {
    for (auto n : names) {
      if (n == op) return true;
    }
    return false;
  };
  return in(kFrom5) || (v.at_least_6 && in(kFrom6)) || (v.at_least_7 && in(kFrom7));
}

enum RequestColumn : std::size_t {
  kRequestId,
  kOperation,
  kFingerprint,
  kEntityType,
  kEntityId,
  kEntityExists,
  kRequestColumnCount
};
constexpr std::array<std::string_view, kRequestColumnCount> kRequestColumns = {
    "request_id", "operation", "fingerprint", "entity_type", "entity_id", "entity_exists"};

// Every request record, or with `scope` (requests, entities) those of kScopedRequests.
core::Status check_requests(core::Connection& db, const Version& v,
                            const std::pair<std::string, std::string>* scope = nullptr) {
  auto st = db.prepare_cached(scope == nullptr ? kAllRequests : kScopedRequests);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(scope == nullptr ? 1 : 3, std::int64_t{v.at_least_7 ? 1 : 0}); !b) return core::pass_db(b);
  if (scope != nullptr) {
    if (auto b = st->bind(1, std::string_view(scope->first)); !b) return core::pass_db(b);
    if (auto b = st->bind(2, std::string_view(scope->second)); !b) return core::pass_db(b);
  }
  const ColumnMap map(*st, kRequestColumns);
  std::array<Cell, kRequestColumnCount> r;
  for (;;) {
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) break;
    if (!map.read(*st, r)) return std::unexpected(core::storage_error());
    if (!r[kRequestId].is_text() || !core::parse_uuid_arg(r[kRequestId].text)) return invalid_backup();
    if (!r[kEntityId].is_text()) return invalid_backup();
    const bool delivery = r[kEntityType].is_text() && r[kEntityType].text == "delivery";
    const std::string_view op = r[kOperation].is_text() ? std::string_view(r[kOperation].text) : std::string_view();
    const bool delivery_operation = op.size() > 10 && op.starts_with("deliveries.");
    if (delivery_operation != delivery) return invalid_backup();
    const bool order = r[kEntityType].is_text() && r[kEntityType].text == "order";
    if (!order && !(delivery && v.at_least_7)) return invalid_backup();
    if (!r[kEntityExists].is_int() || r[kEntityExists].integer == 0) return invalid_backup();
    if (!r[kOperation].is_text() || !known_operation(op, v)) return invalid_backup();
    if (!is_hex_digest(r[kFingerprint])) return invalid_backup();
  }
  return {};
}

}  // namespace

namespace {

core::Result<Version> read_version(core::Connection& db) {
  Version v;
  auto version = database::read_schema_version(db);
  if (!version) return core::pass(version);
  v.at_least_6 = *version >= 6;
  v.at_least_7 = *version >= 7;
  return v;
}

template <class Set>
void add(Set& to, const Set* values) {
  if (values != nullptr) to.insert(values->begin(), values->end());
}

}  // namespace

// A file whose sales data passed once can only fail where an order, its lines, a quotation
// with its lines, an invoice from a quotation, a route, a counter or a request record changed:
// each of those is checked with what its whole check reads (an order with all its lines, its
// quotation and its routes; a year with its counter and every order numbered in it).
core::Status verify_sales_data_scoped(core::Connection& db, const database::ChangeScope& scope) {
  auto v = read_version(db);
  if (!v) return core::pass(v);
  // Files this old are never written by requests; they are checked whole.
  if (!v->at_least_7) return verify_sales_data(db);

  std::set<std::string> orders, documents, requests, entities;
  std::set<std::int64_t> years;
  add(orders, scope.texts("sales_orders", "id"));
  add(orders, scope.texts("sales_order_lines", "order_id"));
  add(orders, scope.texts("quotation_routes", "order_id"));
  add(documents, scope.texts("commercial_documents", "id"));
  add(documents, scope.texts("commercial_documents", "source_devis_id"));
  add(documents, scope.texts("commercial_document_lines", "document_id"));
  add(documents, scope.texts("sales_orders", "source_quote_id"));
  add(documents, scope.texts("quotation_routes", "quote_id"));
  add(documents, scope.texts("quotation_routes", "invoice_id"));
  add(years, scope.integers("sales_orders", "number_year"));
  add(years, scope.integers("sales_document_sequences", "year"));
  add(requests, scope.texts("sales_requests", "request_id"));
  add(entities, scope.texts("sales_orders", "id"));
  add(entities, scope.texts("delivery_notes", "id"));
  add(entities, scope.texts("sales_requests", "entity_id"));

  const std::string order_ids = database::json_array_text(orders);
  const std::string document_ids = database::json_array_text(documents);
  const std::vector<core::SqlValue> order_scope{order_ids, document_ids};
  auto misshapen = core::scalar<bool>(db, kScopedShape, order_scope);
  if (!misshapen) return core::pass(misshapen);
  if (*misshapen) return invalid_backup();

  if (auto s = check_orders(db, *v, order_scope); !s) return s;

  const std::pair<std::string, std::string> request_scope{database::json_array_text(requests),
                                                         database::json_array_text(entities)};
  if (auto s = check_requests(db, *v, &request_scope); !s) return s;

  auto violation =
      core::scalar<bool>(db, kScopedOrderIntegrityViolation, {order_ids, document_ids, database::json_array_text(years)});
  if (!violation) return core::pass(violation);
  if (*violation) return invalid_backup();
  return {};
}

core::Status verify_sales_data(core::Connection& db) {
  auto version = read_version(db);
  if (!version) return core::pass(version);
  const Version& v = *version;

  auto misshapen = core::scalar<bool>(db, v.at_least_7 ? kShapeFrom7 : v.at_least_6 ? kShapeAt6 : kShapeBelow6, {});
  if (!misshapen) return core::pass(misshapen);
  if (*misshapen) return invalid_backup();

  if (auto s = check_orders(db, v); !s) return s;

  auto unrouted = core::scalar<bool>(db, kUnroutedQuotationInvoice, {});
  if (!unrouted) return core::pass(unrouted);
  if (!v.at_least_6 && *unrouted) return invalid_backup();

  if (auto s = check_requests(db, v); !s) return s;

  if (v.at_least_6) {
    auto violation = core::scalar<bool>(db, kOrderIntegrityViolation, {});
    if (!violation) return core::pass(violation);
    if (*violation) return invalid_backup();
  }
  return {};
}

}  // namespace quillance::orders
