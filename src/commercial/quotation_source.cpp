// The quotation as the order operations read it, and the route they give it.
#include "commercial/quotation_source.hpp"

#include "core/storage_error.hpp"

namespace quillance::commercial {

namespace {

// Reads a commercial document with its lines and its route into cells, and records the route of a
// quotation that became an order. The read runs three queries in turn and stops at the first when
// the id is unknown. None of them filters on the kind, so a caller that needs a quotation has to
// check the kind cell itself.
constexpr const char* kSelectDocument = "SELECT * FROM commercial_documents WHERE id=?1";
constexpr const char* kSelectLines = "SELECT * FROM commercial_document_lines WHERE document_id=?1 ORDER BY position";
constexpr const char* kSelectRoute = "SELECT route_kind,order_id,invoice_id FROM quotation_routes WHERE quote_id=?1";
constexpr const char* kInsertOrderRoute =
    "INSERT INTO quotation_routes(quote_id,route_kind,order_id,actor_id) VALUES(?1,'order',?2,?3)";

// The position of each name is its index in QuotationColumn, so both lists must change together. A
// missing name would still compile and leave an empty one at the end.
constexpr std::array<std::string_view, kQuoteColumnCount> kDocumentColumns = {
    "id",   "number",   "kind",  "status", "client_id", "client_snapshot", "company_snapshot",
    "date", "due_date", "notes", "conditions"};
// Follows QuotationLineColumn in the same way.
constexpr std::array<std::string_view, kQLineColumnCount> kLineColumns = {
    "id",     "position",    "item_id",     "description",    "unit",      "quantity_milli", "price_cents",
    "discount_bp", "tax_bp", "gross_cents", "discount_cents", "net_cents", "tax_cents",      "total_cents"};
constexpr std::array<std::string_view, 3> kRouteColumns = {"route_kind", "order_id", "invoice_id"};

}  // namespace

core::Result<std::optional<QuotationSource>> read_quotation_source(core::Connection& db, std::string_view id) {
  QuotationSource q;
  {
    auto st = db.prepare_cached(kSelectDocument);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind(1, id); !b) return core::pass_db(b);
    auto row = st->step();
    if (!row) return core::pass_db(row);
    // An unknown id is a normal answer, not an error.
    if (!*row) return std::optional<QuotationSource>();
    const core::ColumnMap map(*st, kDocumentColumns);
    if (!map.read(*st, q.document)) return std::unexpected(core::storage_error());
  }
  {
    auto st = db.prepare_cached(kSelectLines);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind(1, id); !b) return core::pass_db(b);
    const core::ColumnMap map(*st, kLineColumns);
    for (;;) {
      auto row = st->step();
      if (!row) return core::pass_db(row);
      if (!*row) break;
      // The line is filled in place; if a cell cannot be read, the whole source is dropped and no
      // partial quotation gets out.
      if (!map.read(*st, q.lines.emplace_back())) return std::unexpected(core::storage_error());
    }
  }
  {
    auto st = db.prepare_cached(kSelectRoute);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind(1, id); !b) return core::pass_db(b);
    auto row = st->step();
    if (!row) return core::pass_db(row);
    // A document without a route is normal and leaves route empty.
    if (*row) {
      const core::ColumnMap map(*st, kRouteColumns);
      std::array<QuotationCell, 3> cells;
      if (!map.read(*st, cells)) return std::unexpected(core::storage_error());
      // Relies on the order of kRouteColumns.
      q.route = QuotationRoute{std::move(cells[0]), std::move(cells[1]), std::move(cells[2])};
    }
  }
  return std::optional<QuotationSource>(std::move(q));
}

core::Status record_order_route(core::Connection& db, std::string_view quote_id, std::string_view order_id,
                                std::string_view actor_id) {
  // Nothing is checked here; a refusal by the schema comes back as the status, and the caller must
  // then abandon its transaction.
  return core::execute_texts(db, kInsertOrderRoute, {quote_id, order_id, actor_id});
}

}  // namespace quillance::commercial
