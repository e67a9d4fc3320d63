#include "output/output_file.hpp"

#include "platform/file_ops.hpp"
#include "platform/verified_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quillance::output {

std::string map_io_error(int error_number, IoDirection direction) {
  // One errno table for every file the system touches: the data folder's own files and the
  // files written where the user chose.
  return platform::map_io_error(error_number, direction == IoDirection::Write);
}

std::string map_write_error(int error_number) { return map_io_error(error_number, IoDirection::Write); }

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

// realpath(3) of an existing folder; errno of the failure otherwise.
std::expected<std::string, int> canonical_folder(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::unexpected(errno);
  struct stat st {};
  if (::stat(resolved.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  return std::string(resolved.get());
}

bool is_same_or_inside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Closed through the file-operations table like every other call of write_new_file, so a test
// sees each close and can make it fail.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) platform::file_ops().close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: a failed close can mean lost data.
  int close_checked() {
    int fd = fd_;
    fd_ = -1;
    return platform::file_ops().close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace

core::Result<std::string> check_output_path(const std::string& data_dir, const std::string& chosen,
                                            std::string_view extension) {
  // A path with a NUL in it cannot be handed to the system at all.
  if (chosen.find('\0') != std::string::npos) return core::fail("INVALID_PATH");
  if (chosen.empty() || chosen.front() != '/') return core::fail("INVALID_PATH");

  const std::size_t slash = chosen.rfind('/');
  const std::string name = chosen.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return core::fail("INVALID_PATH");

  // The extension is what follows the last point; a name that only starts with a point has none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return core::fail("INVALID_PATH");
  if (!ascii_iequal(std::string_view(name).substr(dot + 1), extension)) return core::fail("INVALID_PATH");

  if (name.find(':') != std::string::npos) return core::fail("INVALID_PATH");

  const std::string parent = slash == 0 ? std::string("/") : chosen.substr(0, slash);

  auto canonical_parent = canonical_folder(parent);
  if (!canonical_parent) return core::fail(map_write_error(canonical_parent.error()));
  auto canonical_data = canonical_folder(data_dir);
  if (!canonical_data) return core::fail(map_write_error(canonical_data.error()));

  if (is_same_or_inside(*canonical_parent, *canonical_data)) return core::fail("INVALID_PATH");

  std::string target = *canonical_parent;
  if (target.back() != '/') target += '/';
  target += name;

  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return core::fail("FILE_EXISTS");
  if (errno != ENOENT) return core::fail(map_write_error(errno));
  return target;
}

core::Status write_new_file(const std::string& target, std::string_view bytes) {
  if (target.find('\0') != std::string::npos) return core::fail("INVALID_PATH");
  const platform::FileOps& ops = platform::file_ops();
  Fd fd(ops.open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return core::fail(map_write_error(errno));

  auto fail_and_remove = [&](int err) -> core::Status {
    fd.close_checked();
    ops.unlink(target.c_str());
    return core::fail(map_write_error(err));
  };

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ops.write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_remove(errno);
    }
    if (n == 0) return fail_and_remove(0);
    done += static_cast<std::size_t>(n);
  }
  if (ops.fsync(fd.get()) != 0) return fail_and_remove(errno);
  if (int err = fd.close_checked(); err != 0) {
    ops.unlink(target.c_str());
    return core::fail(map_write_error(err));
  }

  // The new name must survive a crash too, not only the data.
  if (auto synced = sync_parent_folder(target); !synced) {
    ops.unlink(target.c_str());
    return synced;
  }
  return {};
}

core::Status sync_parent_folder(const std::string& target) {
  const platform::FileOps& ops = platform::file_ops();
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : target.substr(0, slash));
  Fd dir(ops.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  int dir_err = 0;
  if (dir.get() < 0) {
    dir_err = errno;
  } else if (ops.fsync(dir.get()) != 0 && errno != EINVAL) {
    // EINVAL: the file system cannot sync folders; there is nothing more to do on it.
    dir_err = errno;
  }
  if (dir_err != 0) return core::fail(map_write_error(dir_err));
  return {};
}

}  // namespace quillance::output
