#include "recovery/guard.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "recovery/digest.hpp"
#include "recovery/gate_memo.hpp"
#include "recovery/preflight.hpp"
#include "recovery/preflight_marks.hpp"

namespace quillance::recovery {

namespace {

class RecoveryGuard final : public state::FinancialLedger {
 public:
  RecoveryGuard(DigestFunction take_digest, std::optional<PassedRehearsal> rehearsal)
      : take_digest_(take_digest), rehearsal_(std::move(rehearsal)) {}

  core::Status gate(state::AppState& state) override {
    GateContext ctx = context(state);
    if (first_gate_) {
      first_gate_ = false;
      // A start-up whose opening was just rehearsed on copies of these very files: the digest the
      // rehearsal took, and its passing comparison of the history, are this opening's answers too.
      // Only while this connection has written nothing, and only for the files as they were copied.
      if (take_digest_ == nullptr && rehearsal_ && sqlite3_total_changes64(state.db.get()) == 0) {
        if (auto rehearsed = rehearsed_opening(state.data_dir, *rehearsal_)) {
          remember_digest(state.db, ctx, std::move(rehearsed->digest));
          ctx.history_vouched = true;
        }
      }
    }
    return run_gate(state.data_dir, state.db, ctx);
  }
  core::Result<std::string> before_digest(state::AppState& state) override {
    GateContext ctx = context(state);
    // Unknown and costly: left to the recording, which reads it with the target in one pass.
    if (take_digest_ == nullptr && !digest_holds(state.db, ctx) && pair_reading_pays(state.db)) return std::string();
    return digest_now(state.db, ctx);
  }
  core::Result<std::string> current_digest(state::AppState& state) override {
    GateContext ctx = context(state);
    return digest_now(state.db, ctx);
  }
  core::Status record(state::AppState& state, std::string_view before_digest, std::string_view actor_id,
                      std::string_view kind, std::string_view entity_id) override {
    GateContext ctx = context(state);
    return run_record(state.data_dir, state.db, before_digest, actor_id, kind, entity_id, ctx);
  }
  void read_ahead(const std::string& data_dir) override {
    // A journal left beside the ledger is rolled back by whoever opens it first: that stays the
    // gate's own step, in its order.
    struct stat st {};
    if (::lstat((ledger_path(data_dir) + "-journal").c_str(), &st) == 0 || errno != ENOENT) return;
    if (!stamp_file(ledger_path(data_dir))) return;
    auto read = read_ledger(data_dir, memo_);
    if (!read) memo_.clear();
  }
  // Called by state::forget: nothing the guard knew of the database holds. What it verified of the
  // ledger is a prefix that only the ledger file can vouch for, and the next reading proves it
  // again (the same file, unwritten since, or its last verified row still there) before using it.
  void forget() override {
    GateMemo ledger_side;
    if (memo_.ledger_valid) {
      ledger_side.ledger_valid = true;
      ledger_side.ledger = memo_.ledger;
      ledger_side.prefix = std::move(memo_.prefix);
      ledger_side.tail = std::move(memo_.tail);
      ledger_side.facts = std::move(memo_.facts);
      ledger_side.commitments = std::move(memo_.commitments);
      ledger_side.facts_repeated = memo_.facts_repeated;
      ledger_side.commitments_repeated = memo_.commitments_repeated;
      ledger_side.commitment_list_checked = memo_.commitment_list_checked;
      ledger_side.committed_deliveries = std::move(memo_.committed_deliveries);
    }
    memo_ = std::move(ledger_side);
    digest_ = KnownDigest{};
  }
  bool holds_before(std::uint64_t generation) const override {
    return (memo_.db_valid && memo_.at.generation < generation) ||
           (digest_.valid && digest_.at.generation < generation);
  }

  core::Result<ChainEntry> append(state::AppState& state, core::Connection& ledger, Event event) {
    const auto now = stamp_file(ledger_path(state.data_dir));
    if (!memo_.ledger_valid || !now || *now != memo_.ledger) {
      memo_.clear();
      return append_ledger_event(ledger, std::move(event));
    }
    // The database's last pass was against a ledger without this event: the next gate must
    // settle it, so the pass no longer answers for the pair.
    memo_.db_valid = false;
    if (state.change_log) state.change_log->forget(kGateCheck);
    return append_to_ledger(state.data_dir, ledger, memo_, std::move(event), false);
  }
  void vouch(state::AppState& state, std::string value) {
    GateContext ctx = context(state);
    remember_digest(state.db, ctx, std::move(value));
  }
  void vouch(KnownCheckpoint checkpoint) { checkpoint_ = std::move(checkpoint); }
  void vouch(state::AppState& state, std::vector<Fact> facts, std::shared_ptr<const HeldHistory> held) {
    auto now = database::read_content_mark(state.db);
    if (now) facts_ahead_.vouch(std::move(facts), std::move(held), *now);
  }

 private:
  database::SideReading* database_reading() override { return &facts_ahead_; }

  GateContext context(state::AppState& state) {
    GateContext ctx{&memo_, &digest_, state.change_log.get(), take_digest_};
    ctx.facts_ahead = &facts_ahead_;
    ctx.epoch = &state.epoch;
    if (checkpoint_) ctx.checkpoint = &*checkpoint_;
    return ctx;
  }

  GateMemo memo_;
  FactsAhead facts_ahead_;
  KnownDigest digest_;
  // A file's, held by its stamp like the ledger side: a forget of the database leaves it.
  std::optional<KnownCheckpoint> checkpoint_;
  bool first_gate_ = true;
  DigestFunction take_digest_;
  // What the start-up's preflight handed over of the rehearsal that passed, for the first gate.
  std::optional<PassedRehearsal> rehearsal_;
};

}  // namespace

std::unique_ptr<state::FinancialLedger> make_recovery_guard(DigestFunction take_digest) {
  return std::make_unique<RecoveryGuard>(take_digest, std::nullopt);
}

std::unique_ptr<state::FinancialLedger> make_recovery_guard(std::optional<PassedRehearsal> rehearsal) {
  return std::make_unique<RecoveryGuard>(nullptr, std::move(rehearsal));
}

core::Result<ChainEntry> append_through_guard(state::AppState& state, core::Connection& ledger, Event event) {
  if (auto* guard = dynamic_cast<RecoveryGuard*>(state.ledger.get())) return guard->append(state, ledger, std::move(event));
  return append_ledger_event(ledger, std::move(event));
}

void vouch_for_digest(state::AppState& state, std::string value) {
  if (auto* guard = dynamic_cast<RecoveryGuard*>(state.ledger.get())) guard->vouch(state, std::move(value));
}

void vouch_for_checkpoint(state::AppState& state, std::string name, platform::FileStamp file, std::string digest) {
  if (auto* guard = dynamic_cast<RecoveryGuard*>(state.ledger.get())) {
    guard->vouch(KnownCheckpoint{std::move(name), file, std::move(digest)});
  }
}

void vouch_for_history(state::AppState& state, std::vector<Fact> facts, std::shared_ptr<const HeldHistory> held) {
  if (auto* guard = dynamic_cast<RecoveryGuard*>(state.ledger.get())) {
    guard->vouch(state, std::move(facts), std::move(held));
  }
}

}  // namespace quillance::recovery
