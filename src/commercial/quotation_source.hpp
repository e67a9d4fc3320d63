#pragma once
// A quotation as another module reads it: the document row, its lines in position order and its
// route. Published through commercial.hpp; orders build their orders from it.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "core/query.hpp"
#include "core/row_reader.hpp"

namespace quillance::commercial {

using QuotationCell = core::JsonCell;

enum QuotationColumn : std::size_t {
  kQuoteId,
  kQuoteNumber,
  kQuoteKind,
  kQuoteStatus,
  kQuoteClientId,
  kQuoteClientSnapshot,
  kQuoteCompanySnapshot,
  kQuoteDate,
  kQuoteDueDate,
  kQuoteNotes,
  kQuoteConditions,
  kQuoteColumnCount
};

enum QuotationLineColumn : std::size_t {
  kQLineId,
  kQLinePosition,
  kQLineItemId,
  kQLineDescription,
  kQLineUnit,
  kQLineQuantity,
  kQLinePrice,
  kQLineDiscountBp,
  kQLineTaxBp,
  kQLineGross,
  kQLineDiscount,
  kQLineNet,
  kQLineTax,
  kQLineTotal,
  kQLineColumnCount
};

struct QuotationRoute {
  QuotationCell route_kind;
  QuotationCell order_id;
  QuotationCell invoice_id;
};

struct QuotationSource {
  std::array<QuotationCell, kQuoteColumnCount> document;
  std::vector<std::array<QuotationCell, kQLineColumnCount>> lines;
  std::optional<QuotationRoute> route;
};

// The commercial document with exactly this id (of whatever kind), its lines and its route;
// none when no document has the id. Storage failures and REAL values answer their codes.
core::Result<std::optional<QuotationSource>> read_quotation_source(core::Connection& db, std::string_view id);

// Routes the accepted quotation to the order made from it, inside the caller's transaction: from
// then on the quotation can no longer become an invoice. The schema refuses a route whose order
// does not carry the quotation's client and snapshots ("INVALID_SOURCE") and a second route
// ("QUOTATION_ROUTE_CONFLICT").
core::Status record_order_route(core::Connection& db, std::string_view quote_id, std::string_view order_id,
                                std::string_view actor_id);

}  // namespace quillance::commercial
