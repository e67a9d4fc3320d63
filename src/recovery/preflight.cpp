// The preflight's sequence: the data folder checked and held, its files checked and held, the
// opening planned, and, when the opening would write, the files marked, copied into a private
// folder and the opening rehearsed there. What the run learned is handed back to the start-up.
#include "recovery/preflight.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/int128.hpp"
#include "platform/recovery_lock.hpp"
#include "platform/safe_path.hpp"
#include "platform/verified_open.hpp"
#include "recovery/preflight_copies.hpp"
#include "recovery/preflight_files.hpp"
#include "recovery/preflight_plan.hpp"
#include "recovery/preflight_rehearsal.hpp"

namespace quillance::recovery {

namespace {

// Room a rehearsal needs beyond the copies themselves: a migration and the ledger may grow them.
constexpr std::int64_t kSpareBytes = std::int64_t{16} << 20;

// The data folder and its files, to their identity, size, times and first bytes, as they stand
// before the rehearsal.
core::Result<PassedRehearsal> mark_files(int data_fd, const HeldFiles& held) {
  PassedRehearsal now;
  struct stat folder_st {};
  if (::fstat(data_fd, &folder_st) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  now.folder_device = folder_st.st_dev;
  now.folder_inode = folder_st.st_ino;
  for (std::size_t i = 0; i < held.names.size(); ++i) {
    auto mark = mark_file(held.names[i], held.fds[i].get());
    if (!mark) return core::fail("RECOVERY_STORAGE_ERROR");
    now.files.push_back(std::move(*mark));
  }
  return now;
}

// The files the rehearsal copies (their places in `held`) and their size together. Only the
// checkpoint a pending restore names is ever opened by the gate; the others are history kept for
// the user and need no rehearsal.
struct CopyList {
  std::vector<std::size_t> files;
  std::int64_t bytes = 0;
};
core::Result<CopyList> files_to_copy(const HeldFiles& held, const OpeningPlan& plan) {
  const std::string& pending_checkpoint = plan.checkpoint;
  CopyList list;
  for (std::size_t i = 0; i < held.names.size(); ++i) {
    const std::string& f = held.names[i];
    bool wanted = plan.all_checkpoints || !f.starts_with("before-restore-") || f == pending_checkpoint;
    for (auto suffix : kSideSuffixes) {
      if (!pending_checkpoint.empty() && f == pending_checkpoint + std::string(suffix)) wanted = true;
    }
    if (!wanted) continue;
    struct stat fst {};
    if (::fstat(held.fds[i].get(), &fst) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
    list.bytes += fst.st_size;
    list.files.push_back(i);
  }
  return list;
}

// Copies the listed files into `copies`, each to its own relative name.
core::Status copy_files(const CopyFolder& copies, const HeldFiles& held, const CopyList& list,
                        PreflightReport& report) {
  platform::UniqueFd copy_recovery;
  if (held.has_recovery) {
    if (::mkdirat(copies.fd(), platform::kRecoveryFolderName, 0700) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
    copy_recovery = platform::UniqueFd(
        ::openat(copies.fd(), platform::kRecoveryFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy_recovery) return core::fail("RECOVERY_STORAGE_ERROR");
  }
  for (std::size_t i : list.files) {
    const std::string& f = held.names[i];
    const bool in_recovery = f.starts_with("recovery/");
    if (in_recovery && !copy_recovery) return core::fail("RECOVERY_UNSAFE_PATH");
    const int into = in_recovery ? copy_recovery.get() : copies.fd();
    const std::string name = in_recovery ? f.substr(9) : f;
    if (auto s = copy_into(held.fds[i].get(), into, name); !s) return s;
    report.copied.push_back(f);
  }
  if (::fsync(copies.fd()) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  return {};
}

core::Status run_preflight(const DataFolder& folder, bool lock_held, const database::DomainChecks* checks,
                           const database::ScopedDomainChecks* scoped, Preflight& learned) {
  const std::string& data_dir = folder.root;
  if (auto s = platform::ensure_safe_path(data_dir); !s) return s;
  struct stat st {};
  if (::lstat(data_dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::fail("RECOVERY_PATH_UNAVAILABLE");
  }
  if (!S_ISDIR(st.st_mode)) return core::fail("RECOVERY_UNSAFE_PATH");
  auto data = platform::open_verified_directory(data_dir);
  if (!data) return core::pass(data);

  // Without the caller's lock, the lock file (when there is one) is held for the whole run; the
  // preflight never creates it.
  std::optional<platform::RecoveryLock> lock;
  bool write_sharing = true;
  if (!lock_held) {
    auto taken = platform::acquire_preflight_lock(data_dir, platform::kLockTimeout);
    if (!taken) return core::pass(taken);
    lock = std::move(*taken);
    write_sharing = lock.has_value();
  }

  auto held = hold_folder_files(folder, data->get(), write_sharing);
  if (!held) return core::pass(held);
  if (!*held) return {};  // nothing to rehearse
  const HeldFiles& files = **held;

  const OpeningPlan plan = plan_opening(folder, files.names, files.has_ledger);
  if (!plan.writes) return {};

  auto now = mark_files(data->get(), files);
  if (!now) return core::pass(now);
  if (learned.rehearsal && learned.rehearsal->same_files(*now)) {
    learned.report.repeated = true;
    return {};
  }
  learned.rehearsal.reset();

  auto list = files_to_copy(files, plan);
  if (!list) return core::pass(list);
  auto place = copy_place(data_dir, data->get());
  if (!place) return core::fail("RECOVERY_STORAGE_ERROR");
  struct statvfs fs {};
  if (::fstatvfs(place->fd.get(), &fs) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  if (static_cast<core::u128>(fs.f_bavail) * fs.f_frsize <
      static_cast<core::u128>(list->bytes) + static_cast<core::u128>(kSpareBytes)) {
    return core::fail("RECOVERY_STORAGE_ERROR");
  }

  const std::string owner = owner_tag(data->get());
  if (owner.empty()) return core::fail("RECOVERY_STORAGE_ERROR");
  if (lock_held || lock.has_value()) sweep_stale_copies(place->fd.get(), owner);
  CopyFolder copies;
  if (auto s = copies.create(place->fd.get(), place->path, owner); !s) return s;
  learned.report.rehearsed = true;
  learned.report.folder = copies.path();
  if (auto s = copy_files(copies, files, *list, learned.report); !s) return s;

  if (checks == nullptr) return core::fail("RECOVERY_STORAGE_ERROR");
  if (auto s = rehearse(copies.path(), *checks, scoped, plan.settles, now->digest); !s) return s;
  learned.rehearsal = std::move(*now);
  // A folder that cannot be removed is left to the user; it never stops the start-up.
  (void)copies.remove();
  return {};
}

}  // namespace

Preflight run_startup_preflight(const DataFolder& folder, bool lock_held, const database::DomainChecks& checks,
                                const database::ScopedDomainChecks* scoped, const Preflight* earlier) {
  Preflight learned;
  if (earlier != nullptr) learned.rehearsal = earlier->rehearsal;
  learned.status = run_preflight(folder, lock_held, &checks, scoped, learned);
  return learned;
}

core::Status run_startup_preflight(const std::string& data_dir, bool lock_held) {
  Preflight learned;
  return run_preflight(DataFolder::at(data_dir), lock_held, nullptr, nullptr, learned);
}

}  // namespace quillance::recovery
