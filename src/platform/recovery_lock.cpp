/*
 * Takes the data-folder lock in two ways, one that creates the lock file and one that only looks
 * for it. Both check the path, open the data folder, reach the lock file through that descriptor
 * and then wait in flock_with_timeout. The descriptors move into the returned RecoveryLock, which
 * keeps the flock alive; on an early return they close by themselves, so a failed attempt leaves
 * no lock held.
 */
#include "platform/recovery_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"

namespace quillance::platform {

namespace {

// flock(LOCK_EX|LOCK_NB) retried every 15 ms until `timeout` has passed since `start`.
core::Status flock_with_timeout(int fd, std::chrono::steady_clock::time_point start,
                                std::chrono::milliseconds timeout) {
  // At least one attempt is made, even with a zero timeout. The clock is read before each sleep,
  // so the wait can overrun by about one interval: with 50 ms, tries near 0, 15, 30, 45 and 60 ms,
  // failing at the last.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return core::fail("RECOVERY_LOCK_UNAVAILABLE");
    if (std::chrono::steady_clock::now() - start >= timeout) return core::fail("RECOVERY_LOCK_TIMEOUT");
    std::this_thread::sleep_for(kLockRetryInterval);
  }
}

}  // namespace

core::Result<RecoveryLock> acquire_recovery_lock(const std::string& data_dir, std::chrono::milliseconds timeout) {
  if (auto s = ensure_safe_path(data_dir); !s) return core::pass(s);
  struct stat st {};
  // The path check lets missing entries through, so existence and kind are tested here.
  if (::lstat(data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return core::fail("RECOVERY_UNSAFE_PATH");

  std::vector<UniqueFd> dirs;
  auto data_fd = open_verified_directory(data_dir);
  if (!data_fd) return core::pass(data_fd);
  dirs.push_back(std::move(*data_fd));
  // The number stays valid when dirs grows: moving a UniqueFd does not change the descriptor.
  const int dfd = dirs.front().get();

  struct stat rst {};
  if (::fstatat(dfd, kRecoveryFolderName, &rst, AT_SYMLINK_NOFOLLOW) == 0) {
    auto rec = open_verified_directory_at(dfd, kRecoveryFolderName);
    if (!rec) return core::pass(rec);
    dirs.push_back(std::move(*rec));
  } else if (errno != ENOENT) {
    return core::fail("RECOVERY_UNSAFE_PATH");
  }

  const std::string lock_path = join_path(data_dir, kLockFileName);
  if (auto s = ensure_safe_path(lock_path); !s) return core::pass(s);

  // Started before the open, so time spent opening counts towards the timeout.
  const auto start = std::chrono::steady_clock::now();
  // Opened through the held folder, created empty when missing, never truncated.
  UniqueFd lock(::openat(dfd, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!lock) return core::fail("RECOVERY_LOCK_UNAVAILABLE");
  struct stat lst {};
  if (::fstat(lock.get(), &lst) != 0 || !S_ISREG(lst.st_mode)) return core::fail("RECOVERY_LOCK_UNAVAILABLE");

  if (auto s = flock_with_timeout(lock.get(), start, timeout); !s) return core::pass(s);
  // The wait may have been long, so the path is checked again; a link put there meanwhile fails
  // the acquisition.
  if (auto s = ensure_safe_path(lock_path); !s) return core::pass(s);
  // The mode is changed only once the lock is held.
  if (auto s = restrict_to_owner(lock.get()); !s) return core::pass(s);
  return RecoveryLock(std::move(dirs), std::move(lock));
}

core::Result<std::optional<RecoveryLock>> acquire_preflight_lock(const std::string& data_dir,
                                                                 std::chrono::milliseconds timeout) {
  const std::string lock_path = join_path(data_dir, kLockFileName);
  if (auto s = ensure_safe_path(lock_path); !s) return core::pass(s);
  auto data_fd = open_verified_directory(data_dir);
  if (!data_fd) return core::pass(data_fd);

  const auto start = std::chrono::steady_clock::now();
  UniqueFd lock(::openat(data_fd->get(), kLockFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!lock) {
    // A folder that never had a lock file is locked by nobody; the preflight creates nothing.
    if (errno == ENOENT) return std::optional<RecoveryLock>();
    // The path check saw no link, so ELOOP means one appeared before the open.
    if (errno == ELOOP) return core::fail("RECOVERY_UNSAFE_PATH");
    return core::fail("RECOVERY_LOCK_UNAVAILABLE");
  }
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  if (!S_ISREG(st.st_mode)) return core::fail("RECOVERY_UNSAFE_PATH");

  if (auto s = flock_with_timeout(lock.get(), start, timeout); !s) return core::pass(s);
  std::vector<UniqueFd> dirs;
  dirs.push_back(std::move(*data_fd));
  return std::optional<RecoveryLock>(RecoveryLock(std::move(dirs), std::move(lock)));
}

}  // namespace quillance::platform
