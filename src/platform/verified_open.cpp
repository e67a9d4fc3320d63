/*
 * Turns paths and names into owned descriptors and brings files and folders down to owner-only
 * access. The open_verified functions first check the path or the name, then open without
 * following a link in the last component, and then ask fstat about the very object they hold.
 * Descriptors travel in UniqueFd, so an early failure return closes them. Failures come back as
 * code strings, some of them chosen from errno, which has to be read before another call can
 * overwrite it.
 */
#include "platform/verified_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/ids.hpp"
#include "platform/safe_path.hpp"

namespace quillance::platform {

namespace {

constexpr const char* kUnsafePath = "RECOVERY_UNSAFE_PATH";
constexpr const char* kUnavailable = "RECOVERY_PATH_UNAVAILABLE";
constexpr const char* kStorage = "RECOVERY_STORAGE_ERROR";
constexpr const char* kPermission = "RECOVERY_PERMISSION";

// Accepts a single entry name only: a slash would walk through further folders, ".." would leave
// the held one, and a NUL would cut the name short at c_str(), so that "a\0b" opened "a".
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Takes ownership of the descriptor: it is handed back when it is a folder and closed on return
// otherwise.
core::Result<UniqueFd> check_directory(UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(kStorage);
  if (!S_ISDIR(st.st_mode)) return core::fail(kUnsafePath);
  return fd;
}

core::Result<UniqueFd> open_directory_errno(int err) {
  // ELOOP: the entry is a link (O_NOFOLLOW); ENOTDIR: it is not a folder.
  if (err == ELOOP || err == ENOTDIR) return core::fail(kUnsafePath);
  return core::fail(kUnavailable);
}

}  // namespace

// The direction matters only for errors not listed here: EIO gives "FILE_WRITE_ERROR" when writing
// and "FILE_READ_ERROR" when reading, while EACCES gives the same code both ways.
std::string map_io_error(int err, bool writing) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "FILE_NOT_FOUND";
    case EACCES:
    case EPERM:
    case EROFS:
      return "FILE_PERMISSION_DENIED";
    case EEXIST:
    case EISDIR:
      return "FILE_EXISTS";
    case EINVAL:
    case ENAMETOOLONG:
    case EILSEQ:
      return "INVALID_PATH";
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return "FILE_IN_USE";
    default:
      return writing ? "FILE_WRITE_ERROR" : "FILE_READ_ERROR";
  }
}

core::Result<UniqueFd> open_verified_directory(const std::string& path) {
  if (auto s = ensure_safe_path(path); !s) return core::pass(s);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return open_directory_errno(errno);
  return check_directory(std::move(fd));
}

// dir_fd is borrowed and stays open; the lookup starts from it, so renaming the held folder
// meanwhile does not redirect it.
core::Result<UniqueFd> open_verified_directory_at(int dir_fd, const std::string& name) {
  if (!plain_name(name)) return core::fail(kUnsafePath);
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return open_directory_errno(errno);
  return check_directory(std::move(fd));
}

core::Result<UniqueFd> open_verified_file(const std::string& path, bool /*write_sharing*/) {
  if (auto s = ensure_safe_path(path); !s) return core::pass(s);
  // O_NONBLOCK keeps a FIFO planted in the folder from blocking the open; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // Must come before map_io_error, which has no case for ELOOP and would report a link as
    // "FILE_READ_ERROR".
    if (errno == ELOOP) return core::fail(kUnsafePath);
    return core::fail(map_io_error(errno, false));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(kStorage);
  if (!S_ISREG(st.st_mode)) return core::fail(kUnsafePath);
  // The type is settled, so the non-blocking flag can go; the other status flags are read first
  // and written back unchanged.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return core::fail(kStorage);
  return fd;
}

core::Result<UniqueFd> create_destination_file(const std::string& folder, const std::string& path) {
  if (auto s = ensure_safe_path(path); !s) return core::pass(s);
  const auto path_parts = path_components(path);
  const auto folder_parts = path_components(folder);
  // An empty component list has to be refused here, because end() - 1 and back() below need at
  // least one element.
  if (path_parts.empty() || folder.empty() || folder.front() != '/') return core::fail(kUnsafePath);
  std::vector<std::string> parent(path_parts.begin(), path_parts.end() - 1);
  if (parent != folder_parts) return core::fail(kUnsafePath);

  auto canonical = [](const std::string& p) -> core::Result<std::string> {
    // realpath allocates its result when given no buffer, hence the free deleter. It fails for a
    // path that does not exist, so the parent is resolved and not the new file itself.
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    if (!r) return core::fail(kStorage);
    return std::string(r.get());
  };
  auto parent_real = canonical(parent_path(path));
  if (!parent_real) return core::pass(parent_real);
  auto folder_real = canonical(folder);
  if (!folder_real) return core::pass(folder_real);
  if (path_components(*parent_real) != path_components(*folder_real)) return core::fail(kUnsafePath);

  auto dir = open_verified_directory(folder);
  if (!dir) return core::pass(dir);
  const std::string name = path_parts.back();
  // O_EXCL makes any existing entry of that name, even a dangling link, fail the call instead of
  // being reused.
  UniqueFd fd(::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return core::fail("RECOVERY_DESTINATION_EXISTS_OR_DENIED");
  if (auto s = ensure_safe_path(path); !s) return core::pass(s);
  return fd;
}

core::Status restrict_to_owner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::fail(kPermission);
  // Checked explicitly because a privileged process could change the mode of a file owned by
  // someone else.
  if (st.st_uid != ::geteuid()) return core::fail(kPermission);
  const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
  // The mask keeps the set-id and sticky bits in the comparison: a file with 0600 is left alone,
  // while 04600 differs and is reset to 0600.
  if ((st.st_mode & 07777) == wanted) return {};
  if (::fchmod(fd, wanted) != 0) return core::fail(kPermission);
  return {};
}

core::Status restrict_path_acl(const std::string& path) {
  // O_PATH cannot be fchmod-ed, so open for reading; O_NONBLOCK keeps a FIFO from blocking.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return core::fail(kPermission);
  return restrict_to_owner(fd.get());
}

core::Status secure_new_file(const std::string& path) {
  if (auto s = ensure_safe_path(path); !s) return s;
  return restrict_path_acl(path);
}

core::Result<UniqueFd> make_owner_only_directory_at(int dir_fd, const std::string& name) {
  if (!plain_name(name)) return core::fail(kUnsafePath);
  // An existing entry is tolerated only because the next two steps refuse a link, a non-folder or
  // another owner. They also set exactly 0700, which the umask may have reduced at creation.
  if (::mkdirat(dir_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(kUnavailable);
  auto fd = open_verified_directory_at(dir_fd, name);
  if (!fd) return fd;
  if (auto s = restrict_to_owner(fd->get()); !s) return core::pass(s);
  return fd;
}

std::string new_uuid_text() { return core::new_id(); }

// Groups of 8-4-4-4-12 digits put the hyphens at 8, 13, 18 and 23. The version and variant digits
// are not examined.
bool is_canonical_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quillance::platform
