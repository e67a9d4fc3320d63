// Recording a financial operation: from inside the operation's own transaction, just before its
// COMMIT, the ledger gets a prepared event stating the one new fact (and at most one new delivery
// commitment) with the database digests before and after, and the transaction gets the binding to
// that event. The gate after COMMIT completes it; a COMMIT that never happens leaves the old
// binding and the old content, and the next gate aborts it.
#include <algorithm>

#include "platform/verified_open.hpp"
#include "recovery/binding.hpp"
#include "recovery/gate_memo.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {


bool commitment_less(const Commitment& a, const Commitment& b) { return a.invoice_id < b.invoice_id; }

// The database's commitments: read whole, or, over a change, the ledger's list with the touched
// invoices' entries read again (at the last pass the two lists were equal). Over a change only the
// touched entries are held: the others are the ledger's own, still in the memo.
struct CommitmentView {
  std::vector<Commitment> database;        // whole: ascending invoice id; over a change: the touched ones
  std::vector<const Commitment*> compared;  // database entries that may differ from the ledger's
  bool whole = true;
  std::set<std::string> invoices;  // the invoices read again, when not whole
  std::size_t untouched = 0;       // over a change: the ledger's entries of other invoices
  bool list_passes = false;        // over a change: the whole list passes check_commitment_list
};

core::Result<CommitmentView> read_commitments(core::Connection& db, const GateMemo& memo,
                                              const std::optional<database::ChangeScope>& scope) {
  CommitmentView view;
  if (!scope) {
    auto all = collect_commitments(db);
    if (!all) return core::pass(all);
    view.database = std::move(*all);
    for (const Commitment& c : view.database) view.compared.push_back(&c);
    return view;
  }
  view.whole = false;
  view.invoices = commitment_scope(memo, *scope);
  auto touched = collect_commitments_of(db, view.invoices);
  if (!touched) return core::pass(touched);
  view.database = std::move(*touched);
  std::stable_sort(view.database.begin(), view.database.end(), commitment_less);
  for (const Commitment& c : view.database) view.compared.push_back(&c);
  view.untouched = memo.commitments.size();
  for (const std::string& invoice : view.invoices) {
    if (find_commitment(memo.commitments, invoice) != nullptr) --view.untouched;
  }
  view.list_passes = memo.commitment_list_checked &&
                     commitment_list_still_passes(memo.commitments, memo.committed_deliveries, view.invoices,
                                                  view.database);
  return view;
}

// The whole list a view over a change stands for, ascending invoice id.
std::vector<Commitment> whole_list(const GateMemo& memo, const CommitmentView& view) {
  std::vector<Commitment> all;
  all.reserve(view.untouched + view.database.size());
  for (const Commitment& c : memo.commitments) {
    if (!view.invoices.contains(c.invoice_id)) all.push_back(c);
  }
  all.insert(all.end(), view.database.begin(), view.database.end());
  std::stable_sort(all.begin(), all.end(), commitment_less);
  return all;
}

// verify_validated_history over the database's own list, checking again only what may differ.
core::Status verify_database_commitments(core::Connection& db, const GateMemo& memo, const CommitmentView& view) {
  if (view.whole) return verify_validated_history(db, view.database);
  if (!view.list_passes) {
    // A list never checked is checked whole, once; one that fails answers as the whole check.
    const std::vector<Commitment> all = whole_list(memo, view);
    if (!check_commitment_list(all)) return verify_validated_history(db, all);
  }
  for (const Commitment* c : view.compared) {
    if (auto s = verify_commitment_held(db, *c); !s) return s;
  }
  return verify_validated_batch_count(db, view.untouched + view.database.size());
}

core::Status record_steps(const std::string& data_dir, core::Connection& db, std::string_view before_digest,
                          std::string_view actor_id, std::string_view kind, std::string_view entity_id,
                          GateContext& ctx, GateMemo& memo) {
  const bool before_left = before_digest.empty();
  if (!platform::is_canonical_uuid(std::string(actor_id)) || !platform::is_canonical_uuid(std::string(entity_id)) ||
      (!before_left && !is_hex_digest(before_digest))) {
    return core::fail(kInvalid);
  }
  auto ledger = read_ledger(data_dir, memo);
  if (!ledger) return core::pass(ledger);
  auto binding = read_recovery_binding(db);
  if (!binding) return core::pass(binding);
  if (!*binding) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
  const ChainEntry& last = memo.tail.back();
  const Binding& bound = **binding;
  if (bound.database_id != last.event.database_id || bound.ledger_id != last.event.ledger_id ||
      bound.seq != last.event.seq || bound.hash != last.hash || bound.operation ||
      is_prepared_stage(last.event.stage)) {
    return core::fail("RECOVERY_AMBIGUOUS");
  }

  // The change since the gate last passed holds this transaction's own writes.
  const auto scope = change_since_pass(db, memo, ctx);
  if (memo.facts_repeated) return core::fail("RECOVERY_CHAIN_INVALID");
  auto diff = diff_facts(db, memo, scope);
  if (!diff) return core::pass(diff);
  if (diff->matched < diff->ledger_compared) return core::fail("RECOVERY_FINANCIAL_HISTORY_CONFLICT");
  if (diff->unmatched.size() != 1 || diff->unmatched.front().kind != kind || diff->unmatched.front().id != entity_id) {
    return core::fail("RECOVERY_FINANCIAL_HISTORY_UNRECONCILED");
  }

  if (memo.commitments_repeated) return core::fail("RECOVERY_CHAIN_INVALID");
  auto commitments = read_commitments(db, memo, scope);
  if (!commitments) return core::pass(commitments);
  std::vector<const Commitment*> fresh;
  for (const Commitment* c : commitments->compared) {
    const Commitment* known = find_commitment(memo.commitments, c->invoice_id);
    if (known == nullptr || !commitments_equal(*known, *c)) fresh.push_back(c);
  }
  // One untouched since the pass is still the database's own: the two lists were equal then.
  if (commitments->whole) {
    for (const Commitment& c : memo.commitments) {
      if (!contains_commitment(commitments->database, c)) return core::fail(kOwnershipConflict);
    }
  } else {
    for (const std::string& invoice : commitments->invoices) {
      const Commitment* c = find_commitment(memo.commitments, invoice);
      if (c != nullptr && !contains_commitment(commitments->database, *c)) return core::fail(kOwnershipConflict);
    }
  }
  if (auto s = verify_database_commitments(db, memo, *commitments); !s) return s;
  std::uint32_t version = 2;
  std::vector<Commitment> added;
  if (fresh.size() == 1 && kind == "invoice" && fresh.front()->invoice_id == entity_id) {
    version = 3;
    added.push_back(*fresh.front());
  } else if (!fresh.empty()) {
    return core::fail(kOwnershipConflict);
  }

  const std::string operation = platform::new_uuid_text();
  std::string before(before_digest);
  std::string target;
  if (before_left) {
    auto pair = digest_pair_now(db, ctx);
    if (!pair) return core::pass(pair);
    before = std::move(pair->committed);
    target = std::move(pair->current);
  } else {
    auto taken = digest_now(db, ctx);
    if (!taken) return core::pass(taken);
    target = std::move(*taken);
  }

  Event event;
  event.version = version;
  event.database_id = bound.database_id;
  event.ledger_id = bound.ledger_id;
  event.operation = operation;
  event.stage = std::string(kStageFinancialPrepared);
  event.actor = std::string(actor_id);
  event.before = std::move(before);
  event.target = target;
  event.commitments = std::move(added);
  event.financial = {std::move(diff->unmatched.front())};
  if (!check_event_shape(event)) return core::fail(kInvalid);

  auto stored = append_to_ledger(data_dir, *ledger, memo, std::move(event), false);
  if (!stored) return core::pass(stored);
  if (auto s = write_recovery_binding(db, stored->event, stored->hash, operation); !s) return s;
  // The content after COMMIT is the target: the binding row is no part of the digest. Should the
  // transaction roll back instead, the change log's rollback count tells the value is stale.
  remember_digest(db, ctx, target);
  return {};
}

}  // namespace

core::Status run_record(const std::string& data_dir, core::Connection& db, std::string_view before_digest,
                        std::string_view actor_id, std::string_view kind, std::string_view entity_id,
                        GateContext& ctx) {
  GateMemo local;
  GateMemo& memo = ctx.memo != nullptr ? *ctx.memo : local;
  auto result = record_steps(data_dir, db, before_digest, actor_id, kind, entity_id, ctx, memo);
  // The ledger side stays as read and appended; only the database side waits for the gate.
  if (!result && ctx.log != nullptr) ctx.log->forget(kGateCheck);
  if (!result) memo.db_valid = false;
  return result;
}

}  // namespace quillance::recovery
