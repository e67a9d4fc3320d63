// The data folder's files as the preflight finds them: the listing, the database that must be
// there (or what a first start cut short leaves instead), the checkpoints, the ledger and every
// side file, each checked as a safe path and held open for the rest of the run.
#include "recovery/preflight_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "core/utf8.hpp"
#include "platform/recovery_lock.hpp"
#include "platform/safe_path.hpp"
#include "recovery/preflight.hpp"

namespace quillance::recovery {

namespace {

bool is_checkpoint_name(std::string_view name) {
  return name.size() > 18 && name.starts_with("before-restore-") && name.ends_with(".db");
}

// The names in the folder, "." and ".." left out.
core::Result<std::vector<std::string>> list_folder(int fd) {
  std::vector<std::string> names;
  int dup_fd = ::dup(fd);
  if (dup_fd < 0) return core::fail("RECOVERY_STORAGE_ERROR");
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return core::fail("RECOVERY_STORAGE_ERROR");
  }
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return core::fail("RECOVERY_STORAGE_ERROR");
  return names;
}

// ---- A first start cut short --------------------------------------------------------------

// Whether a rollback journal holds nothing to put back into a file that is empty: no bytes, no
// header written yet (zeros), or a header that says the file held no page when the transaction
// began, as in the transaction that creates a database. SQLite writes that header with its magic
// zeroed first and the magic only once the journal is on disk; either way a journal beside an
// empty file is thrown away, never played back. Only one whose header records pages of an earlier
// content (a database emptied behind the program's back, say) may hold something of a business,
// and that one is kept and refused.
bool journal_restores_nothing(int folder_fd, const char* name) {
  platform::UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The header: 8 magic bytes, the record count, the checksum nonce, then the number of pages the
  // file had when the transaction began (big-endian), the sector size and the page size.
  static constexpr std::array<unsigned char, 8> kMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::array<unsigned char, 28> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto zero = [](unsigned char c) { return c == 0; };
  if (got < head.size()) return std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(got), zero);
  const bool magic = std::equal(kMagic.begin(), kMagic.end(), head.begin());
  const bool no_magic_yet = std::all_of(head.begin(), head.begin() + 8, zero);
  return (magic || no_magic_yet) && std::all_of(head.begin() + 16, head.begin() + 20, zero);
}

// A data folder whose `quillance.db` is an empty file: what a first start leaves when it is cut
// between creating the file and committing its first transaction. It is a fresh start when
// nothing else is there but what that start makes on the way: the lock file, the database's
// rollback journal holding nothing to put back, and a `recovery` folder that is empty or holds
// an empty ledger file (with such a journal). Anything else (a write-ahead log, a checkpoint,
// any other file) may be a business's and is kept and refused.
core::Result<bool> only_first_start_remains(int data_fd, const std::vector<std::string>& names) {
  const std::string journal = std::string(kDatabaseName) + "-journal";
  for (const std::string& n : names) {
    if (n == kDatabaseName || n == platform::kLockFileName) continue;
    if (n == journal) {
      if (!journal_restores_nothing(data_fd, journal.c_str())) return false;
      continue;
    }
    if (n != platform::kRecoveryFolderName) return false;
    struct stat folder {};
    if (::fstatat(data_fd, n.c_str(), &folder, AT_SYMLINK_NOFOLLOW) != 0) {
      return core::fail("RECOVERY_PATH_UNAVAILABLE");
    }
    if (!S_ISDIR(folder.st_mode)) return false;
    auto recovery = platform::open_verified_directory_at(data_fd, platform::kRecoveryFolderName);
    if (!recovery) return core::pass(recovery);
    auto inside = list_folder(recovery->get());
    if (!inside) return core::pass(inside);
    for (const std::string& in : *inside) {
      if (in == "ledger.db") {
        struct stat st {};
        if (::fstatat(recovery->get(), "ledger.db", &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return core::fail("RECOVERY_PATH_UNAVAILABLE");
        }
        if (!S_ISREG(st.st_mode) || st.st_size != 0) return false;
      } else if (in != "ledger.db-journal" || !journal_restores_nothing(recovery->get(), "ledger.db-journal")) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool only_lock_file_present(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n != platform::kLockFileName) return false;
  }
  return true;
}

core::Result<std::optional<HeldFiles>> hold_folder_files(const DataFolder& folder, int data_fd, bool write_sharing) {
  auto names = list_folder(data_fd);
  if (!names) return core::pass(names);

  struct stat st {};
  if (auto s = platform::ensure_safe_path(folder.database); !s) return core::pass(s);
  if (::lstat(folder.database.c_str(), &st) != 0) {
    if (errno != ENOENT) return core::fail("RECOVERY_PATH_UNAVAILABLE");
    if (only_lock_file_present(*names)) return std::optional<HeldFiles>();
    return core::fail("RECOVERY_UNTRUSTED_HISTORY");
  }
  if (S_ISDIR(st.st_mode)) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
  if (st.st_size == 0) {
    if (!S_ISREG(st.st_mode)) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
    // Nothing to rehearse: the opening makes the database as on a first start.
    auto fresh = only_first_start_remains(data_fd, *names);
    if (!fresh) return core::pass(fresh);
    if (!*fresh) return core::fail("RECOVERY_UNTRUSTED_HISTORY");
    return std::optional<HeldFiles>();
  }

  HeldFiles held;
  std::vector<std::string>& files = held.names;
  files.push_back(kDatabaseName);
  for (const auto& n : *names) {
    if (!core::is_valid_utf8(n)) return core::fail("RECOVERY_UNSAFE_PATH");
    if (is_checkpoint_name(n)) files.push_back(n);
  }

  if (auto s = platform::ensure_safe_path(folder.recovery); !s) return core::pass(s);
  if (::lstat(folder.recovery.c_str(), &st) == 0) {
    held.has_recovery = true;
    auto recovery = platform::open_verified_directory(folder.recovery);
    if (!recovery) return core::pass(recovery);
    held.recovery = std::move(*recovery);
    if (auto s = platform::ensure_safe_path(folder.ledger); !s) return core::pass(s);
    if (::lstat(folder.ledger.c_str(), &st) == 0) {
      held.has_ledger = true;
      files.push_back(kLedgerName);
    } else if (errno != ENOENT) {
      return core::fail("RECOVERY_PATH_UNAVAILABLE");
    }
  } else if (errno != ENOENT) {
    return core::fail("RECOVERY_PATH_UNAVAILABLE");
  }

  // A folder nobody ever locked: holding the ledger without write sharing stands in for the lock.
  if (!write_sharing && held.has_ledger) {
    auto ledger = platform::open_verified_file(folder.ledger, false);
    if (!ledger) return core::pass(ledger);
    held.ledger_lock = std::move(*ledger);
    write_sharing = true;
  }

  const std::size_t named = files.size();
  for (std::size_t i = 0; i < named; ++i) {
    for (auto suffix : kSideSuffixes) {
      const std::string side = files[i] + std::string(suffix);
      const std::string path = folder.file(side);
      if (auto s = platform::ensure_safe_path(path); !s) return core::pass(s);
      if (::lstat(path.c_str(), &st) == 0) {
        files.push_back(side);
      } else if (errno != ENOENT) {
        return core::fail("RECOVERY_PATH_UNAVAILABLE");
      }
    }
  }

  held.fds.reserve(files.size());
  for (const auto& f : files) {
    auto file = platform::open_verified_file(folder.file(f), write_sharing);
    if (!file) return core::pass(file);
    held.fds.push_back(std::move(*file));
  }
  return std::optional<HeldFiles>(std::move(held));
}

}  // namespace quillance::recovery
