#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/recovery_lock.hpp"
#include "recovery/recovery_checks.hpp"

namespace quillance::recovery {

core::Status run_startup_preflight(const std::string& data_dir, bool lock_held) {
  // The data folder itself comes first: a link or a plain file in its place is refused before
  // anything is created or opened there; a folder that does not exist yet has nothing to check.
  if (auto s = platform::ensure_safe_path(data_dir); !s) return s;
  struct stat st {};
  if (::lstat(data_dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::fail("RECOVERY_PATH_UNAVAILABLE");
  }
  if (!S_ISDIR(st.st_mode)) return core::fail("RECOVERY_UNSAFE_PATH");

  // Without the caller's lock the preflight holds the lock itself for its own run.
  std::optional<platform::RecoveryLock> own_lock;
  if (!lock_held) {
    auto lock = platform::acquire_recovery_lock(data_dir, platform::kLockTimeout);
    if (!lock) return core::pass(lock);
    own_lock.emplace(std::move(*lock));
  }
  // The check of the copied files (database, checkpoints, ledger) against each other is built
  // with backup and recovery; until then the path checks above are the whole preflight.
  return {};
}

}  // namespace quillance::recovery
