// Previewing and creating an invoice from confirmed delivery notes of one order. The creation
// writes the draft invoice, records the notes and note lines it was made from, and reserves the
// notes for it, all in one transaction of the write frame; the preview shows the same invoice and
// writes nothing.
#include <algorithm>

#include "commercial/commercial.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/query.hpp"
#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/reading.hpp"
#include "state/write_frame.hpp"

namespace quillance::delivery_invoices {

namespace {

constexpr std::string_view kInsertInvoice =
    "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,notes,"
    "conditions,created_by) VALUES(?1,'invoice',?2,?3,?4,?5,?6,?7,?8,?9,?10)";
// The last ten placeholders, ?6 to ?15, are filled by the key loop in write_invoice, so this
// column order and the order of those keys have to change together.
constexpr std::string_view kInsertLine =
    "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,price_cents,"
    "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)";
// The batch starts as 'assembling' at revision 1 and kReserve takes it to 'reserved' at 2, so the
// first release has to expect revision 2. The creator also fills transition_by, which kReserve
// doesn't set again.
constexpr std::string_view kInsertBatch =
    "INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,created_by,"
    "transition_by) VALUES(?1,?2,?3,'assembling',1,?4,?5,?5)";
// Without a column list the values go in by the table's own column order, here and in the line
// links: a column added to the table makes the insert fail, and two swapped ones would get each
// other's values.
constexpr std::string_view kInsertLink = "INSERT INTO invoice_delivery_links VALUES(?1,?2,?3,?4,?5)";
constexpr std::string_view kInsertLineLink = "INSERT INTO invoice_delivery_line_links VALUES(?1,?2,?3,?4,?5,?6,?7)";
// The schema checks the reservation and writes one claim per note in the transitioning user's name.
constexpr std::string_view kReserve =
    "UPDATE invoice_delivery_batches SET state='reserved',revision=revision+1 WHERE id=?1";

constexpr state::WriteRule kCreateRule{"delivery_invoices.create", state::WriteKind::FinancialRequest, "invoice"};

// Handed to run_read by the preview; the creation goes by kCreateRule instead, so a change to this
// list doesn't reach it.
const std::vector<std::string> kPermissions = {"deliveries.invoice", "deliveries.view", "invoices.manage"};

// The record's checks in the order a client meets them, then its normalised form.
core::Result<Create> normalise_create(const CreateArgs& a, bool preview) {
  if (auto d = core::parse_date_arg(a.date); !d) return core::pass(d);
  if (a.due_date) {
    if (auto d = core::parse_date_arg(*a.due_date); !d) return core::pass(d);
    // Compared as text, which orders by day only while accepted dates are year first and of fixed
    // width. A due date equal to the invoice date passes.
    if (*a.due_date < a.date) return core::fail("INVALID_DUE_DATE");
  }
  Create out;
  out.date = a.date;
  out.due_date = a.due_date;
  auto notes = checked_text(a.notes, false);
  if (!notes) return core::pass(notes);
  out.notes = std::move(*notes);
  auto conditions = checked_text(a.conditions, false);
  if (!conditions) return core::pass(conditions);
  out.conditions = std::move(*conditions);
  for (const std::string& id : a.delivery_ids) {
    auto canonical = normalize_uuid(id);
    if (!canonical) return core::pass(canonical);
    out.delivery_ids.push_back(std::move(*canonical));
  }
  // Sorting comes after the normalisation so that two spellings of one id, say in braces and in
  // upper case, end up equal and side by side, where adjacent_find sees them. The sorted order
  // also sets the order of the invoice lines and the link positions.
  std::sort(out.delivery_ids.begin(), out.delivery_ids.end());
  if (std::adjacent_find(out.delivery_ids.begin(), out.delivery_ids.end()) != out.delivery_ids.end())
    return core::fail("INVALID_INPUT");
  if (preview) {
    if (a.request_id) return core::fail("INVALID_INPUT");
  } else {
    if (!a.request_id) return core::fail("INVALID_INPUT");
    auto request_id = normalize_uuid(*a.request_id);
    if (!request_id) return core::pass(request_id);
    out.request_id = std::move(*request_id);
  }
  return out;
}

// Gives SQL NULL when text_member finds no text, and leaves it to the table to accept or refuse
// that.
core::SqlValue line_text_or_null(const json& line, std::string_view key) {
  const std::string* t = text_member(line, key);
  if (t == nullptr) return core::SqlNull{};
  return *t;
}

// Steps of the creation inside the frame's transaction, after the request id was found new.
core::Result<state::Written> write_invoice(state::AppState& state, const state::Actor& actor, const Create& c) {
  core::Connection& db = state.db;
  // The notes are read and priced again inside the transaction, so one claimed since a preview is
  // refused here, before anything is written.
  auto source = build_invoice_lines_from_deliveries(db, c.delivery_ids, true);
  if (!source) return core::pass(source);
  const std::string invoice_id = core::new_id();
  const std::string batch_id = core::new_id();
  auto number = commercial::allocate_document_number(db, "invoice", c.date);
  if (!number) return core::pass(number);
  // The invoice row has to exist before compute_source_digest runs further down: that hashes the
  // row as its header and would take null for a missing one.
  if (auto s = core::execute(db, kInsertInvoice,
                             {invoice_id, *number, source->client_id, source->client_snapshot,
                              source->company_snapshot, c.date,
                              c.due_date ? core::SqlValue(*c.due_date) : core::SqlValue(core::SqlNull{}), c.notes,
                              c.conditions, actor.id});
      !s) {
    return core::pass(s);
  }

  json mapping = json::array();
  std::int64_t position = 0;
  for (const json& line : source->lines) {
    std::vector<core::SqlValue> values = {core::new_id(), invoice_id, position++, line_text_or_null(line, "item_id"),
                                          line_text_or_null(line, "description")};
    for (const char* key : {"quantity_milli", "unit", "price_cents", "discount_bp", "tax_bp", "gross_cents",
                            "discount_cents", "net_cents", "tax_cents", "total_cents"}) {
      if (std::string_view(key) == "unit") {
        values.push_back(line_text_or_null(line, key));
        continue;
      }
      // An amount that is missing or not a 64-bit integer stops the creation, whereas a missing
      // text is stored as NULL.
      auto v = integer_member(line, key);
      if (!v) return core::fail("INVALID_SOURCE");
      values.push_back(*v);
    }
    const std::string line_id = std::get<std::string>(values[0]);
    if (auto s = core::execute(db, kInsertLine, values); !s) return core::pass(s);
    mapping.push_back({{"delivery_line_id", member_or_null(line, "delivery_line_id")}, {"invoice_line_id", line_id}});
  }
  // The digest and the checks read the mapping in byte order of the delivery line ids.
  std::stable_sort(mapping.begin(), mapping.end(), [](const json& x, const json& y) {
    const std::string* a = text_member(x, "delivery_line_id");
    const std::string* b = text_member(y, "delivery_line_id");
    // Entries without a text id sort first and count as equal among themselves, which keeps the
    // ordering strict, as std::stable_sort requires.
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    return *a < *b;
  });
  auto digest = compute_source_digest(db, *source, invoice_id, mapping);
  if (!digest) return core::pass(digest);
  if (auto s = core::execute(db, kInsertBatch, {batch_id, invoice_id, source->order_id, *digest, actor.id}); !s)
    return core::pass(s);

  // Each priced line with the invoice line written for it.
  std::vector<std::string> invoice_line_of(source->lines.size());
  for (std::size_t i = 0; i < source->lines.size(); ++i) {
    const json wanted = member_or_null(source->lines[i], "delivery_line_id");
    auto pair = std::find_if(mapping.begin(), mapping.end(),
                             [&](const json& p) { return p["delivery_line_id"] == wanted; });
    if (pair == mapping.end() || !(*pair)["invoice_line_id"].is_string()) return core::fail("INVALID_SOURCE");
    invoice_line_of[i] = (*pair)["invoice_line_id"].get<std::string>();
  }
  auto rounding = rounding_schema_supported(db);
  if (!rounding) return core::pass(rounding);
  // Schemas before version 10 have no table for the allocations. From then on the source lines
  // carry `allocation_previous`, added because they were built with require_available, and it is
  // stored here so that a later rebuild can repeat the same rounding.
  if (*rounding) {
    for (std::size_t i = 0; i < source->lines.size(); ++i) {
      if (auto s = record_rounding_allocation(db, invoice_id, invoice_line_of[i], source->lines[i]); !s)
        return core::pass(s);
    }
  }
  // The position is the index in the sorted ids, the order in which the lines were built.
  // rebuild_batch_lines takes the notes by this position, so another numbering would rebuild the
  // lines in a different order from the one the digest covers.
  for (std::size_t p = 0; p < c.delivery_ids.size(); ++p) {
    if (auto s = core::execute(db, kInsertLink, {batch_id, invoice_id, source->order_id, c.delivery_ids[p],
                                                 static_cast<std::int64_t>(p)});
        !s) {
      return core::pass(s);
    }
  }
  for (std::size_t i = 0; i < source->lines.size(); ++i) {
    const json& line = source->lines[i];
    if (auto s = core::execute(db, kInsertLineLink,
                               {batch_id, invoice_id, source->order_id, line_text_or_null(line, "delivery_id"),
                                line_text_or_null(line, "delivery_line_id"), line_text_or_null(line, "order_line_id"),
                                invoice_line_of[i]});
        !s) {
      return core::pass(s);
    }
  }
  // Has to come last: the schema checks the reservation at this update, so the links of the notes
  // and lines must already be in place.
  if (auto s = core::execute(db, kReserve, {batch_id}); !s) return core::pass(s);
  return state::Written{invoice_id,
                        {{"DELIVERY_INVOICE_RESERVED", "invoice", invoice_id,
                          json{{"batch_id", batch_id}, {"request_id", c.request_id}}}},
                        {},
                        {}};
}

}  // namespace

core::Result<json> handle_preview(state::AppState& state, const state::Actor& actor, const json& args) {
  auto read = read_create_args(args);
  if (!read) return core::pass(read);
  auto create = normalise_create(*read, true);
  if (!create) return core::pass(create);
  return run_read(state, actor, kPermissions, [&]() -> core::Result<json> {
    auto source = build_invoice_lines_from_deliveries(state.db, create->delivery_ids, true);
    if (!source) return core::pass(source);
    std::int64_t total = 0;
    for (const json& line : source->lines) {
      auto t = integer_member(line, "total_cents");
      if (!t) return core::fail("INVALID_SOURCE");
      // The builtin reports a sum that doesn't fit 64 bits instead of letting it overflow, which
      // would be undefined for signed integers.
      if (__builtin_add_overflow(total, *t, &total)) return core::fail("AMOUNT_LIMIT");
    }
    return json{{"client_snapshot", source->client_snapshot},
                {"company_snapshot", source->company_snapshot},
                {"lines", std::move(source->lines)},
                {"order_id", source->order_id},
                {"reservation_created", false},
                {"total_cents", total}};
  });
}

core::Result<json> handle_create(state::AppState& state, const state::Actor& actor, const json& args) {
  auto read = read_create_args(args);
  if (!read) return core::pass(read);
  auto create = normalise_create(*read, false);
  if (!create) return core::pass(create);
  // The frame keys the request record by this object: its request id and its fingerprint, taken
  // after normalisation, so the same notes in another order are the same request.
  const json record = create_record(*create);
  // The fingerprint itself is dropped; the call is there to refuse a record that can't be written
  // before the write frame is entered.
  if (auto fp = create_fingerprint(*create); !fp) return core::pass(fp);

  auto write = [&] { return write_invoice(state, actor, *create); };
  // Answers a first request and a replay alike from the stored rows, so a replay shows the invoice
  // as it is now, perhaps released since, and not as it was when created. The `replayed` key is
  // absent from a first reply.
  auto reply = [&](const std::string& invoice_id, bool replayed) -> core::Result<json> {
    auto detail = delivery_invoice_detail(state.db, invoice_id);
    if (detail && replayed) (*detail)["replayed"] = true;
    return detail;
  };
  auto check = [&] { return run_ledger_check(state); };
  // The frame gets a pointer to the record, and the callbacks hold references to locals of this
  // function, so none of them may be kept beyond this call.
  return state::run_write(state, actor, kCreateRule, {.args = &record}, {write, reply, check});
}

}  // namespace quillance::delivery_invoices
