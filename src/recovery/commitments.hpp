#pragma once
// Delivery ownership commitments: an invoice made from delivery notes owns, once validated, the
// deliveries it was made from. The ledger's completed events fix that ownership; the database
// must keep exactly it, and no validated batch beyond it.
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "recovery/events.hpp"
#include "recovery/ledger.hpp"

namespace quillance::recovery {

// The commitments the database holds now (validated batches with their links), ascending by
// invoice id, pairs ascending by delivery id. Reads the links only.
core::Result<std::vector<Commitment>> collect_commitments(core::Connection& db);
// The same for the validated batches of these invoices only.
core::Result<std::vector<Commitment>> collect_commitments_of(core::Connection& db,
                                                             const std::set<std::string>& invoice_ids);

// The commitments of every "financial_completed" event, ascending by invoice id; an invoice
// committed twice is "RECOVERY_CHAIN_INVALID".
core::Result<std::vector<Commitment>> collect_ledger_commitments(const std::vector<ChainEntry>& entries);

// The database holds exactly the ownership the list states, and no validated batch beyond it.
// With `held`, the rows of every invoice and the count of validated batches are those
// read_held_history read, on content the caller knows to be the connection's.
struct HeldHistory;
core::Status verify_validated_history(core::Connection& db, const std::vector<Commitment>& commitments,
                                      const HeldHistory* held = nullptr);
// The database side of that check for every invoice at once, read before the list is known;
// none when the reading fails (the check's own reading then meets the failure and answers it).
std::shared_ptr<const HeldHistory> read_held_history(core::Connection& db);

// verify_validated_history in three pieces, for a caller that remembers a pass:
// the checks of the list alone (form, an invoice or a delivery twice), "RECOVERY_OWNERSHIP_CONFLICT";
core::Status check_commitment_list(const std::vector<Commitment>& commitments);
// the database's rows of one commitment ("RECOVERY_OWNERSHIP_CONFLICT", "RECOVERY_STORAGE_ERROR");
core::Status verify_commitment_held(core::Connection& db, const Commitment& commitment);
// and the count of validated batches ("RECOVERY_UNTRUSTED_VALIDATED_HISTORY").
core::Status verify_validated_batch_count(core::Connection& db, std::size_t commitments);
// When the list passes check_commitment_list, verify_validated_history answers exactly as
// verify_commitment_held over the list in order and then verify_validated_batch_count.

// Each delivery a list names, with the invoice that names it.
using DeliveryOwners = std::unordered_map<std::string, std::string>;
// The owners of a list that passes check_commitment_list.
DeliveryOwners delivery_owners(const std::vector<Commitment>& commitments);
// Whether a list that passes check_commitment_list (`list`, ascending invoice id, with `owners`)
// still passes once the entries of the `replaced` invoices give way to `added`: exactly what
// check_commitment_list answers for the new list, at the cost of `added` alone.
bool commitment_list_still_passes(const std::vector<Commitment>& list, const DeliveryOwners& owners,
                                  const std::set<std::string>& replaced, const std::vector<Commitment>& added);
// The entry of an invoice in a list ascending by invoice id, or null.
const Commitment* find_commitment(const std::vector<Commitment>& list, const std::string& invoice_id);

// The invoices whose commitment rows a set of changed rows may have changed.
std::set<std::string> commitment_invoices_touched(const database::ChangeScope& scope);

}  // namespace quillance::recovery
