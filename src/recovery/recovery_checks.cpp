#include "recovery/recovery_checks.hpp"

namespace quillance::recovery {

core::Status run_startup_preflight(const std::string& /*data_dir*/, bool /*lock_held*/) {
  // Passes for now: the backup-and-recovery work builds the real check of the copied data.
  return {};
}

core::Status verify_recovery_state(const std::string& /*data_dir*/, core::Connection& /*db*/) {
  // Passes for now: the backup-and-recovery work builds the real ledger check.
  return {};
}

}  // namespace quillance::recovery
