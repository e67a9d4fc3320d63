#pragma once
// The system calls that put a file on disk (create, write, flush, close, remove, move), called
// through one table of function pointers. Normally the table holds the calls themselves; a test
// swaps in a table that makes a chosen call fail (a full disk, an I/O error, a write that stops
// short), because those failures cannot be produced on demand on a real file system and the
// cleanup after them is exactly the code that otherwise never runs.
//
// Only code that writes files needs to go through here; reading, stat and path resolution
// call the system directly.
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <vector>

namespace quillance::platform {

// Signatures as the system's own, with open's optional mode made explicit. renameat2 rather
// than renameat: a move to a path the user chose must be able to refuse replacing a file
// (RENAME_NOREPLACE); flags 0 makes it a plain renameat. linkat is how a file system that
// cannot refuse a replacing move gives a file a second name without replacing one.
struct FileOps {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir_fd, const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dir_fd, const char* path, int flags);
  int (*renameat2)(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path, unsigned flags);
  int (*linkat)(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path, int flags);
};

namespace detail {
// Constant-initialised, so it is usable from any static initialiser; only a test replaces it.
extern FileOps installed_file_ops;
}  // namespace detail

// The calls in force: the system's own unless a test has installed its double. Inline, so the
// default path costs one load and one indirect call.
inline const FileOps& file_ops() noexcept { return detail::installed_file_ops; }

// ---- Test double ---------------------------------------------------------------------------

enum class FileOp { Open, Openat, Write, Fsync, Close, Unlink, Unlinkat, Renameat2, Linkat };
inline constexpr std::size_t kFileOpCount = 9;

const char* file_op_name(FileOp op) noexcept;

// One planned failure: the `nth` call of `op` (1 = the first one after the double was installed,
// counted for that operation alone) fails with `error_number` and does not reach the system,
// except close, which releases the descriptor first as Linux does even when close reports an
// error. A short write instead lets the `nth` write through with at most `write_at_most` bytes;
// 0 answers 0 without writing.
struct FileFault {
  FileOp op;
  int nth;
  int error_number = 0;
  std::ptrdiff_t write_at_most = -1;  // < 0: not a short write
};

inline FileFault fail_call(FileOp op, int nth, int error_number) { return {op, nth, error_number, -1}; }
inline FileFault short_write(int nth, std::size_t at_most) {
  return {FileOp::Write, nth, 0, static_cast<std::ptrdiff_t>(at_most)};
}

// Installs the failing calls for as long as it lives and records every call made through
// file_ops() meanwhile; the calls in force before are put back on destruction. Calls without a
// planned fault go on to those previous calls. Tests install it on the thread that makes the
// calls and with no other thread writing files: the table is swapped without synchronisation.
// Only one may be installed at a time (a second one aborts), since the failing calls find
// their plan through a single slot.
class ScopedFileFaults {
 public:
  explicit ScopedFileFaults(std::vector<FileFault> faults = {});
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

  // Every call made through file_ops() while installed, in order, failed or not.
  const std::vector<FileOp>& calls() const noexcept { return calls_; }
  // False while a planned fault has not been reached: the test did not fail what it meant to.
  bool all_fired() const noexcept;

 private:
  friend struct FaultingCalls;

  FileOps previous_;
  std::vector<FileFault> faults_;
  std::vector<bool> fired_;
  std::array<int, kFileOpCount> counts_{};
  std::vector<FileOp> calls_;
};

}  // namespace quillance::platform
