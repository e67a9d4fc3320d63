#pragma once
// The data-folder lock: one exclusive flock on `financial-recovery.lock` in the data folder,
// held around start-up, every request and every CSV save. flock (never fcntl record locks) is
// what we need: it belongs to the open file description, so it is exclusive even between two
// acquisitions inside one process, and closing some other descriptor of the file does not
// drop it. The lock ends by itself when the process ends.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/unique_fd.hpp"

namespace quillance::platform {

inline constexpr const char* kLockFileName = "financial-recovery.lock";
inline constexpr const char* kRecoveryFolderName = "recovery";
inline constexpr std::chrono::milliseconds kLockRetryInterval{15};
inline constexpr std::chrono::milliseconds kLockTimeout{5000};

class RecoveryLock {
 public:
  RecoveryLock() = default;
  RecoveryLock(std::vector<UniqueFd> dirs, UniqueFd lock) : dirs_(std::move(dirs)), lock_(std::move(lock)) {}
  RecoveryLock(RecoveryLock&& o) noexcept = default;
  RecoveryLock& operator=(RecoveryLock&& o) noexcept {
    if (this != &o) {
      release();
      dirs_ = std::move(o.dirs_);
      lock_ = std::move(o.lock_);
    }
    return *this;
  }
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;
  ~RecoveryLock() { release(); }

  // Closes the lock file first (which ends the flock), then the folders in opening order.
  // The lock file stays on disk.
  void release() noexcept {
    lock_.reset();
    for (auto& d : dirs_) d.reset();
    dirs_.clear();
  }

  bool held() const noexcept { return static_cast<bool>(lock_); }
  // The held data folder (first) and, when it existed at acquisition, the recovery folder.
  const std::vector<UniqueFd>& directories() const noexcept { return dirs_; }
  int data_dir_fd() const noexcept { return dirs_.empty() ? -1 : dirs_.front().get(); }

 private:
  std::vector<UniqueFd> dirs_;
  UniqueFd lock_;
};

// Takes the lock, creating the (empty, owner-only) lock file when missing, retrying every
// 15 ms while another open file description holds it. Failures: "RECOVERY_UNSAFE_PATH",
// "RECOVERY_PATH_UNAVAILABLE", "RECOVERY_STORAGE_ERROR", "RECOVERY_LOCK_TIMEOUT",
// "RECOVERY_LOCK_UNAVAILABLE", "RECOVERY_PERMISSION".
core::Result<RecoveryLock> acquire_recovery_lock(const std::string& data_dir, std::chrono::milliseconds timeout);

// The start-up preflight's variant: holds the data folder only, opens an existing lock file
// read-only and never creates it; no lock file at all means nobody holds the lock (nullopt).
core::Result<std::optional<RecoveryLock>> acquire_preflight_lock(const std::string& data_dir,
                                                                 std::chrono::milliseconds timeout);

// Re-exported here for the callers that only need the path check.
core::Status ensure_safe_path(const std::string& path);

}  // namespace quillance::platform
