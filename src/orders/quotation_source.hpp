#pragma once
// What orders read of a quotation: the document row, its lines in position order and its route.
// The documents module owns these tables; until it publishes this reading, orders keep it here,
// in this one function, so that it can be swapped for the published one without touching the
// callers.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "core/query.hpp"
#include "core/row_reader.hpp"

namespace quillance::orders {

using Cell = core::JsonCell;
using core::ColumnMap;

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
  Cell route_kind;
  Cell order_id;
  Cell invoice_id;
};

struct QuotationSource {
  std::array<Cell, kQuoteColumnCount> document;
  std::vector<std::array<Cell, kQLineColumnCount>> lines;
  std::optional<QuotationRoute> route;
};

// The commercial document with exactly this id (of whatever kind), its lines and its route;
// none when no document has the id. Storage failures and REAL values answer their codes.
core::Result<std::optional<QuotationSource>> read_quotation_source(core::Connection& db, std::string_view id);

}  // namespace quillance::orders
