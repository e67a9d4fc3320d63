#pragma once
// Closing a restore as completed, and, when the restore brought a business's history into an
// installation that had none, taking that history into this installation's ledger.
//
// A new computer, or a new disk after a lost one, starts with an empty database and a ledger of
// its genesis event alone. The restore accepts a backup of another installation into such a
// folder only; its validated invoices, credit notes, payments and reversals then have no events
// in this ledger, and every later check would refuse them as history the ledger never saw. So
// the restore's completion enters each of them with the events a financial operation writes,
// in the same ledger transaction as the "restore_completed" itself: either the restore is
// completed with its history adopted, or nothing was appended.
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/ledger.hpp"

namespace quillance::recovery {

struct RestoreCompletion {
  // Every event appended, in order: "restore_completed" first, then for each adopted fact its
  // "financial_prepared" and "financial_completed".
  std::vector<ChainEntry> appended;
  // The last of them: the event the restored database must now be bound to.
  ChainEntry last;
  // How many facts were adopted (0 for an ordinary restore).
  std::size_t adopted = 0;
};

// Whether any event of the ledger belongs to a financial operation (any "financial_" stage).
core::Result<bool> ledger_holds_financial_event(core::Connection& ledger);

// Appends the closing "restore_completed" of `prepared` (a "restore_prepared" entry, the last
// of the ledger) and, when the ledger holds no financial event yet and `restored` holds
// financial facts, one "financial_prepared" and one "financial_completed" per fact, in fact
// order: a new operation id each, the fact (with its commitment when the invoice was made from
// delivery notes), `before` and `target` both the restore's target digest, the restoring
// administrator as actor. All of it in one ledger transaction.
//
// Call it where the restore's "restore_prepared" is found settled as completed: the live
// database carries the restore's binding and its digest equals the event's target. `restored`
// is that database; it is only read.
// Codes: "RECOVERY_STORAGE_ERROR", "RECOVERY_CHAIN_INVALID" (not a pending restore),
// "RECOVERY_SEQUENCE_LIMIT", and those of collect_financial_facts and collect_commitments.
core::Result<RestoreCompletion> complete_restore(core::Connection& ledger, const ChainEntry& prepared,
                                                 core::Connection& restored);

}  // namespace quillance::recovery
