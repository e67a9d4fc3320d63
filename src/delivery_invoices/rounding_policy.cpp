// The cumulative rounding policy. Pricing each delivered part of an order line on its own rounds
// every part half up, and the parts drift from the price of the whole by a few cents. Under
// 'cumulative-v1' each new invoice line takes the amounts of everything invoiced of its order line
// so far, itself included, minus what was invoiced before it, so that the invoiced parts of an
// order line always add up to the cent to the amounts of the invoiced quantity in one piece.
// What was invoiced before each line is stored with it (its `previous`), so that the line can be
// recomputed later from the same starting point whatever happened to the other invoices since.
#include <array>
#include <map>

#include "commercial/commercial.hpp"
#include "core/line_amounts.hpp"
#include "core/query.hpp"
#include "database/database.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "delivery_invoices/ledger_pass.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

constexpr std::string_view kPolicyApplies =
    "SELECT EXISTS(SELECT 1 FROM delivery_rounding_policies WHERE invoice_id=?1 AND policy='cumulative-v1')";
constexpr std::string_view kOrderLine = "SELECT * FROM sales_order_lines WHERE id=?1";
// Only lines whose delivery note is claimed by the very batch of the link count: those of
// reserved and validated batches, whatever their policy.
constexpr std::string_view kClaimedTotals =
    "SELECT coalesce(sum(i.quantity_milli),0) quantity_milli,coalesce(sum(i.gross_cents),0) gross_cents,"
    "coalesce(sum(i.discount_cents),0) discount_cents,coalesce(sum(i.net_cents),0) net_cents,"
    "coalesce(sum(i.tax_cents),0) tax_cents,coalesce(sum(i.total_cents),0) total_cents FROM "
    "invoice_delivery_line_links m JOIN commercial_document_lines i ON i.id=m.invoice_line_id JOIN "
    "active_delivery_claims a ON a.delivery_id=m.delivery_id AND a.batch_id=m.batch_id WHERE m.order_line_id=?1";
constexpr std::string_view kInsertAllocation =
    "INSERT INTO delivery_rounding_allocations(invoice_line_id,invoice_id,previous) VALUES(?1,?2,?3)";
constexpr std::string_view kStoredAllocations =
    "SELECT a.previous,i.*,m.delivery_line_id,m.order_line_id FROM delivery_rounding_allocations a JOIN "
    "commercial_document_lines i ON i.id=a.invoice_line_id JOIN invoice_delivery_line_links m ON "
    "m.invoice_line_id=i.id WHERE a.invoice_id=?1";
constexpr std::string_view kOrphans =
    "SELECT EXISTS(SELECT 1 FROM invoice_delivery_batches b LEFT JOIN delivery_rounding_policies p ON "
    "p.invoice_id=b.invoice_id WHERE p.invoice_id IS NULL) OR EXISTS(SELECT 1 FROM delivery_rounding_allocations a "
    "LEFT JOIN invoice_delivery_line_links m ON m.invoice_line_id=a.invoice_line_id WHERE m.invoice_line_id IS NULL "
    "OR a.invoice_id<>m.invoice_id)";
constexpr std::string_view kCumulativeOrderLines =
    "SELECT DISTINCT m.order_line_id FROM invoice_delivery_line_links m JOIN active_delivery_claims a ON "
    "a.delivery_id=m.delivery_id AND a.batch_id=m.batch_id JOIN delivery_rounding_policies p ON "
    "p.invoice_id=m.invoice_id WHERE p.policy='cumulative-v1'";

constexpr std::array<const char*, 5> kRoundedAmountKeys = {"gross_cents", "discount_cents", "net_cents", "tax_cents",
                                                    "total_cents"};

core::Status conflict() { return core::fail("ROUNDING_CONFLICT"); }

}  // namespace

namespace {

// The claimed amounts of an order line do not exceed those of the claimed quantity in one piece.
core::Status claimed_within_whole(const json& claimed, const json& order_line) {
  auto quantity = integer_member(claimed, "quantity_milli");
  if (!quantity) return conflict();
  auto whole = cumulative_line_amounts(order_line, *quantity);
  if (!whole) return core::pass(whole);
  for (const char* key : kRoundedAmountKeys) {
    auto c = integer_member(claimed, key);
    auto e = integer_member(*whole, key);
    if (!c || !e || *c > *e) return conflict();
  }
  return {};
}

core::Result<bool> schema_at_least(core::Connection& db, std::uint64_t version) {
  auto v = database::read_schema_version(db);
  if (!v) return core::pass(v);
  return *v >= version;
}

}  // namespace

core::Result<bool> rounding_schema_supported(core::Connection& db) { return schema_at_least(db, 10); }

core::Result<bool> validation_schema_supported(core::Connection& db) { return schema_at_least(db, 9); }

core::Result<bool> rounding_policy_applies(core::Connection& db, std::string_view invoice_id) {
  auto supported = rounding_schema_supported(db);
  if (!supported) return core::pass(supported);
  if (!*supported) return false;
  return core::scalar<bool>(db, kPolicyApplies, {std::string(invoice_id)});
}

core::Result<json> load_order_line(core::Connection& db, std::string_view order_line_id) {
  auto row = first_row(db, kOrderLine, {std::string(order_line_id)});
  if (!row) return core::pass(row);
  if (row->is_null()) return core::fail("INVALID_SOURCE");
  return row;
}

core::Result<json> claimed_line_totals(core::Connection& db, std::string_view order_line_id) {
  auto row = first_row(db, kClaimedTotals, {std::string(order_line_id)});
  if (!row) return core::pass(row);
  if (row->is_null()) return zero_amounts();
  return row;
}

json zero_amounts() {
  return json{{"quantity_milli", 0}, {"gross_cents", 0}, {"discount_cents", 0},
              {"net_cents", 0},      {"tax_cents", 0},   {"total_cents", 0}};
}

core::Result<std::int64_t> require_amount_field(const json& object, std::string_view key) {
  auto v = integer_member(object, key);
  if (!v) return core::fail("ROUNDING_CONFLICT");
  return *v;
}

core::Result<json> cumulative_line_amounts(const json& order_line, std::int64_t quantity) {
  if (quantity < 0) return core::fail("ROUNDING_CONFLICT");
  auto ordered = integer_member(order_line, "quantity_milli");
  if (!ordered || quantity > *ordered) return core::fail("ROUNDING_CONFLICT");
  if (quantity == 0) return zero_amounts();
  auto line = commercial::decode_line(order_line);
  if (!line) return core::fail("INVALID_SOURCE");
  line->quantity_milli = quantity;
  auto amounts = core::compute_line_amounts(*line);
  if (!amounts) return core::pass(amounts);
  return json{{"quantity_milli", quantity},
              {"gross_cents", amounts->gross_cents},
              {"discount_cents", amounts->discount_cents},
              {"net_cents", amounts->net_cents},
              {"tax_cents", amounts->tax_cents},
              {"total_cents", amounts->total_cents}};
}

core::Result<json> allocate_line_amounts(const json& order_line, const json& previous, std::int64_t quantity) {
  if (quantity <= 0) return core::fail("ROUNDING_CONFLICT");
  auto before = integer_member(previous, "quantity_milli");
  if (!before || *before < 0) return core::fail("ROUNDING_CONFLICT");
  std::int64_t cumulative = 0;
  if (__builtin_add_overflow(*before, quantity, &cumulative)) return core::fail("ROUNDING_CONFLICT");
  auto whole = cumulative_line_amounts(order_line, cumulative);
  if (!whole) return core::pass(whole);

  json share = zero_amounts();
  share["quantity_milli"] = quantity;
  for (const char* key : kRoundedAmountKeys) {
    auto p = integer_member(previous, key);
    auto c = integer_member(*whole, key);
    if (!p || !c) return core::fail("ROUNDING_CONFLICT");
    std::int64_t difference = 0;
    // Both signs are checked without ever negating a value, so the smallest 64-bit integer in a
    // stored `previous` is refused like any other negative amount.
    if (__builtin_sub_overflow(*c, *p, &difference) || difference < 0 || *p < 0) return core::fail("ROUNDING_CONFLICT");
    share[key] = difference;
  }
  auto gross = require_amount_field(share, "gross_cents");
  auto discount = require_amount_field(share, "discount_cents");
  auto net = require_amount_field(share, "net_cents");
  auto tax = require_amount_field(share, "tax_cents");
  auto total = require_amount_field(share, "total_cents");
  if (!gross || !discount || !net || !tax || !total) return core::fail("ROUNDING_CONFLICT");
  std::int64_t with_tax = 0;
  if (*gross - *discount != *net || __builtin_add_overflow(*net, *tax, &with_tax) || with_tax != *total)
    return core::fail("ROUNDING_CONFLICT");
  return share;
}

core::Status recompute_order_line_rounding(core::Connection& db, json& lines) {
  if (!lines.is_array()) return core::fail("INVALID_SOURCE");
  // What has been invoiced of each order line so far: its claimed lines, then the lines of this
  // list already allocated.
  std::map<std::string, json> running;
  for (json& line : lines) {
    const std::string* order_line_id = text_member(line, "order_line_id");
    if (order_line_id == nullptr) return core::fail("INVALID_SOURCE");
    auto entry = running.find(*order_line_id);
    if (entry == running.end()) {
      auto claimed = claimed_line_totals(db, *order_line_id);
      if (!claimed) return core::pass(claimed);
      entry = running.emplace(*order_line_id, std::move(*claimed)).first;
    }
    auto order_line = load_order_line(db, *order_line_id);
    if (!order_line) return core::pass(order_line);
    auto quantity = integer_member(line, "quantity_milli");
    if (!quantity || *quantity < 0) return conflict();
    auto share = allocate_line_amounts(*order_line, entry->second, *quantity);
    if (!share) return core::pass(share);

    line["allocation_previous"] = entry->second;
    for (const char* key : kRoundedAmountKeys) {
      auto part = integer_member(*share, key);
      auto sum = integer_member(entry->second, key);
      std::int64_t next = 0;
      if (!part || !sum || __builtin_add_overflow(*sum, *part, &next)) return conflict();
      line[key] = *part;
      entry->second[key] = next;
    }
    auto sum = integer_member(entry->second, "quantity_milli");
    std::int64_t next = 0;
    if (!sum || __builtin_add_overflow(*sum, *quantity, &next)) return conflict();
    entry->second["quantity_milli"] = next;
  }
  return {};
}

core::Status record_rounding_allocation(core::Connection& db, std::string_view invoice_id,
                                        std::string_view invoice_line_id, const json& line) {
  // A line without its `previous` writes "null", which the table refuses: no allocation is ever
  // stored without its starting point.
  const std::string previous = member_or_null(line, "allocation_previous").dump();
  return core::execute(db, kInsertAllocation,
                       {std::string(invoice_line_id), std::string(invoice_id), previous});
}

core::Status verify_invoice_allocations(core::Connection& db, std::string_view invoice_id, json& lines) {
  const std::string invoice(invoice_id);
  auto applies = rounding_policy_applies(db, invoice_id);
  if (!applies) return core::pass(applies);
  if (!*applies) return {};
  if (!lines.is_array()) return core::fail("INVALID_BACKUP");
  auto queried = core::query_json(db, kStoredAllocations, {invoice});
  if (!queried) return core::pass(queried);
  const json* rows = &*queried;
  if (rows->size() != lines.size()) return core::fail("INVALID_BACKUP");

  for (json& line : lines) {
    const json& wanted = member_or_null(line, "delivery_line_id");
    const json* stored = nullptr;
    for (const json& row : *rows) {
      if (member_or_null(row, "delivery_line_id") == wanted) {
        stored = &row;
        break;
      }
    }
    if (stored == nullptr) return core::fail("INVALID_BACKUP");
    const std::string* previous_text = text_member(*stored, "previous");
    if (previous_text == nullptr) return core::fail("INVALID_BACKUP");
    json previous = json::parse(*previous_text, nullptr, false);
    if (previous.is_discarded()) return core::fail("INVALID_BACKUP");
    const std::string* order_line_id = text_member(line, "order_line_id");
    if (order_line_id == nullptr) return core::fail("INVALID_BACKUP");
    auto found_order_line = load_order_line(db, *order_line_id);
    if (!found_order_line) return core::pass(found_order_line);
    const json* order_line = &*found_order_line;
    auto quantity = integer_member(line, "quantity_milli");
    if (!quantity) return conflict();
    auto share = allocate_line_amounts(*order_line, previous, *quantity);
    if (!share) return core::pass(share);
    for (const char* key : kRoundedAmountKeys) {
      if (member_or_null(*stored, key) != (*share)[key]) return core::fail("INVALID_BACKUP");
      line[key] = (*share)[key];
    }
    line["allocation_previous"] = std::move(previous);
  }
  return {};
}

core::Status verify_delivery_rounding(core::Connection& db) { return verify_delivery_rounding(db, true); }

core::Status verify_delivery_rounding(core::Connection& db, bool read_ahead) {
  auto supported = rounding_schema_supported(db);
  if (!supported) return core::pass(supported);
  if (!*supported) return {};
  auto orphans = core::scalar<bool>(db, kOrphans, {});
  if (!orphans) return core::pass(orphans);
  if (*orphans) return core::fail("INVALID_BACKUP");
  // Typed rows settle a file whose every claimed line passes; any doubt or failure is asked of
  // each line's own queries, in the order of the listing, and the first failure is the answer.
  if (read_ahead && claimed_lines_pass(db)) return {};
  auto order_lines = core::query_json(db, kCumulativeOrderLines, {});
  if (!order_lines) return core::pass(order_lines);
  return check_claimed_cumulative_lines(db, *order_lines);
}

core::Status check_claimed_cumulative_lines(core::Connection& db, const json& order_lines) {
  for (const json& row : order_lines) {
    const std::string* order_line_id = text_member(row, "order_line_id");
    if (order_line_id == nullptr) return core::fail("INVALID_BACKUP");
    auto claimed = claimed_line_totals(db, *order_line_id);
    if (!claimed) return core::pass(claimed);
    auto order_line = load_order_line(db, *order_line_id);
    if (!order_line) return core::pass(order_line);
    if (auto s = claimed_within_whole(*claimed, *order_line); !s) return s;
  }
  return {};
}

}  // namespace quillance::delivery_invoices
