#include "recovery/guard.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "recovery/digest.hpp"
#include "recovery/gate_memo.hpp"
#include "recovery/recovery_checks.hpp"

namespace quillance::recovery {

namespace {

class RecoveryGuard final : public state::FinancialLedger {
 public:
  explicit RecoveryGuard(DigestFunction take_digest) : take_digest_(take_digest) {}

  core::Status gate(state::AppState& state) override {
    GateContext ctx = context(state);
    return run_gate(state.data_dir, state.db, ctx);
  }
  core::Result<std::string> before_digest(state::AppState& state) override {
    GateContext ctx = context(state);
    // Unknown and costly: left to the recording, which reads it with the target in one pass.
    if (take_digest_ == nullptr && !digest_holds(state.db, ctx) && pair_reading_pays(state.db)) return std::string();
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
  void forget() override {
    memo_.clear();
    digest_ = KnownDigest{};
  }

 private:
  GateContext context(state::AppState& state) {
    return GateContext{&memo_, &digest_, state.change_log.get(), take_digest_};
  }

  GateMemo memo_;
  KnownDigest digest_;
  DigestFunction take_digest_;
};

}  // namespace

std::unique_ptr<state::FinancialLedger> make_recovery_guard(DigestFunction take_digest) {
  return std::make_unique<RecoveryGuard>(take_digest);
}

}  // namespace quillance::recovery
