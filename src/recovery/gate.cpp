// The recovery gate: the database may be used with its ledger only when the ledger is whole, the
// database is the one the ledger belongs to, no operation is left half-settled and every piece of
// validated financial history the ledger completed is still in the database, unchanged.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/query.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/adoption.hpp"
#include "recovery/binding.hpp"
#include "recovery/digest.hpp"
#include "recovery/gate_memo.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {

constexpr const char* kDatabaseFile = "quillance.db";

bool same_event(const Binding& b, const ChainEntry& e) { return b.seq == e.event.seq && b.hash == e.hash; }

bool is_completed_stage(std::string_view stage) {
  return stage == kStageFinancialCompleted || stage == kStageRestoreCompleted;
}
bool is_aborted_stage(std::string_view stage) { return stage == kStageFinancialAborted || stage == kStageRestoreAborted; }

// Binds the database to `entry` with no operation; a digest known before stays known, since the
// binding row is no part of the digest.
core::Status rebind(core::Connection& db, GateContext& ctx, const ChainEntry& entry) {
  const bool held = digest_holds(db, ctx);
  auto s = write_recovery_binding(db, entry.event, entry.hash, std::nullopt);
  carry_digest(db, ctx, held && s.has_value());
  return s;
}

// A first start that stopped half-way leaves a `recovery` folder with nothing, or with a ledger
// that holds no event or only its genesis, beside a database with no binding and no financial
// history. Such a ledger records nothing a business relies on: it is removed and made again.
// Anything else there is kept and refused.
core::Result<bool> clear_unfinished_first_start(const std::string& data_dir, core::Connection& db) {
  auto binding = read_recovery_binding(db);
  if (!binding || *binding) return false;
  auto empty = financial_tables_empty(db);
  if (!empty || !*empty) return false;
  if (auto none = verify_validated_history(db, {}); !none) return false;

  const std::string folder = platform::join_path(data_dir, "recovery");
  const std::string path = ledger_path(data_dir);
  std::vector<std::string> names;
  {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    if (name != "ledger.db" && name != "ledger.db-journal") return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_size > 0) {
      auto raw = core::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
      if (!raw) return false;
      auto tables = core::scalar<std::int64_t>(
          *raw, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name='events'", {});
      if (!tables) return false;
      if (*tables == 1) {
        auto rows = core::scalar<std::int64_t>(*raw, "SELECT count(*) FROM events", {});
        if (!rows || *rows > 1) return false;
      }
    }
  }
  for (const std::string& name : names) {
    if (::unlink(platform::join_path(folder, name).c_str()) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  }
  if (::rmdir(folder.c_str()) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  return true;
}

// No ledger: a new one only for a database that has never held anything the ledger guards.
core::Status create_first_ledger(const std::string& data_dir, core::Connection& db, GateContext& ctx,
                                 GateMemo& memo) {
  if (auto s = verify_validated_history(db, {}); !s) return s;
  auto binding = read_recovery_binding(db);
  if (!binding) return core::pass(binding);
  if (*binding) return core::fail(kUntrusted);
  auto empty = financial_tables_empty(db);
  if (!empty) return core::pass(empty);
  if (!*empty) return core::fail(kUntrusted);
  struct stat st {};
  if (::lstat(platform::join_path(data_dir, "recovery").c_str(), &st) == 0) {
    auto cleared = clear_unfinished_first_start(data_dir, db);
    if (!cleared) return core::pass(cleared);
    // A ledger existed once and has gone: it is never made again in its place.
    if (!*cleared) return core::fail("RECOVERY_LEDGER_MISSING");
  }
  auto digest = digest_now(db, ctx);
  if (!digest) return core::pass(digest);
  auto created = create_ledger(data_dir, genesis_event(*digest));
  if (!created) return core::pass(created);
  memo.clear();
  return rebind(db, ctx, created->genesis);
}

// An open restore's checkpoint must be the database as it was before the restore, bound to the
// settled event that preceded it.
core::Status check_checkpoint(const std::string& data_dir, const ChainEntry& last, const ChainEntry* previous,
                              const KnownCheckpoint* known) {
  const std::string path = platform::join_path(data_dir, last.event.checkpoint);
  if (auto s = platform::ensure_safe_path(path); !s) return s;
  auto checkpoint = core::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
  if (!checkpoint) return core::fail("RECOVERY_CHECKPOINT_MISSING");
  // A checkpoint this process wrote, not written since: its digest is the one its pages had.
  const auto stamp = known != nullptr && known->name == last.event.checkpoint ? stamp_file(path) : std::nullopt;
  auto digest = stamp && *stamp == known->file ? core::Result<std::string>(known->digest) : database_digest(*checkpoint);
  if (!digest) return core::pass(digest);
  if (*digest != last.event.before) return core::fail("RECOVERY_CHECKPOINT_INVALID");
  auto binding = read_recovery_binding(*checkpoint);
  if (!binding) return core::pass(binding);
  if (!*binding || previous == nullptr) return core::fail("RECOVERY_CHECKPOINT_INVALID");
  const Binding expected{last.event.database_id, last.event.ledger_id, previous->event.seq, previous->hash,
                         std::nullopt};
  if (!bindings_equal(**binding, expected)) return core::fail("RECOVERY_CHECKPOINT_INVALID");
  return {};
}

// The database against the ledger's completed history: the validated delivery ownership first,
// then the financial facts.
core::Status check_history(core::Connection& db, GateMemo& memo, GateContext& ctx) {
  if (ctx.history_vouched) {
    ctx.history_vouched = false;
    return {};
  }
  const auto scope = change_since_pass(db, memo, ctx);
  if (auto s = check_commitments(db, memo, scope, ctx.facts_ahead); !s) return s;
  return check_facts(db, memo, scope, ctx.facts_ahead);
}

// The database agrees with the ledger side as it now stands: remembered as a pass, so that the
// final check, after the gate's own writes (the closing event, the binding row), looks only at
// what those writes touched. Only with a change log to name them, and outside a transaction.
void note_history_pass(core::Connection& db, GateMemo& memo, GateContext& ctx) {
  if (ctx.log == nullptr || sqlite3_get_autocommit(db.get()) == 0 || !memo.ledger_valid) return;
  auto trusted = ctx.log->trusted(db);
  if (!trusted || !*trusted) return;
  auto at = state::read_epoch(db, ctx.log, ctx.epoch);
  if (!at) return;
  memo.db_valid = true;
  memo.at = *at;
  memo.facts_since_pass.clear();
  memo.commitments_since_pass.clear();
  ctx.log->passed(kGateCheck);
}

core::Status gate_steps(const std::string& data_dir, core::Connection& db, GateContext& ctx, GateMemo& memo,
                        bool may_recreate) {
  const std::string db_path = platform::join_path(data_dir, kDatabaseFile);
  const std::string path = ledger_path(data_dir);
  if (auto s = platform::ensure_safe_path(db_path); !s) return s;
  if (auto s = platform::ensure_safe_path(path); !s) return s;

  const auto stamp = stamp_file(path);
  if (stamp && memo.ledger_valid && memo.db_valid && memo.at.connection == db.get() && *stamp == memo.ledger) {
    // Nothing was written to either file since the last pass: its answer stands.
    auto now = state::read_epoch(db, ctx.log, ctx.epoch);
    if (!now) return core::pass(now);
    if (state::same_epoch(memo.at, *now)) return {};
  }
  if (!stamp) {
    memo.clear();
    if (auto s = create_first_ledger(data_dir, db, ctx, memo); !s) return s;
  }

  auto folder = platform::open_verified_directory(platform::join_path(data_dir, "recovery"));
  if (!folder) return core::pass(folder);
  auto ledger = read_ledger(data_dir, memo);
  if (!ledger) {
    if (may_recreate) {
      auto cleared = clear_unfinished_first_start(data_dir, db);
      if (cleared && *cleared) return gate_steps(data_dir, db, ctx, memo, false);
    }
    return core::pass(ledger);
  }
  bool appended = false;

  auto binding = read_recovery_binding(db);
  if (!binding) return core::pass(binding);
  if (!*binding) {
    if (may_recreate) {
      ledger->close();
      auto cleared = clear_unfinished_first_start(data_dir, db);
      if (cleared && *cleared) {
        memo.clear();
        return gate_steps(data_dir, db, ctx, memo, false);
      }
    }
    return core::fail(kUntrusted);
  }
  const Binding bound = **binding;
  const ChainEntry last = memo.tail.back();
  const ChainEntry* previous = memo.tail.size() >= 2 ? &memo.tail[memo.tail.size() - 2] : nullptr;
  const ChainEntry* second_previous = memo.tail.size() >= 3 ? &memo.tail[memo.tail.size() - 3] : nullptr;
  if (bound.database_id != last.event.database_id || bound.ledger_id != last.event.ledger_id) {
    return core::fail("RECOVERY_IDENTITY_MISMATCH");
  }

  if (is_prepared_stage(last.event.stage)) {
    const bool restore = last.event.stage == kStageRestorePrepared;
    if (restore) {
      if (auto s = check_checkpoint(data_dir, last, previous, ctx.checkpoint); !s) return s;
    }
    auto digest = digest_now(db, ctx);
    if (!digest) return core::pass(digest);
    const bool completed = same_event(bound, last) && bound.operation && *bound.operation == last.event.operation &&
                           *digest == last.event.target;
    const bool aborted = previous != nullptr && same_event(bound, *previous) && !bound.operation &&
                         *digest == last.event.before;
    if (!completed && !aborted) return core::fail("RECOVERY_AMBIGUOUS");
    if (restore && completed) {
      // A restore into an installation without financial history brings the backup's history
      // with it: the completion enters it in the ledger, and only then can the database be
      // held against the ledger. Otherwise the restored history must be the ledger's already.
      auto holds = ledger_holds_financial_event(*ledger);
      if (!holds) return core::pass(holds);
      if (*holds) {
        if (auto s = check_history(db, memo, ctx); !s) return s;
        // The final check then looks only at what the closing writes touch.
        note_history_pass(db, memo, ctx);
      }
      // The memo's ledger side follows the completion's own append when the file is, up to that
      // append, the one the memo verified: the reading after it verifies the appended events
      // from the verified prefix on. Anything else about the file and the chain is read whole.
      const auto before_append = stamp_file(path);
      const bool ledger_known = memo.ledger_valid && before_append && *before_append == memo.ledger;
      auto done = complete_restore(*ledger, last, db);
      if (!done) {
        memo.clear();
        return core::pass(done);
      }
      const auto after_append = stamp_file(path);
      if (ledger_known && after_append && after_append->device == before_append->device &&
          after_append->inode == before_append->inode) {
        memo.ledger = *after_append;
      } else {
        memo.clear();
      }
      appended = true;
      if (auto s = rebind(db, ctx, done->last); !s) return s;
    } else {
      Event closing = closing_event(last.event, completed);
      if (completed) {
        if (auto s = absorb_event(memo, closing); !s) return s;
      }
      if (memo.facts_repeated) return core::fail("RECOVERY_CHAIN_INVALID");
      if (auto s = check_history(db, memo, ctx); !s) return s;
      note_history_pass(db, memo, ctx);
      auto stored = append_to_ledger(data_dir, *ledger, memo, std::move(closing), true);
      if (!stored) return core::pass(stored);
      appended = true;
      if (auto s = rebind(db, ctx, *stored); !s) return s;
    }
  } else if (!(same_event(bound, last) && !bound.operation)) {
    // The binding may lag the closing of the last operation by the one write that follows it.
    std::string expected;
    if (is_completed_stage(last.event.stage)) {
      if (previous == nullptr || !same_event(bound, *previous) || !bound.operation ||
          *bound.operation != last.event.operation) {
        return core::fail(kRollback);
      }
      expected = last.event.target;
    } else if (is_aborted_stage(last.event.stage)) {
      if (second_previous == nullptr || !same_event(bound, *second_previous) || bound.operation) {
        return core::fail(kRollback);
      }
      expected = last.event.before;
    } else {
      return core::fail(kRollback);
    }
    auto digest = digest_now(db, ctx);
    if (!digest) return core::pass(digest);
    if (*digest != expected) return core::fail(kRollback);
    if (auto s = rebind(db, ctx, last); !s) return s;
  }

  if (appended) {
    // The chain as it now stands, the closing event included.
    ledger->close();
    auto again = read_ledger(data_dir, memo);
    if (!again) return core::pass(again);
  }
  return check_history(db, memo, ctx);
}

}  // namespace

core::Status run_gate(const std::string& data_dir, core::Connection& db, GateContext& ctx) {
  GateMemo local;
  GateMemo& memo = ctx.memo != nullptr ? *ctx.memo : local;
  auto result = gate_steps(data_dir, db, ctx, memo, true);
  if (!result) {
    memo.clear();
    if (ctx.log != nullptr) ctx.log->forget(kGateCheck);
    return result;
  }
  // A pass inside a transaction could be rolled back with it: only a settled database is
  // remembered as verified.
  if (sqlite3_get_autocommit(db.get()) == 0) {
    memo.db_valid = false;
    return result;
  }
  auto at = state::read_epoch(db, ctx.log, ctx.epoch);
  if (!at) {
    memo.clear();
    return result;
  }
  memo.db_valid = memo.ledger_valid;
  memo.at = *at;
  memo.facts_since_pass.clear();
  memo.commitments_since_pass.clear();
  if (ctx.log != nullptr) {
    auto trusted = ctx.log->trusted(db);
    if (trusted && !*trusted) (void)ctx.log->restart(db);
    ctx.log->passed(kGateCheck);
  }
  return result;
}

}  // namespace quillance::recovery
