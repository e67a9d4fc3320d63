// Invoice lines from delivery notes: the notes of one order read in the given order, each line
// priced from its order line at the delivered quantity, and the frozen source record that the
// source digest covers. Reads only.
#include <limits>

#include "commercial/commercial.hpp"
#include "core/line_amounts.hpp"
#include "core/query.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

constexpr std::string_view kDelivery = "SELECT * FROM delivery_notes WHERE id=?1";
// Yields exactly one value, true when the note has been reversed or an active claim holds it, and
// false when neither table knows the note.
constexpr std::string_view kUnavailable =
    "SELECT EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=?1) OR EXISTS(SELECT 1 FROM "
    "active_delivery_claims WHERE delivery_id=?1)";
constexpr std::string_view kOrder = "SELECT * FROM sales_orders WHERE id=?1";
// The quantity comes from the delivery line; the item, wording, unit, price, discount and tax come
// from the order line. The column names become keys of the frozen record, so adding or renaming
// one changes the digest, and so does another ORDER BY. A delivery line whose order line belongs
// to a different order drops out of the join.
constexpr std::string_view kLines =
    "SELECT d.id delivery_line_id,d.delivery_id,d.order_id,d.order_line_id,d.quantity_milli,s.item_id,"
    "s.description,s.unit,s.price_cents,s.discount_bp,s.tax_bp FROM delivery_note_lines d JOIN sales_order_lines s "
    "ON s.id=d.order_line_id AND s.order_id=d.order_id WHERE d.delivery_id=?1 ORDER BY d.position";

// Copied from each note into the frozen record next to its id, and so covered by the digest.
constexpr const char* kSummaryKeys[] = {"number",           "date",
                                        "recipient_name",   "received_date",
                                        "recipient_capacity", "recipient_reference",
                                        "notes"};

bool is_text(const json& row, std::string_view key, std::string_view value) {
  const std::string* t = text_member(row, key);
  return t != nullptr && *t == value;
}

// Shared by new invoices and rebuilds. With require_available the notes must be confirmed and
// free, and the rounding across parts of an order line is recomputed; without it both steps are
// skipped. The first failure ends the work and nothing partial is returned.
core::Result<DeliveryInvoiceSource> build_lines(core::Connection& db, const std::vector<std::string>& delivery_ids,
                                                bool require_available) {
  // Refused before any read. An empty list would otherwise pass the loop by and leave the order
  // null.
  if (delivery_ids.empty() || delivery_ids.size() > kMaxSourceDeliveries) return core::fail("INVALID_INPUT");

  DeliveryInvoiceSource out;
  json order = nullptr;
  bool first = true;
  json summaries = json::array();
  std::int64_t running_total = 0;
  for (const std::string& id : delivery_ids) {
    auto found_delivery = first_row(db, kDelivery, {id});
    if (!found_delivery) return core::pass(found_delivery);
    const json* delivery = &*found_delivery;
    if (delivery->is_null()) return core::fail("INVALID_SOURCE");
    // Left out for a rebuild, whose notes may be held by the very claim of the invoice being
    // rebuilt.
    if (require_available) {
      if (!is_text(*delivery, "status", "confirmed")) return core::fail("DELIVERY_UNAVAILABLE");
      auto taken = core::scalar<bool>(db, kUnavailable, {id});
      if (!taken) return core::pass(taken);
      if (*taken) return core::fail("DELIVERY_UNAVAILABLE");
    }
    const std::string* order_id = text_member(*delivery, "order_id");
    if (order_id == nullptr) return core::fail("INVALID_SOURCE");
    // The first note decides the order, which is read once; later notes have to name the same one.
    if (first) {
      first = false;
      auto row = first_row(db, kOrder, {*order_id});
      if (!row) return core::pass(row);
      order = std::move(*row);
      out.order_id = *order_id;
    } else if (*order_id != out.order_id) {
      return core::fail("CROSS_ORDER_DELIVERY");
    }
    // A closed order still counts, so what was delivered before its remainder was closed can be
    // invoiced.
    if (!is_text(order, "status", "confirmed") && !is_text(order, "status", "closed"))
      return core::fail("INVALID_SOURCE");
    // A note carries the snapshots of its order; one that does not was not made from it.
    if (member_or_null(*delivery, "client_snapshot") != member_or_null(order, "client_snapshot") ||
        member_or_null(*delivery, "company_snapshot") != member_or_null(order, "company_snapshot"))
      return core::fail("INVALID_SOURCE");

    json summary{{"id", id}};
    // A column that is missing becomes null instead of dropping its key, so the summaries keep one
    // shape.
    for (const char* key : kSummaryKeys) summary[key] = member_or_null(*delivery, key);
    summaries.push_back(std::move(summary));

    auto rows = core::query_json(db, kLines, {id});
    if (!rows) return core::pass(rows);
    if (rows->empty()) return core::fail("INVALID_SOURCE");
    for (json& row : *rows) {
      auto line = commercial::decode_line(row);
      if (!line) return core::fail("INVALID_SOURCE");
      auto amounts = core::compute_line_amounts(*line);
      if (!amounts) return core::pass(amounts);
      // The overflow test runs first and stores the sum, which the second test then reads.
      // Reaching the limit exactly is allowed: two lines of 500000000000 cents pass when the limit
      // is 10^12, and one cent more fails.
      if (__builtin_add_overflow(running_total, amounts->total_cents, &running_total) ||
          running_total > core::kAmountLimitCents)
        return core::fail("AMOUNT_LIMIT");
      row["gross_cents"] = amounts->gross_cents;
      row["discount_cents"] = amounts->discount_cents;
      row["net_cents"] = amounts->net_cents;
      row["tax_cents"] = amounts->tax_cents;
      row["total_cents"] = amounts->total_cents;
      out.lines.push_back(std::move(row));
      // Checked after the append, so a line count equal to the limit passes and the next line
      // fails.
      if (out.lines.size() > kMaxInvoiceLines) return core::fail("INVOICE_LINE_LIMIT");
    }
  }

  // Has to wait until the loop is done, because parts of one order line may be spread over several
  // notes, and has to precede the record below, which copies the lines.
  if (require_available) {
    auto supported = rounding_schema_supported(db);
    if (!supported) return core::pass(supported);
    if (*supported) {
      if (auto r = recompute_order_line_rounding(db, out.lines); !r) return core::pass(r);
    }
  }

  const std::string* client_id = text_member(order, "client_id");
  const std::string* client_snapshot = text_member(order, "client_snapshot");
  const std::string* company_snapshot = text_member(order, "company_snapshot");
  if (client_id == nullptr || client_snapshot == nullptr || company_snapshot == nullptr)
    return core::fail("INVALID_SOURCE");
  out.client_id = *client_id;
  out.client_snapshot = *client_snapshot;
  out.company_snapshot = *company_snapshot;
  // The lines are copied, not moved, since the caller also uses out.lines. From here on the two
  // copies are separate.
  out.source = json{{"order_id", out.order_id},
                    {"client_id", out.client_id},
                    {"client_snapshot", out.client_snapshot},
                    {"company_snapshot", out.company_snapshot},
                    {"deliveries", std::move(summaries)},
                    {"lines", out.lines}};
  return out;
}

}  // namespace

core::Result<DeliveryInvoiceSource> build_invoice_lines_from_deliveries(core::Connection& db,
                                                                        const std::vector<std::string>& delivery_ids,
                                                                        bool require_available) {
  return build_lines(db, delivery_ids, require_available);
}

// Builds the lines without the availability checks, then holds them against the allocations of the
// given invoice. A mismatch reported there is passed on in place of the lines.
core::Result<DeliveryInvoiceSource> rebuild_batch_lines(core::Connection& db,
                                                        const std::vector<std::string>& delivery_ids,
                                                        std::string_view invoice_id) {
  auto built = build_lines(db, delivery_ids, false);
  if (!built) return core::pass(built);
  if (auto v = verify_invoice_allocations(db, invoice_id, built->lines); !v) return core::pass(v);
  // The record got its copy of the lines before the allocations were looked at. Copying them again
  // keeps the record, and so the digest, equal to the lines returned.
  built->source["lines"] = built->lines;
  return built;
}

}  // namespace quillance::delivery_invoices
