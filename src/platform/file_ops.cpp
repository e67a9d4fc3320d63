/*
 * Holds the table of file calls and the double that replaces it in tests. Installing a
 * ScopedFileFaults saves the current table, points the active slot at itself and swaps in the
 * FaultingCalls functions. Each of these asks planned() whether this call is to fail, then sets
 * errno and returns -1 or forwards to the saved table. Destruction restores that table, so the
 * double must outlive the calls made through it.
 */
#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quillance::platform {

namespace {

// open and openat take their mode through "...", which a function pointer cannot carry.
int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int system_openat(int dir_fd, const char* path, int flags, mode_t mode) { return ::openat(dir_fd, path, flags, mode); }

constexpr FileOps kSystemFileOps{
    &system_open, &system_openat, &::write, &::fsync, &::close, &::unlink, &::unlinkat, &::renameat2, &::linkat,
};

// Plain function pointers carry no state, so the failing calls reach their plan through this slot.
// It is null while no double is installed.
ScopedFileFaults* active_faults = nullptr;

}  // namespace

namespace detail {
constinit FileOps installed_file_ops = kSystemFileOps;
}  // namespace detail

const char* file_op_name(FileOp op) noexcept {
  switch (op) {
    case FileOp::Open: return "open";
    case FileOp::Openat: return "openat";
    case FileOp::Write: return "write";
    case FileOp::Fsync: return "fsync";
    case FileOp::Close: return "close";
    case FileOp::Unlink: return "unlink";
    case FileOp::Unlinkat: return "unlinkat";
    case FileOp::Renameat2: return "renameat2";
    case FileOp::Linkat: return "linkat";
  }
  return "?";
}

// The calls installed by ScopedFileFaults: each counts itself, then either fails as planned or
// goes on to the calls that were in force before.
struct FaultingCalls {
  // Records the call and returns its fault, or nullptr when it should go through. It must run
  // exactly once per call, since each run moves the count on.
  static const FileFault* planned(FileOp op) {
    ScopedFileFaults& f = *active_faults;
    f.calls_.push_back(op);
    // Counting up before comparing makes nth start at 1. The operation's enum value is the index,
    // so kFileOpCount must cover every FileOp.
    const int nth = ++f.counts_[static_cast<std::size_t>(op)];
    for (std::size_t i = 0; i < f.faults_.size(); ++i) {
      if (f.faults_[i].op == op && f.faults_[i].nth == nth) {
        f.fired_[i] = true;
        // The first match wins: a second fault with the same op and nth would never fire, and
        // all_fired() would stay false.
        return &f.faults_[i];
      }
    }
    return nullptr;
  }
  // Forwarding has to use the saved table; the installed one would lead straight back into these
  // functions.
  static const FileOps& next() { return active_faults->previous_; }

  template <class R>
  static R failed(const FileFault& fault) {
    errno = fault.error_number;
    // The cast lets one helper serve both the int calls and write, which returns ssize_t.
    return static_cast<R>(-1);
  }

  static int open(const char* path, int flags, mode_t mode) {
    if (auto* f = planned(FileOp::Open)) return failed<int>(*f);
    return next().open(path, flags, mode);
  }
  static int openat(int dir_fd, const char* path, int flags, mode_t mode) {
    if (auto* f = planned(FileOp::Openat)) return failed<int>(*f);
    return next().openat(dir_fd, path, flags, mode);
  }
  static ssize_t write(int fd, const void* buffer, std::size_t count) {
    auto* f = planned(FileOp::Write);
    if (!f) return next().write(fd, buffer, count);
    if (f->write_at_most < 0) return failed<ssize_t>(*f);
    const auto at_most = static_cast<std::size_t>(f->write_at_most);
    if (at_most == 0) return 0;
    // The smaller count wins: 6 bytes with a limit of 2 writes 2, and a limit above the count
    // changes nothing.
    return next().write(fd, buffer, count < at_most ? count : at_most);
  }
  static int fsync(int fd) {
    if (auto* f = planned(FileOp::Fsync)) return failed<int>(*f);
    return next().fsync(fd);
  }
  static int close(int fd) {
    auto* f = planned(FileOp::Close);
    // The descriptor is gone after close whatever it reports; keeping it open here would let a
    // test pass that leaks descriptors in production.
    const int r = next().close(fd);
    // The planned errno is set after the real close, so that call cannot overwrite it.
    if (f) return failed<int>(*f);
    return r;
  }
  static int unlink(const char* path) {
    if (auto* f = planned(FileOp::Unlink)) return failed<int>(*f);
    return next().unlink(path);
  }
  static int unlinkat(int dir_fd, const char* path, int flags) {
    if (auto* f = planned(FileOp::Unlinkat)) return failed<int>(*f);
    return next().unlinkat(dir_fd, path, flags);
  }
  static int renameat2(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path, unsigned flags) {
    if (auto* f = planned(FileOp::Renameat2)) return failed<int>(*f);
    return next().renameat2(old_dir_fd, old_path, new_dir_fd, new_path, flags);
  }
  static int linkat(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path, int flags) {
    if (auto* f = planned(FileOp::Linkat)) return failed<int>(*f);
    return next().linkat(old_dir_fd, old_path, new_dir_fd, new_path, flags);
  }
};

// The size of fired_ comes from faults_, not from the parameter, which has been moved from by
// then. This relies on faults_ being declared before fired_.
ScopedFileFaults::ScopedFileFaults(std::vector<FileFault> faults)
    : previous_(detail::installed_file_ops), faults_(std::move(faults)), fired_(faults_.size(), false) {
  if (active_faults != nullptr) {
    std::fputs("ScopedFileFaults: a second one was installed while the first is active\n", stderr);
    std::abort();
  }
  // The slot is filled before the table is swapped, since the failing calls dereference it without
  // a check.
  active_faults = this;
  detail::installed_file_ops = FileOps{
      &FaultingCalls::open,  &FaultingCalls::openat, &FaultingCalls::write,    &FaultingCalls::fsync,
      &FaultingCalls::close, &FaultingCalls::unlink, &FaultingCalls::unlinkat, &FaultingCalls::renameat2,
      &FaultingCalls::linkat,
  };
}

ScopedFileFaults::~ScopedFileFaults() {
  // The table goes back first, so no failing call is still installed once the slot is null.
  detail::installed_file_ops = previous_;
  active_faults = nullptr;
}

// An empty plan gives true, as there is nothing left to fire.
bool ScopedFileFaults::all_fired() const noexcept {
  for (bool f : fired_)
    if (!f) return false;
  return true;
}

}  // namespace quillance::platform
