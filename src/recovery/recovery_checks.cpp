#include "recovery/recovery_checks.hpp"


namespace quillance::recovery {

core::Status verify_recovery_state(const std::string& /*data_dir*/, core::Connection& /*db*/) {
  // Passes for now: the backup-and-recovery work builds the real ledger check.
  return {};
}

core::Status record_financial_operation(const std::string& /*data_dir*/, core::Connection& /*db*/,
                                        std::string_view /*before_digest*/, std::string_view /*actor_id*/,
                                        std::string_view /*kind*/, std::string_view /*entity_id*/) {
  // Passes for now: the ledger work appends the prepared event and binds the database to it.
  return {};
}

}  // namespace quillance::recovery
