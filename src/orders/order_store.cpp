// Stored orders read as cells, and the rules every stored order keeps.
#include "commercial/commercial.hpp"
#include "orders/order_store.hpp"

#include <date/date.h>

#include <cstdio>

#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/int128.hpp"
#include "core/line_amounts.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "orders/arguments.hpp"

namespace quillance::orders {

namespace {

constexpr const char* kSelectOrder = "SELECT * FROM sales_orders WHERE id=?1";
constexpr const char* kSelectLines = "SELECT * FROM sales_order_lines WHERE order_id=?1 ORDER BY position";

core::Status invalid() { return core::fail("INVALID_BACKUP"); }

bool uuid_text(const Cell& c) { return c.is_text() && core::parse_uuid_arg(c.text).has_value(); }

bool bounded(const Cell& c, std::size_t max_bytes, bool required) {
  return c.is_text() && core::bounded_text(c.text, max_bytes, required).has_value();
}

// The line as the documents' line record reads it: item null or text, texts and integers.
bool reads_as_line(const LineCells& l) {
  // Checking the kinds first matters because amounts_of reads the text and integer members without
  // looking at what the cells hold.
  return (l[kLineItemId].is_null() || l[kLineItemId].is_text()) && l[kLineDescription].is_text() &&
         l[kLineUnit].is_text() && l[kLineQuantity].is_int() && l[kLinePrice].is_int() &&
         l[kLineDiscountBp].is_int() && l[kLineTaxBp].is_int();
}

// Call this only after reads_as_line has accepted the line, as both checks below do. The amounts
// come from the stored quantity, price, discount and tax, never from the stored amounts, so they
// can be held against those.
core::Result<core::LineAmounts> amounts_of(const LineCells& l) {
  return core::compute_line_amounts(core::LineInput{l[kLineDescription].text, l[kLineQuantity].integer,
                                                     l[kLineUnit].text, l[kLinePrice].integer,
                                                     l[kLineDiscountBp].integer, l[kLineTaxBp].integer});
}

bool stored_amounts_equal(const LineCells& l, const core::LineAmounts& a) {
  const std::array<std::pair<LineColumn, std::int64_t>, 5> expected = {{{kLineGross, a.gross_cents},
                                                                        {kLineDiscount, a.discount_cents},
                                                                        {kLineNet, a.net_cents},
                                                                        {kLineTax, a.tax_cents},
                                                                        {kLineTotal, a.total_cents}}};
  for (const auto& [column, value] : expected) {
    // The kind is tested before the value, so a null or text cell fails instead of having its
    // integer member compared.
    if (!l[column].is_int() || l[column].integer != value) return false;
  }
  return true;
}

// Sums of gross and total amounts, kept without overflow.
struct Sums {
  // Wider than the 64-bit line amounts, so the callers can add up every line first and test the
  // limit once at the end.
  core::i128 gross = 0;
  core::i128 total = 0;
  void add(const core::LineAmounts& a) {
    gross += a.gross_cents;
    total += a.total_cents;
  }
  // A sum exactly at the limit is accepted. Both sums are tested because neither one stands in for
  // the other.
  bool within_limit() const { return gross <= core::kAmountLimitCents && total <= core::kAmountLimitCents; }
};

core::Status matches_quotation(core::Connection& db, const OrderCells& order, const std::vector<LineCells>& lines) {
  // The source id is read as text without a test here; check_order_matches_quotation calls this
  // only when that cell holds a text.
  auto source = commercial::read_quotation_source(db, order[kOrderSourceQuoteId].text);
  if (!source) return core::pass(source);
  // A quotation that is gone makes the order's source invalid, while a failed read keeps its own
  // code through the line above.
  if (!*source) return core::fail("INVALID_SOURCE");
  const auto& q = (*source)->document;
  auto is = [](const Cell& c, std::string_view text) { return c.is_text() && c.text == text; };
  if (!is(q[kQuoteKind], "quotation") || !is(q[kQuoteStatus], "accepted")) return core::fail("INVALID_SOURCE");
  // Pairs of columns that must hold equal cells. The quotation's due date is matched with the
  // order's expected date. Since notes, conditions and dates are in the list, an order made from a
  // quotation stops matching as soon as one of them differs on either side.
  const std::array<std::pair<QuotationColumn, OrderColumn>, 7> header = {{{kQuoteClientId, kOrderClientId},
                                                                         {kQuoteClientSnapshot, kOrderClientSnapshot},
                                                                         {kQuoteCompanySnapshot, kOrderCompanySnapshot},
                                                                         {kQuoteNotes, kOrderNotes},
                                                                         {kQuoteConditions, kOrderConditions},
                                                                         {kQuoteDate, kOrderDate},
                                                                         {kQuoteDueDate, kOrderExpectedDate}}};
  for (const auto& [quote_column, order_column] : header) {
    if (!(q[quote_column] == order[order_column])) return core::fail("INVALID_SOURCE");
  }
  const auto& quote_lines = (*source)->lines;
  // Must come before the loop below, which indexes quote_lines with the positions of lines.
  if (quote_lines.size() != lines.size()) return core::fail("INVALID_SOURCE");
  const std::array<std::pair<QuotationLineColumn, LineColumn>, 13> copied = {{
      {kQLinePosition, kLinePosition},
      {kQLineItemId, kLineItemId},
      {kQLineDescription, kLineDescription},
      {kQLineUnit, kLineUnit},
      {kQLineQuantity, kLineQuantity},
      {kQLinePrice, kLinePrice},
      {kQLineDiscountBp, kLineDiscountBp},
      {kQLineTaxBp, kLineTaxBp},
      {kQLineGross, kLineGross},
      {kQLineDiscount, kLineDiscount},
      {kQLineNet, kLineNet},
      {kQLineTax, kLineTax},
      {kQLineTotal, kLineTotal},
  }};
  // Lines are paired by index, so both lists must be in position order; the position pair in the
  // table confirms it. An order line's own id and its item type are not compared, and its source
  // line id is tested apart because its counterpart is the quotation line's id.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!(lines[i][kLineSourceQuoteLineId] == quote_lines[i][kQLineId])) return core::fail("INVALID_SOURCE");
    for (const auto& [quote_column, line_column] : copied) {
      if (!(quote_lines[i][quote_column] == lines[i][line_column])) return core::fail("INVALID_SOURCE");
    }
  }
  return {};
}

// "%Y-%m-%d %H:%M:%S" as the database's CURRENT_TIMESTAMP writes it: a real day and time.
bool parses_as_timestamp(std::string_view t) {
  // The length test comes first, so the separators and the digit reads below stay inside the text.
  // "2027-01-14 09:05:30" has the required 19 characters.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  // Takes exactly width digits from position at, so a sign or a space is refused. For the text
  // above, number(5, 2, m) reads '0' then '1' and leaves 1 in m.
  auto number = [&](std::size_t at, std::size_t width, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d) || !number(11, 2, hh) || !number(14, 2, mm) ||
      !number(17, 2, ss)) {
    return false;
  }
  const date::year_month_day day{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  // The calendar decides on the day: 2028-02-29 passes and 2027-02-29 does not. A leap second such
  // as 23:59:60 is refused.
  return day.ok() && hh <= 23 && mm <= 59 && ss <= 59;
}

}  // namespace

core::Result<std::optional<OrderCells>> read_order_cells(core::Connection& db, std::string_view id) {
  auto st = db.prepare_cached(kSelectOrder);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  // No row is an answer, not an error: the caller gets an empty optional.
  if (!*row) return std::optional<OrderCells>();
  OrderCells cells;
  if (!ColumnMap(*st, kOrderColumns).read(*st, cells)) return std::unexpected(core::storage_error());
  return std::optional<OrderCells>(std::move(cells));
}

core::Result<std::vector<LineCells>> read_line_cells(core::Connection& db, std::string_view order_id) {
  auto st = db.prepare_cached(kSelectLines);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, order_id); !b) return core::pass_db(b);
  // Built once from the prepared statement and used for all its rows.
  const ColumnMap map(*st, kLineColumns);
  std::vector<LineCells> lines;
  for (;;) {
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) break;
    // Each row is read straight into a new element of the vector. When a read fails, the whole
    // list is dropped with the error, so callers never see a partial order.
    if (!map.read(*st, lines.emplace_back())) return std::unexpected(core::storage_error());
  }
  return lines;
}

core::Status check_order_matches_quotation(core::Connection& db, const OrderCells& order,
                                           const std::vector<LineCells>& lines) {
  if (lines.empty() || lines.size() > kMaxOrderLines) return core::fail("EMPTY_DOCUMENT");
  Sums sums;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineCells& l = lines[i];
    if (!reads_as_line(l)) return core::fail("INVALID_SOURCE");
    auto amounts = amounts_of(l);
    // The code from the computation goes out unchanged, whereas check_order_record turns the same
    // failure into INVALID_BACKUP.
    if (!amounts) return core::pass(amounts);
    const Cell& position = l[kLinePosition];
    // Positions count from 0 without gaps or duplicates. Rows arrive sorted, so comparing with the
    // index is enough: positions 0, 1, 3 fail at i = 2, and a list starting at 1 fails at once.
    // Negative values are refused before the cast to an unsigned type.
    if (!position.is_int() || position.integer < 0 || static_cast<std::size_t>(position.integer) != i) {
      return core::fail("INVALID_SOURCE");
    }
    if (!stored_amounts_equal(l, *amounts)) return core::fail("INVALID_SOURCE");
    sums.add(*amounts);
  }
  if (!sums.within_limit()) return core::fail("AMOUNT_LIMIT");
  // The comparison with the quotation comes last, once the lines have proved sound by themselves.
  // Without a source quotation, no line may name a quotation line.
  if (order[kOrderSourceQuoteId].is_text()) return matches_quotation(db, order, lines);
  for (const LineCells& l : lines) {
    if (!l[kLineSourceQuoteLineId].is_null()) return core::fail("INVALID_SOURCE");
  }
  return {};
}

// Tries the previous text, then the map, and parses only a text not met before. Entries are never
// erased, so the returned reference stays good for as long as the reader itself lives.
const SnapshotReader::Verdict& SnapshotReader::read(std::string_view raw) {
  // The null test is needed because last_raw_ starts out empty: without it, an empty text given to
  // a new reader would match and dereference a null pointer.
  if (last_ != nullptr && raw == last_raw_) return *last_;
  last_raw_.assign(raw);
  if (auto it = seen_.find(last_raw_); it != seen_.end()) return *(last_ = &it->second);
  Verdict v;
  // The map is keyed by the stored bytes and only the parser sees the repaired text, so later
  // lookups need no repair.
  const std::string text = core::is_valid_utf8(raw) ? std::string(raw) : core::sanitize_utf8(raw);
  // Malformed JSON yields a discarded value instead of an exception. The verdict then keeps object
  // = false and is remembered like the others.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    v.object = true;
    // Copied, because parsed ends with this call. A missing id leaves the optional empty, while an
    // id of null fills it with a JSON null.
    if (auto id = parsed.find("id"); id != parsed.end()) v.id = *id;
  }
  // Elements of an unordered_map keep their address when it grows.
  return *(last_ = &seen_.emplace(last_raw_, std::move(v)).first->second);
}

core::Status check_order_record(const OrderCells& order, const std::vector<LineCells>& lines, bool numbered_schema,
                                const SnapshotVerdicts& snapshots) {
  if (!uuid_text(order[kOrderId]) || !uuid_text(order[kOrderClientId])) return invalid();
  // A null cell is refused here, since bounded accepts only texts.
  if (!bounded(order[kOrderNotes], kMaxNotesBytes, false) || !bounded(order[kOrderConditions], kMaxNotesBytes, false)) {
    return invalid();
  }
  if (lines.empty() || lines.size() > kMaxOrderLines) return invalid();
  Sums sums;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineCells& l = lines[i];
    const Cell& position = l[kLinePosition];
    if (!position.is_int() || position.integer < 0 || static_cast<std::size_t>(position.integer) != i) return invalid();
    if (!numbered_schema && !l[kLineSourceQuoteLineId].is_null()) return invalid();
    if (!reads_as_line(l) || !uuid_text(l[kLineId])) return invalid();
    if (!bounded(l[kLineDescription], core::kMaxDescriptionBytes, true) || !bounded(l[kLineUnit], core::kMaxUnitBytes, true)) {
      return invalid();
    }
    auto amounts = amounts_of(l);
    if (!amounts || !stored_amounts_equal(l, *amounts)) return invalid();
    sums.add(*amounts);
  }
  if (!sums.within_limit()) return invalid();
  const Cell& date = order[kOrderDate];
  if (!date.is_text() || !core::parse_date_arg(date.text)) return invalid();
  const Cell& expected = order[kOrderExpectedDate];
  // Parsed dates are compared as texts, which is their calendar order when year, month and day are
  // zero-padded: "2027-01-14" sorts before "2027-02-01". The same day for both is allowed, and an
  // order without an expected date skips the test.
  if (expected.is_text() && (!core::parse_date_arg(expected.text) || expected.text < date.text)) return invalid();

  // The snapshot's id has the client id's JSON type and value (the id column is always a text).
  const SnapshotReader::Verdict* client = snapshots.client;
  // The order of the tests matters: the pointer and the optional are checked before use, and
  // is_string comes before get_ref, which throws on another JSON type.
  if (client == nullptr || !client->object || !client->id || !client->id->is_string() ||
      !order[kOrderClientId].is_text() || client->id->get_ref<const std::string&>() != order[kOrderClientId].text) {
    return invalid();
  }
  // The company snapshot only has to be an object; its id is not looked at.
  if (snapshots.company == nullptr || !snapshots.company->object) return invalid();
  return {};
}

core::Status check_order_lifecycle(const OrderCells& order) {
  const Cell& status = order[kOrderStatus];
  if (!status.is_text()) return invalid();
  if (status.text == "draft") {
    // A draft must have none of these set, not even one left over from a partial confirmation.
    for (OrderColumn c : {kOrderNumber, kOrderNumberYear, kOrderNumberSeq, kOrderConfirmedBy, kOrderConfirmedAt}) {
      if (!order[c].is_null()) return invalid();
    }
    return {};
  }
  if (status.text != "confirmed" && status.text != "closed") return invalid();
  const Cell& year = order[kOrderNumberYear];
  if (!year.is_int()) return invalid();
  auto sequence = core::json_to_i64(order[kOrderNumberSeq].to_json());
  if (!sequence || *sequence <= 0) return invalid();
  const Cell& date = order[kOrderDate];
  if (!date.is_text() || date.text.size() < 4) return invalid();
  std::int64_t date_year = 0;
  // The numbering year is the year of the order's date, not of its confirmation: an order dated
  // 2026-12-30 needs number_year 2026 even if confirmed in January 2027.
  for (char ch : std::string_view(date.text).substr(0, 4)) {
    if (ch < '0' || ch > '9') return invalid();
    date_year = date_year * 10 + (ch - '0');
  }
  if (date_year != year.integer) return invalid();
  const Cell& number = order[kOrderNumber];
  // The number is rebuilt from its parts and compared whole, so year 2027 and sequence 1 accept
  // "BC-2027-0001" and not "BC-2027-1".
  if (!number.is_text() || number.text != order_number(year.integer, *sequence)) return invalid();
  if (!order[kOrderConfirmedBy].is_text()) return invalid();
  const Cell& confirmed_at = order[kOrderConfirmedAt];
  if (!confirmed_at.is_text() || !parses_as_timestamp(confirmed_at.text)) return invalid();
  const Cell& revision = order[kOrderRevision];
  // A new draft has revision 1, so a confirmed or closed order must be past it.
  if (!revision.is_int() || revision.integer <= 1) return invalid();
  return {};
}

std::string order_number(std::int64_t year, std::int64_t sequence) {
  // Ample room: two 64-bit values take at most 20 characters each, and the prefix, dash and
  // terminator add 5. The widths are minimums, so sequence 7 gives 0007 and 12345 stays whole.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "BC-%04lld-%04lld", static_cast<long long>(year), static_cast<long long>(sequence));
  return buffer;
}

}  // namespace quillance::orders
