// The private folder of a rehearsal's copies: made new and owner-only beside the data folder (or
// in it), filled with copies of the files the rehearsal needs, and removed again, as are the
// folders a rehearsal cut short left behind.
#include "recovery/preflight_copies.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/random.hpp"
#include "platform/safe_path.hpp"
#include "recovery/preflight.hpp"

namespace quillance::recovery {

// Tries up to 16 random names and lets mkdirat decide whether one is free, so there is no gap
// between checking a name and taking it. `parent_fd` is borrowed, not duplicated: it must stay
// open until remove() has run, which the destructor may be the one to call.
core::Status CopyFolder::create(int parent_fd, const std::string& parent, const std::string& owner) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::byte, 6> random{};
    if (!core::fill_random(random)) return core::fail("RECOVERY_STORAGE_ERROR");
    std::string name = owner;
    // Each random byte picks one of 62 characters: 200 % 62 is 14, which gives 'O'. Six of them
    // follow the owner tag.
    for (auto b : random) name += kAlphabet[static_cast<unsigned>(b) % 62];
    if (::mkdirat(parent_fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return core::fail("RECOVERY_STORAGE_ERROR");
    }
    // Recorded as soon as the folder exists, so that when a later step here fails the destructor
    // still finds the folder and removes it.
    parent_fd_ = parent_fd;
    name_ = name;
    path_ = platform::join_path(parent, name);
    fd_ = platform::UniqueFd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) return core::fail("RECOVERY_STORAGE_ERROR");
    if (auto s = platform::ensure_safe_path(path_); !s) return s;
    return platform::restrict_to_owner(fd_.get());
  }
  return core::fail("RECOVERY_STORAGE_ERROR");
}

// Clearing the name makes this a one-time attempt: the destructor's call after an explicit one
// does nothing and returns true, even if the first attempt failed.
bool CopyFolder::remove() {
  if (name_.empty()) return true;
  bool ok = true;
  if (fd_) {
    ok = remove_content(fd_.get());
    fd_.reset();
  }
  if (::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR) != 0) ok = false;
  name_.clear();
  return ok;
}

// Works on a duplicate because closedir closes the descriptor it was given, while `dir_fd` is
// still needed for the deletions. A failed entry does not stop the others; it only turns the
// result false.
bool CopyFolder::remove_content(int dir_fd) {
  int dup_fd = ::dup(dir_fd);
  if (dup_fd < 0) return false;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return false;
  }
  // The names are gathered before anything is deleted, since changing a folder while readdir walks
  // it leaves open which entries it still returns.
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    // A symbolic link counts as a plain entry here, so the link itself is unlinked and its target
    // is never entered.
    const bool folder = ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(std::string(n), folder);
  }
  ::closedir(dir);
  bool ok = true;
  for (const auto& [name, folder] : entries) {
    if (folder) {
      platform::UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub || !remove_content(sub.get())) ok = false;
      sub.reset();
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  return ok;
}

// O_EXCL refuses a name that already exists. A failure midway leaves the partial file in place, to
// go with the folder that holds it.
core::Status copy_into(int from, int folder_fd, const std::string& name) {
  platform::UniqueFd to(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return core::fail("RECOVERY_STORAGE_ERROR");
  if (::ioctl(to.get(), FICLONE, from) != 0) {
    off_t in = 0;
    bool fallback = false;
    for (;;) {
      // Reads through its own offset `in`, leaving the position of `from` alone, while the new
      // file advances by its own position. Zero means the end of the source.
      const ssize_t n = ::copy_file_range(from, &in, to.get(), nullptr, std::size_t{1} << 30, 0);
      if (n == 0) break;
      if (n > 0) continue;
      if (errno == EINTR) continue;
      // Falling back is allowed only while nothing has been copied: the plain loop reads from
      // offset 0 and writes at the new file's current position, which must then also be 0.
      if (in == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        fallback = true;
        break;
      }
      return core::fail("RECOVERY_STORAGE_ERROR");
    }
    if (fallback) {
      std::vector<char> buffer(std::size_t{1} << 20);
      off_t at = 0;
      for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail("RECOVERY_STORAGE_ERROR");
        if (n == 0) break;
        // A write may take less than it was offered: if 4096 of 10000 bytes go out, the next one
        // starts at byte 4096 with 5904 left.
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = ::write(to.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) return core::fail("RECOVERY_STORAGE_ERROR");
          done += w;
        }
        at += n;
      }
    }
  }
  if (::fsync(to.get()) != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  if (to.reset() != 0) return core::fail("RECOVERY_STORAGE_ERROR");
  return {};
}

std::optional<CopyPlace> copy_place(const std::string& data_dir, int data_fd) {
  struct stat data {};
  if (::fstat(data_fd, &data) != 0) return std::nullopt;
  const std::string parent = platform::parent_path(data_dir);
  if (!parent.empty()) {
    platform::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // Adding an entry to a folder takes both write and search permission. A parent that fails any
    // of these tests is passed over, not reported as an error.
    if (fd && ::fstat(fd.get(), &st) == 0 && st.st_dev == data.st_dev && ::faccessat(fd.get(), ".", W_OK | X_OK, 0) == 0) {
      return CopyPlace{std::move(fd), parent};
    }
  }
  // A duplicate, so the returned place can close its descriptor without closing the caller's.
  platform::UniqueFd own(::dup(data_fd));
  if (!own) return std::nullopt;
  return CopyPlace{std::move(own), data_dir};
}

std::string owner_tag(int data_fd) {
  struct stat st {};
  if (::fstat(data_fd, &st) != 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Digits are taken from the low end and put in front: inode 300 gives 'c', '2', '1', hence
  // "12c". The empty test makes inode 0 yield "0". The closing hyphen keeps "12c-" from matching a
  // folder tagged "12c4-".
  for (auto ino = static_cast<std::uint64_t>(st.st_ino); ino != 0 || hex.empty(); ino >>= 4) {
    hex.insert(hex.begin(), kHex[ino & 15]);
  }
  return std::string(kPreflightFolderPrefix) + hex + "-";
}

// Must run before the new copy folder is created, because that one's name starts with the same tag
// and would be swept too.
void sweep_stale_copies(int place_fd, const std::string& owner) {
  int dup_fd = ::dup(place_fd);
  if (dup_fd < 0) return;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n.starts_with(owner) && n.size() > owner.size()) stale.emplace_back(n);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    // A plain file or a symbolic link that bears such a name fails to open here and is left where
    // it is.
    platform::UniqueFd sub(::openat(place_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub || !CopyFolder::remove_content(sub.get())) continue;
    sub.reset();
    (void)::unlinkat(place_fd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace quillance::recovery
