#pragma once
// Stored orders and lines as the rules read them (cells with the values query_json would give),
// and the rules every stored order must keep: sound lines, the copy of its quotation, the text
// and date rules of a draft and the numbering of a confirmed order. The integrity check at start
// and the writes that must never commit what that check would refuse share them.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "orders/cells.hpp"

namespace quillance::orders {

enum OrderColumn : std::size_t {
  kOrderId,
  kOrderNumber,
  kOrderNumberYear,
  kOrderNumberSeq,
  kOrderClientId,
  kOrderSourceQuoteId,
  kOrderDate,
  kOrderExpectedDate,
  kOrderStatus,
  kOrderRevision,
  kOrderClientSnapshot,
  kOrderCompanySnapshot,
  kOrderNotes,
  kOrderConditions,
  kOrderConfirmedBy,
  kOrderConfirmedAt,
  kOrderColumnCount
};
inline constexpr std::array<std::string_view, kOrderColumnCount> kOrderColumns = {
    "id",     "number",   "number_year",     "number_seq",       "client_id", "source_quote_id",
    "date",   "expected_date", "status",     "revision",         "client_snapshot", "company_snapshot",
    "notes",  "conditions", "confirmed_by",  "confirmed_at"};

enum LineColumn : std::size_t {
  kLineId,
  kLinePosition,
  kLineSourceQuoteLineId,
  kLineItemId,
  kLineItemType,
  kLineDescription,
  kLineUnit,
  kLineQuantity,
  kLinePrice,
  kLineDiscountBp,
  kLineTaxBp,
  kLineGross,
  kLineDiscount,
  kLineNet,
  kLineTax,
  kLineTotal,
  kLineColumnCount
};
inline constexpr std::array<std::string_view, kLineColumnCount> kLineColumns = {
    "id",          "position",    "source_quote_line_id", "item_id",        "item_type", "description",
    "unit",        "quantity_milli", "price_cents",       "discount_bp",    "tax_bp",    "gross_cents",
    "discount_cents", "net_cents", "tax_cents",           "total_cents"};

using OrderCells = std::array<Cell, kOrderColumnCount>;
using LineCells = std::array<Cell, kLineColumnCount>;

// "SELECT * FROM sales_orders WHERE id=?1": none when no order has the id.
core::Result<std::optional<OrderCells>> read_order_cells(core::Connection& db, std::string_view id);
// "SELECT * FROM sales_order_lines WHERE order_id=?1 ORDER BY position".
core::Result<std::vector<LineCells>> read_line_cells(core::Connection& db, std::string_view order_id);

// Lines sound (count, positions, recomputed amounts, totals) and, for an order made from a
// quotation, still equal to that accepted quotation; for a hand-drafted order, no source lines.
// "EMPTY_DOCUMENT", "INVALID_SOURCE", "INVALID_INPUT", "AMOUNT_LIMIT" or a storage code.
core::Status check_order_matches_quotation(core::Connection& db, const OrderCells& order,
                                           const std::vector<LineCells>& lines);

// Parsing the same snapshot text again gives the same answer: most orders share their company
// snapshot and many their client's, so each distinct text is parsed once per check.
class SnapshotReader {
 public:
  struct Verdict {
    bool object = false;
    std::optional<json> id;  // the object's `id` member, when it has one
  };
  const Verdict& read(const std::string& text);

 private:
  std::unordered_map<std::string, Verdict> seen_;
};

// The rules of every stored order, whatever its status: identifiers, texts, lines, amounts,
// dates and snapshots. `numbered_schema` is true from schema version 6 on (before it, no line
// may name a quotation line). "INVALID_BACKUP" at the first broken rule.
core::Status check_order_record(const OrderCells& order, const std::vector<LineCells>& lines, bool numbered_schema,
                                SnapshotReader& snapshots);

// The life-cycle rules from schema version 6 on: the status, and the number and confirmation
// of a confirmed or closed order (or their absence on a draft). "INVALID_BACKUP".
core::Status check_order_lifecycle(const OrderCells& order);

// "BC-" + year and sequence, each zero-padded to at least four digits, never cut.
std::string order_number(std::int64_t year, std::int64_t sequence);

}  // namespace quillance::orders
