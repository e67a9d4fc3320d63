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
#include "core/query.hpp"
#include "core/row_reader.hpp"
#include "commercial/commercial.hpp"

namespace quillance::orders {

// Stored values as query_json reads them (core/row_reader.hpp).
using Cell = core::JsonCell;
using core::ColumnMap;

// The quotation an order is made from, as commercial publishes it.
using commercial::QuotationColumn;
using commercial::QuotationLineColumn;
using commercial::QuotationSource;
using enum commercial::QuotationColumn;
using enum commercial::QuotationLineColumn;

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

// What the rules need of a snapshot: whether it is a JSON object, and its `id` member. Parsing
// the same stored text again gives the same answer, and most orders share their company
// snapshot (a logo makes it kilobytes long) and many their client's: each distinct text is read
// once per check, and a text equal to the previous one is not even hashed.
class SnapshotReader {
 public:
  struct Verdict {
    bool object = false;
    std::optional<json> id;  // the object's `id` member, when it has one
  };
  // `raw` is the text as stored; it is read as query_json would give it (ill-formed UTF-8
  // replaced), so the verdict is the same whichever way the row was read.
  const Verdict& read(std::string_view raw);

 private:
  std::string last_raw_;
  const Verdict* last_ = nullptr;
  std::unordered_map<std::string, Verdict> seen_;
};

// The verdicts on an order's two snapshots; null for a column that does not hold a text.
struct SnapshotVerdicts {
  const SnapshotReader::Verdict* client = nullptr;
  const SnapshotReader::Verdict* company = nullptr;
};

// The rules of every stored order, whatever its status: identifiers, texts, lines, amounts,
// dates and snapshots. `numbered_schema` is true from schema version 6 on (before it, no line
// may name a quotation line). "INVALID_BACKUP" at the first broken rule.
core::Status check_order_record(const OrderCells& order, const std::vector<LineCells>& lines, bool numbered_schema,
                                const SnapshotVerdicts& snapshots);

// The life-cycle rules from schema version 6 on: the status, and the number and confirmation
// of a confirmed or closed order (or their absence on a draft). "INVALID_BACKUP".
core::Status check_order_lifecycle(const OrderCells& order);

// "BC-" + year and sequence, each zero-padded to at least four digits, never cut.
std::string order_number(std::int64_t year, std::int64_t sequence);

}  // namespace quillance::orders
