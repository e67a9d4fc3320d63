// Whether a staged backup may replace the live database, and the ledger's announcement of the
// swap.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "backup/backup.hpp"
#include "backup/copy.hpp"
#include "backup/restore_steps.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/adoption.hpp"
#include "recovery/binding.hpp"
#include "recovery/commitments.hpp"
#include "recovery/digest.hpp"
#include "recovery/events.hpp"
#include "recovery/facts.hpp"
#include "recovery/gate_memo.hpp"
#include "recovery/guard.hpp"

namespace quillance::backup {

namespace {

// An installation without any financial history: no financial row in its database and no
// financial event in its ledger. Only such an installation takes in another one's history.
core::Result<bool> installation_without_history(const std::string& data_dir, core::Connection& live) {
  auto empty = recovery::financial_tables_empty(live);
  if (!empty) return core::pass(empty);
  if (!*empty) return false;
  auto ledger = recovery::open_ledger(data_dir);
  if (!ledger) return core::pass(ledger);
  auto holds = recovery::ledger_holds_financial_event(*ledger);
  if (!holds) return core::pass(holds);
  return !*holds;
}

}  // namespace

core::Result<Compatibility> check_restore_compatibility(const std::string& data_dir, core::Connection& live,
                                                        core::Connection& candidate,
                                                        std::optional<CandidateHistory>* read) {
  auto live_binding = recovery::read_recovery_binding(live);
  if (!live_binding) return core::pass(live_binding);
  auto candidate_binding = recovery::read_recovery_binding(candidate);
  if (!candidate_binding) return core::pass(candidate_binding);

  // Another installation's backup (bound to another ledger) offered to one that has no history
  // of its own: a new computer, or a new disk after the old one was lost.
  Compatibility out;
  if (*live_binding && *candidate_binding && !(*candidate_binding)->operation &&
      ((*candidate_binding)->database_id != (*live_binding)->database_id ||
       (*candidate_binding)->ledger_id != (*live_binding)->ledger_id)) {
    auto fresh = installation_without_history(data_dir, live);
    if (!fresh) return core::pass(fresh);
    out.adopts = *fresh;
  }

  if (out.adopts) {
    // Nothing of the live side to keep; the candidate must still hold its own delivery
    // ownership consistently, since that is what the ledger will adopt.
    auto own = recovery::collect_commitments(candidate);
    if (!own) return core::pass(own);
    if (auto s = recovery::verify_validated_history(candidate, *own); !s) return core::pass(s);
    return out;
  }

  // Each side is read on its own connection and thread: its validated history held against the
  // live commitments (a short read of the links alone, taken first), then its facts; on years of
  // data each is a long read, and the two take about as long. The answers are then taken in the
  // order of the steps, so that the first step that fails answers as it would alone; a step read
  // beyond it costs only its reading.
  auto commitments = recovery::collect_commitments(live);
  std::optional<core::Status> candidate_history;
  std::optional<core::Result<std::vector<recovery::Fact>>> candidate_facts;
  // The candidate's side of the delivery history, read whole once: the check below takes it, and
  // so may the gate after the swap.
  std::shared_ptr<const recovery::HeldHistory> candidate_held;
  std::exception_ptr candidate_failure;
  std::thread candidate_side([&] {
    try {
      if (commitments) {
        candidate_held = recovery::read_held_history(candidate);
        candidate_history = recovery::verify_validated_history(candidate, *commitments, candidate_held.get());
      }
      candidate_facts = recovery::collect_financial_facts(candidate);
    } catch (...) {
      candidate_failure = std::current_exception();
    }
  });
  core::Status live_history;
  std::optional<core::Result<std::vector<recovery::Fact>>> live_facts;
  try {
    if (commitments) live_history = recovery::verify_validated_history(live, *commitments);
    if (commitments && live_history) live_facts = recovery::collect_financial_facts(live);
  } catch (...) {
    candidate_side.join();
    throw;
  }
  candidate_side.join();
  if (candidate_failure) std::rethrow_exception(candidate_failure);

  if (!commitments) return core::pass(commitments);
  if (!live_history) return core::pass(live_history);
  if (!*candidate_history) return core::pass(*candidate_history);

  if (!*live_binding) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
  if (!*candidate_binding) {
    auto live_empty = recovery::financial_tables_empty(live);
    if (!live_empty) return core::pass(live_empty);
    if (!*live_empty) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
    auto candidate_empty = recovery::financial_tables_empty(candidate);
    if (!candidate_empty) return core::pass(candidate_empty);
    if (!*candidate_empty) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
  } else {
    const auto& c = **candidate_binding;
    const auto& l = **live_binding;
    if (c.database_id != l.database_id || c.ledger_id != l.ledger_id || c.operation) {
      return core::fail("RECOVERY_UNTRUSTED_HISTORY");
    }
  }
  // The live facts, then the candidate's, equal in number and one by one.
  if (!*live_facts) return std::unexpected((*live_facts).error());
  if (!*candidate_facts) return std::unexpected((*candidate_facts).error());
  const auto& a = **live_facts;
  const auto& b = **candidate_facts;
  if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin(), recovery::facts_equal)) {
    return core::fail("RESTORE_FINANCIAL_HISTORY_CONFLICT");
  }
  if (read != nullptr) read->emplace(std::move(**candidate_facts), std::move(candidate_held));
  return out;
}

namespace detail {

namespace {

// find_settled_event over a chain verified whole and unchanged since: seq is the table's key, so
// the one row that can match is read where it stands. nullopt when that row cannot be read as
// the chain's verification read it; the caller then verifies the chain.
std::optional<bool> settled_in_verified_chain(core::Connection& ledger, std::int64_t seq, std::string_view hash) {
  auto st = ledger.prepare("SELECT body,hash FROM events WHERE seq=?1");
  if (!st || !st->bind(1, seq)) return std::nullopt;
  auto row = st->step();
  if (!row) return std::nullopt;
  if (!*row) return false;
  if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) return std::nullopt;
  auto event = recovery::read_ledger_event(st->column_text(0));
  if (!event || event->seq != seq) return std::nullopt;
  return st->column_text(1) == hash && !recovery::is_prepared_stage(event->stage);
}

}  // namespace

core::Result<Prepared> prepare_restore(state::AppState& state, core::Connection& staging, const std::string& actor_id,
                                       const std::string& checkpoint_path, const KnownCompatibility* known) {
  const std::string& data_dir = state.data_dir;
  core::Connection& live = state.db;
  // The state's guard is the one gate: a state without one cannot vouch for the live pair.
  if (state.ledger == nullptr) return core::fail("STORAGE_ERROR");
  if (auto s = state.ledger->gate(state); !s) return core::pass(s);
  // The ledger as the gate has just verified it, chain and file: while it is still this file, a
  // settled event is looked up where it stands instead of reading the whole chain once more.
  const auto gated_ledger = recovery::stamp_file(recovery::ledger_path(data_dir));
  const auto ledger_as_gated = [&] {
    const auto now = recovery::stamp_file(recovery::ledger_path(data_dir));
    return gated_ledger && now && *now == *gated_ledger;
  };
  core::Result<Compatibility> compatible = known != nullptr && compatibility_still_holds(*known, state, staging)
                                               ? core::Result<Compatibility>(known->answer)
                                               : check_restore_compatibility(data_dir, live, staging);
  if (!compatible) return core::pass(compatible);
  if (!platform::is_canonical_uuid(actor_id)) return core::fail("RECOVERY_UNSAFE_PATH");
  if (platform::path_components(platform::parent_path(checkpoint_path)) != platform::path_components(data_dir)) {
    return core::fail("RECOVERY_UNSAFE_PATH");
  }
  auto live_binding = recovery::read_recovery_binding(live);
  if (!live_binding) return core::pass(live_binding);
  if (!*live_binding) return core::fail("RECOVERY_UNTRUSTED_HISTORY");

  const bool verified = ledger_as_gated();
  auto ledger = verified ? recovery::open_verified_ledger(data_dir) : recovery::open_ledger(data_dir);
  if (!ledger) return core::pass(ledger);
  auto staged_binding = recovery::read_recovery_binding(staging);
  if (!staged_binding) return core::pass(staged_binding);
  if (*staged_binding && !compatible->adopts) {
    std::optional<bool> settled;
    if (verified && ledger_as_gated()) {
      settled = settled_in_verified_chain(*ledger, (*staged_binding)->seq, (*staged_binding)->hash);
    }
    if (!settled) {
      auto chain = recovery::verify_ledger_chain(*ledger);
      if (!chain) return core::pass(chain);
      settled = recovery::find_settled_event(*chain, (*staged_binding)->seq, (*staged_binding)->hash);
    }
    if (!*settled) return core::fail("RECOVERY_ROLLBACK_DETECTED");
  }

  recovery::Event event;
  event.version = 1;
  event.database_id = (*live_binding)->database_id;
  event.ledger_id = (*live_binding)->ledger_id;
  event.operation = platform::new_uuid_text();
  event.stage = std::string(recovery::kStageRestorePrepared);
  event.actor = actor_id;
  // The state's own digest of the live database: the one it remembers while it still holds (the
  // restore takes it while the checkpoint is written), read now otherwise.
  auto before = state.ledger->current_digest(state);
  if (!before) return core::pass(before);
  auto target = recovery::database_digest(staging);
  if (!target) return core::pass(target);
  event.before = std::move(*before);
  event.target = std::move(*target);
  // The name comes from new_id and fixed texts; it is checked all the same before it becomes
  // part of the permanent record.
  event.checkpoint = platform::base_name(checkpoint_path);
  if (event.checkpoint.empty()) return core::fail("RECOVERY_UNSAFE_PATH");

  // Through the state's guard, which then knows the ledger as it stands after this event.
  auto appended = recovery::append_through_guard(state, *ledger, event);
  if (!appended) return core::pass(appended);
  if (auto s = at_point("prepare.appended"); !s) return core::pass(s);
  if (auto s = recovery::write_recovery_binding(staging, appended->event, appended->hash, appended->event.operation);
      !s) {
    return core::pass(s);
  }
  std::optional<database::ContentMark> staged;
  if (auto mark = database::read_content_mark(staging)) staged = *mark;
  return Prepared{std::move(*appended), staged};
}

core::Result<bool> ledger_ends_in_prepared(const std::string& data_dir, const std::string& operation) {
  auto ledger = recovery::open_ledger(data_dir);
  if (!ledger) return core::pass(ledger);
  auto st = ledger->prepare("SELECT body FROM events ORDER BY seq DESC LIMIT 1");
  if (!st) return core::fail("RECOVERY_STORAGE_ERROR");
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return core::fail("RECOVERY_STORAGE_ERROR");
  auto last = recovery::read_ledger_event(st->column_text(0));
  if (!last) return core::fail("RECOVERY_CHAIN_INVALID");
  return last->stage == recovery::kStageRestorePrepared && last->operation == operation;
}

}  // namespace detail

}  // namespace quillance::backup
