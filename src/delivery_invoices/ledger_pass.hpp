#pragma once
// The consistency check's quick road: the rows of many batches read ahead into plain typed
// records, and a predicate that settles from them every batch that passes. It never fails a
// batch: a batch it cannot settle (a failure, or rows it cannot read the way the one-key queries
// read them) is checked again by those queries, whose answer is the one that counts. Private to
// the module.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "delivery_invoices/ledger_check.hpp"

namespace quillance::delivery_invoices {

struct PassRows;
struct PassRowsDeleter {
  void operator()(PassRows* rows) const;
};
using PassRowsPtr = std::unique_ptr<PassRows, PassRowsDeleter>;

// Reads the rows of these batches (rows of invoice_delivery_batches).
core::Result<PassRowsPtr> load_pass_rows(core::Connection& db, bool validation, std::span<const json> batches);

// True only when check_batch, with its own queries, would pass this batch. Reads no database.
bool batch_passes(const PassRows& rows, const LedgerContext& ctx, const json& batch);

// True only when verify_delivery_rounding would find every claimed cumulative order line within
// the amounts of its claimed quantity in one piece (after its own first checks).
bool claimed_lines_pass(core::Connection& db);

// The batches the quick road could not settle since the program started: a figure for the tests,
// which expect it to stay still on a file every batch of which passes.
std::uint64_t batches_rechecked();
void count_rechecked_batch();

}  // namespace quillance::delivery_invoices
