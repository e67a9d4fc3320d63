// The two forms of the consistency check. The whole form replays every batch; it runs at start-up,
// after a restore and whenever the change log cannot say what changed. The scoped form runs in a
// request on a file whose last whole (or scoped) check passed: only the batches whose rows, or the
// rows their rebuild reads, changed since can have started to fail, and for the cumulative
// rounding the claimed lines of their orders. Both ask the same questions in the same order.
#include <algorithm>
#include <array>
#include <thread>

#include "core/parallel.hpp"
#include "core/query.hpp"
#include "database/database.hpp"
#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/ledger_check.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

// Every request record of this module is one of its four writes and names the invoice of a batch.
#define QUILLANCE_STRAY_REQUESTS                                                                              \
  "SELECT EXISTS(SELECT 1 FROM financial_requests r WHERE r.operation LIKE 'delivery_invoices.%' AND "        \
  "(r.operation NOT IN('delivery_invoices.create','delivery_invoices.release','delivery_invoices.reacquire'," \
  "'delivery_invoices.validate') OR NOT EXISTS(SELECT 1 FROM invoice_delivery_batches WHERE invoice_id=r.entity_id))"
constexpr std::string_view kStrayRequests = QUILLANCE_STRAY_REQUESTS ")";
constexpr std::string_view kScopedStrayRequests =
    QUILLANCE_STRAY_REQUESTS " AND (r.rowid IN(SELECT value FROM json_each(?1)) OR r.entity_id IN(SELECT value FROM "
    "json_each(?2))))";
#undef QUILLANCE_STRAY_REQUESTS

constexpr std::string_view kAllBatches = "SELECT * FROM invoice_delivery_batches ORDER BY rowid";
constexpr std::string_view kBatchCount = "SELECT count(*) FROM invoice_delivery_batches";
constexpr std::string_view kBatchSlice = "SELECT * FROM invoice_delivery_batches ORDER BY rowid LIMIT ?1 OFFSET ?2";
constexpr std::string_view kBatchesIn =
    "SELECT * FROM invoice_delivery_batches WHERE id IN(SELECT value FROM json_each(?1)) ORDER BY rowid";

constexpr std::string_view kValidationsInconsistent =
    "SELECT EXISTS(SELECT 1 FROM delivery_invoice_validations v LEFT JOIN invoice_delivery_batches b ON "
    "b.invoice_id=v.invoice_id WHERE b.id IS NULL OR b.state<>'validated')";
constexpr std::string_view kScopedValidationsInconsistent =
    "SELECT EXISTS(SELECT 1 FROM delivery_invoice_validations v LEFT JOIN invoice_delivery_batches b ON "
    "b.invoice_id=v.invoice_id WHERE (b.id IS NULL OR b.state<>'validated') AND (v.rowid IN(SELECT value FROM "
    "json_each(?1)) OR v.invoice_id IN(SELECT value FROM json_each(?2))))";

// The batches whose check can have changed: named by a changed row, of a changed invoice or
// order, or holding a changed delivery note.
constexpr std::string_view kBatchesOfScope =
    "SELECT id,invoice_id,order_id FROM invoice_delivery_batches WHERE id IN(SELECT value FROM json_each(?1)) OR "
    "invoice_id IN(SELECT value FROM json_each(?2)) OR order_id IN(SELECT value FROM json_each(?3)) OR id IN(SELECT "
    "batch_id FROM invoice_delivery_links WHERE delivery_id IN(SELECT value FROM json_each(?4)))";

// The rounding of the orders: batches without policy among ?1, allocations of the invoices ?2 or
// changed (?3) without a line link of their invoice, then the claimed order lines of the orders
// ?1. The scoped form runs only on a file whose every foreign key held through the change, so an
// invoice's allocations are found through its lines and an order's line links through its
// batches, by index, where the whole form reads those tables whole.
constexpr std::string_view kScopedOrphans =
    "SELECT EXISTS(SELECT 1 FROM invoice_delivery_batches b LEFT JOIN delivery_rounding_policies p ON "
    "p.invoice_id=b.invoice_id WHERE p.invoice_id IS NULL AND b.id IN(SELECT value FROM json_each(?1))) OR "
    "EXISTS(SELECT 1 FROM commercial_document_lines i JOIN delivery_rounding_allocations a ON a.invoice_line_id=i.id "
    "AND a.invoice_id=i.document_id LEFT JOIN invoice_delivery_line_links m ON m.invoice_line_id=a.invoice_line_id "
    "WHERE (m.invoice_line_id IS NULL OR a.invoice_id<>m.invoice_id) AND i.document_id IN(SELECT value FROM "
    "json_each(?2))) OR EXISTS(SELECT 1 FROM delivery_rounding_allocations a LEFT JOIN invoice_delivery_line_links m "
    "ON m.invoice_line_id=a.invoice_line_id WHERE (m.invoice_line_id IS NULL OR a.invoice_id<>m.invoice_id) AND "
    "a.rowid IN(SELECT value FROM json_each(?3)))";
// In order of the order line id, the order in which the whole form meets them.
constexpr std::string_view kScopedClaimedCumulativeLines =
    "SELECT order_line_id FROM(SELECT DISTINCT m.order_line_id FROM invoice_delivery_batches b JOIN "
    "invoice_delivery_line_links m ON m.batch_id=b.id AND m.order_id=b.order_id JOIN active_delivery_claims a ON "
    "a.delivery_id=m.delivery_id AND a.batch_id=m.batch_id JOIN delivery_rounding_policies p ON "
    "p.invoice_id=m.invoice_id WHERE p.policy='cumulative-v1' AND b.order_id IN(SELECT value FROM json_each(?1))) "
    "ORDER BY order_line_id";

constexpr std::array<const char*, 5> kAmountKeys = {"gross_cents", "discount_cents", "net_cents", "tax_cents",
                                                    "total_cents"};

using Texts = std::set<std::string>;

void add_texts(Texts& into, const database::ChangeScope& scope, std::string_view table, std::string_view column) {
  if (const auto* values = scope.texts(table, column)) into.insert(values->begin(), values->end());
}

// The claimed amounts of each claimed cumulative order line of the orders do not exceed the
// amounts of the claimed quantity in one piece: verify_delivery_rounding over those orders.
core::Status verify_rounding_of(core::Connection& db, const std::string& batch_ids, const std::string& invoice_ids,
                                const std::string& allocation_rowids, const std::string& order_ids) {
  auto supported = rounding_schema_supported(db);
  if (!supported) return core::pass(supported);
  if (!*supported) return {};
  auto orphans = core::scalar<bool>(db, kScopedOrphans, {batch_ids, invoice_ids, allocation_rowids});
  if (!orphans) return core::pass(orphans);
  if (*orphans) return core::fail("INVALID_BACKUP");
  auto order_lines = core::query_json(db, kScopedClaimedCumulativeLines, {order_ids});
  if (!order_lines) return core::pass(order_lines);
  return check_claimed_cumulative_lines(db, *order_lines);
}

core::Status no_stray_requests(core::Connection& db) {
  auto stray = core::scalar<bool>(db, kStrayRequests, {});
  if (!stray) return core::pass(stray);
  if (*stray) return core::fail("INVALID_BACKUP");
  return {};
}

core::Status validations_consistent(core::Connection& db) {
  auto inconsistent = core::scalar<bool>(db, kValidationsInconsistent, {});
  if (!inconsistent) return core::pass(inconsistent);
  if (*inconsistent) return core::fail("INVALID_BACKUP");
  return {};
}

core::Status whole_check(core::Connection& db, ReadAhead read_ahead) {
  auto validation = validation_schema_supported(db);
  if (!validation) return core::pass(validation);
  if (auto s = no_stray_requests(db); !s) return s;
  // The batches are weighed on a few threads besides this one: the rows are read on this
  // connection, which sees what its own transaction changed, and the weighing reads nothing.
  const unsigned threads = std::clamp(core::usable_cores(), 1U, 4U);
  if (auto s = check_batches(db, *validation, kAllBatches, {}, read_ahead, threads); !s) return s;
  if (*validation) {
    if (auto s = validations_consistent(db); !s) return s;
  }
  return verify_delivery_rounding(db, read_ahead != ReadAhead::None);
}

}  // namespace

core::Status check_delivery_invoice_ledger(core::Connection& db) { return whole_check(db, ReadAhead::Rows); }

// The whole check's steps, cut where no step hands anything to the next: what it reads before
// the first batch (part 0), the batches in consecutive slices of their rowid order, the
// validation records, then the rounding, which reads its order lines itself instead of taking
// those the slices read. Each part stops where the whole check would, so the first failing part
// answers what the whole check answers.
core::Status check_delivery_invoice_ledger_part(core::Connection& db, std::size_t part) {
  constexpr std::size_t kSlices = kLedgerCheckParts - 3;
  auto validation = validation_schema_supported(db);
  if (!validation) return core::pass(validation);
  if (part == 0) {
    if (auto s = no_stray_requests(db); !s) return s;
    auto read = read_batches(db, *validation, kAllBatches, {});
    return read ? core::Status{} : core::pass(read);
  }
  if (part <= kSlices) {
    auto count = core::scalar<std::int64_t>(db, kBatchCount, {});
    if (!count) return core::pass(count);
    const auto total = static_cast<std::size_t>(*count);
    const std::size_t from = total * (part - 1) / kSlices;
    const std::size_t to = total * part / kSlices;
    if (from == to) return {};
    return check_batches(db, *validation, kBatchSlice,
                         {static_cast<std::int64_t>(to - from), static_cast<std::int64_t>(from)}, ReadAhead::Rows);
  }
  if (part == kSlices + 1) return *validation ? validations_consistent(db) : core::Status{};
  return verify_delivery_rounding(db, true);
}

namespace {

// Where the parts are read side by side: the rounding and the slices first, the longest parts,
// so that with fewer readers than parts the short ones fill in after them.
constexpr std::array<std::size_t, kLedgerCheckParts> kBesideOrder = {kLedgerCheckParts - 1, 1, 2, 3, 4, 5, 0,
                                                                     kLedgerCheckParts - 2};
static_assert(kLedgerCheckParts == 8);

// The parts of the whole form, each on a read connection of its own, when those see exactly what
// `db` sees: no transaction is open on it, or its write transaction (which no other connection
// can commit past) has written nothing, as the caller vouches. nullopt where they cannot.
std::optional<core::Status> whole_beside(core::Connection& db, std::int64_t min_bytes) {
  const int txn = sqlite3_txn_state(db.get(), nullptr);
  // A read transaction may hold an older snapshot than a new connection would read.
  if (txn == SQLITE_TXN_READ) return std::nullopt;
  const unsigned threads = std::clamp<unsigned>(core::usable_cores(), 1U, kLedgerCheckParts);
  if (threads < 2) return std::nullopt;
  auto schema = core::scalar<std::int64_t>(db, "PRAGMA schema_version", {});
  if (!schema) return std::nullopt;
  auto readers = database::readers_beside(db, threads, min_bytes, true);
  if (!readers) return std::nullopt;
  for (core::Connection& reader : readers->all()) {
    auto theirs = core::scalar<std::int64_t>(reader, "PRAGMA schema_version", {});
    if (!theirs || *theirs != *schema) return std::nullopt;
  }
  std::array<core::Status, kLedgerCheckParts> results;
  core::run_on_readers(readers->all(), kLedgerCheckParts, [&](core::Connection& reader, std::size_t k) {
    const std::size_t part = kBesideOrder[k];
    try {
      results[part] = check_delivery_invoice_ledger_part(reader, part);
    } catch (...) {
      results[part] = core::fail("STORAGE_ERROR");
    }
  });
  for (const core::Status& r : results) {
    if (!r) return r;
  }
  return core::Status{};
}

}  // namespace

core::Status check_delivery_invoice_ledger_beside(core::Connection& db, std::int64_t min_bytes) {
  if (auto answer = whole_beside(db, min_bytes)) return *answer;
  return check_delivery_invoice_ledger(db);
}

core::Status check_delivery_invoice_ledger_by_queries(core::Connection& db) {
  return whole_check(db, ReadAhead::None);
}

core::Status check_delivery_invoice_ledger_scoped(core::Connection& db, const database::ChangeScope& scope) {
  // The schema's version flags decide which steps run at all.
  if (scope.touches("product_identity")) return check_delivery_invoice_ledger(db);
  Texts batches, invoices, orders, notes;
  add_texts(batches, scope, "invoice_delivery_batches", "id");
  add_texts(batches, scope, "invoice_delivery_links", "batch_id");
  add_texts(batches, scope, "invoice_delivery_line_links", "batch_id");
  add_texts(batches, scope, "active_delivery_claims", "batch_id");
  add_texts(batches, scope, "delivery_invoice_validations", "batch_id");
  for (const char* table : {"invoice_delivery_batches", "invoice_delivery_links", "invoice_delivery_line_links",
                            "active_delivery_claims", "delivery_invoice_validations", "delivery_rounding_allocations",
                            "delivery_rounding_policies"}) {
    add_texts(invoices, scope, table, "invoice_id");
  }
  add_texts(invoices, scope, "commercial_documents", "id");
  add_texts(invoices, scope, "commercial_document_lines", "document_id");
  add_texts(invoices, scope, "financial_requests", "entity_id");
  add_texts(invoices, scope, "audit_logs", "entity_id");
  for (const char* table : {"sales_order_lines", "delivery_notes", "delivery_note_lines", "invoice_delivery_batches",
                            "invoice_delivery_links", "invoice_delivery_line_links", "active_delivery_claims"}) {
    add_texts(orders, scope, table, "order_id");
  }
  add_texts(orders, scope, "sales_orders", "id");
  add_texts(notes, scope, "delivery_notes", "id");
  for (const char* table : {"delivery_note_lines", "delivery_reversals", "invoice_delivery_links",
                            "invoice_delivery_line_links", "active_delivery_claims"}) {
    add_texts(notes, scope, table, "delivery_id");
  }

  auto validation = validation_schema_supported(db);
  if (!validation) return core::pass(validation);
  auto stray = core::scalar<bool>(db, kScopedStrayRequests,
                           {database::rowids_json(scope, "financial_requests"), database::json_array_text(invoices)});
  if (!stray) return core::pass(stray);
  if (*stray) return core::fail("INVALID_BACKUP");

  auto touched = core::query_json(db, kBatchesOfScope,
                                  {database::json_array_text(batches), database::json_array_text(invoices),
                                   database::json_array_text(orders), database::json_array_text(notes)});
  if (!touched) return core::pass(touched);
  Texts checked;
  for (const json& row : *touched) {
    if (const std::string* id = text_member(row, "id")) checked.insert(*id);
    if (const std::string* id = text_member(row, "invoice_id")) invoices.insert(*id);
    if (const std::string* id = text_member(row, "order_id")) orders.insert(*id);
  }
  const std::string checked_ids = database::json_array_text(checked);
  if (auto s = check_batches(db, *validation, kBatchesIn, {checked_ids}, ReadAhead::Rows); !s) return s;
  const std::string invoice_ids = database::json_array_text(invoices);
  if (*validation) {
    auto inconsistent = core::scalar<bool>(db, kScopedValidationsInconsistent,
                                    {database::rowids_json(scope, "delivery_invoice_validations"), invoice_ids});
    if (!inconsistent) return core::pass(inconsistent);
    if (*inconsistent) return core::fail("INVALID_BACKUP");
  }
  return verify_rounding_of(db, checked_ids, invoice_ids, database::rowids_json(scope, "delivery_rounding_allocations"),
                            database::json_array_text(orders));
}

state::CheckForms delivery_invoice_ledger_check() {
  return {"delivery_invoice_ledger", &check_delivery_invoice_ledger, &check_delivery_invoice_ledger_scoped,
          [](core::Connection& db) { return check_delivery_invoice_ledger_beside(db); }};
}

core::Status run_ledger_check(state::AppState& state) { return state::run_check(state, delivery_invoice_ledger_check()); }

}  // namespace quillance::delivery_invoices
