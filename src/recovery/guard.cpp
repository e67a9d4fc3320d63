#include "recovery/guard.hpp"

#include "recovery/recovery_checks.hpp"

namespace quillance::recovery {

namespace {

class RecoveryGuard final : public state::FinancialLedger {
 public:
  core::Status gate(state::AppState& state) override { return verify_recovery_state(state.data_dir, state.db); }
  core::Result<std::string> before_digest(state::AppState& /*state*/) override { return std::string(); }
  core::Status record(state::AppState& state, std::string_view before_digest, std::string_view actor_id,
                      std::string_view kind, std::string_view entity_id) override {
    return record_financial_operation(state.data_dir, state.db, before_digest, actor_id, kind, entity_id);
  }
  void forget() override {}
};

}  // namespace

std::unique_ptr<state::FinancialLedger> make_recovery_guard() { return std::make_unique<RecoveryGuard>(); }

}  // namespace quillance::recovery
