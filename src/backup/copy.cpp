/*
 * Copies one SQLite database into another in steps of pages, with the helpers for opening the
 * files, flushing them and reporting progress. When the live file lends a side reader, the copy
 * runs on a second thread while the caller's work uses the state's connection; otherwise the same
 * loop runs in place. An exception on the copying thread is carried back and rethrown after the
 * join. The restore hook is shared by the whole process, so the copying thread meets it too, while
 * a progress sink belongs to the thread that set it.
 */
#include "backup/copy.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "backup/backup.hpp"
#include "core/storage_error.hpp"
#include "database/database.hpp"
#include "platform/file_ops.hpp"

namespace quillance::backup {

namespace {

RestoreHook& installed_hook() {
  static RestoreHook hook;
  return hook;
}

ProgressSink& progress_sink() {
  thread_local ProgressSink sink;
  return sink;
}

class BackupHandle {
 public:
  explicit BackupHandle(sqlite3_backup* b) : b_(b) {}
  BackupHandle(const BackupHandle&) = delete;
  BackupHandle& operator=(const BackupHandle&) = delete;
  ~BackupHandle() { finish(); }
  sqlite3_backup* get() const { return b_; }
  // Clearing the pointer lets the destructor follow an explicit finish without releasing the
  // handle twice. Finishing before SQLITE_DONE rolls back what was written to the destination.
  int finish() {
    if (b_ == nullptr) return SQLITE_OK;
    int rc = sqlite3_backup_finish(b_);
    b_ = nullptr;
    return rc;
  }

 private:
  sqlite3_backup* b_;
};

// For init and finish, SQLite leaves the error on the destination connection, so callers pass that
// one.
core::Error storage_code(core::Connection& db, int rc) { return core::map_storage_error(db.last_failure(rc)); }

}  // namespace

ScopedRestoreHook::ScopedRestoreHook(RestoreHook hook) { installed_hook() = std::move(hook); }
// Leaves no hook at all, not the earlier one, so these scopes must not be nested; ScopedProgress
// does put its predecessor back.
ScopedRestoreHook::~ScopedRestoreHook() { installed_hook() = nullptr; }

ScopedProgress::ScopedProgress(ProgressSink sink) : previous_(std::move(progress_sink())) {
  progress_sink() = std::move(sink);
}
ScopedProgress::~ScopedProgress() { progress_sink() = std::move(previous_); }

namespace detail {

void announce(std::string_view phase) {
  const ProgressSink& sink = progress_sink();
  if (!sink) return;
  try {
    sink(phase);
  } catch (...) {
    // A window that cannot be told is no reason to stop copying the data.
  }
}

core::Status at_point(std::string_view point) {
  const RestoreHook& hook = installed_hook();
  if (!hook) return {};
  return hook(point);
}

core::Status online_copy(core::Connection& from, core::Connection& to, bool retry_busy, std::string_view point) {
  constexpr int kPagesPerStep = 100;
  constexpr auto kBusyPause = std::chrono::milliseconds(10);
  constexpr int kBusyRetries = 500;

  BackupHandle backup(sqlite3_backup_init(to.get(), "main", from.get(), "main"));
  if (backup.get() == nullptr) return std::unexpected(storage_code(to, sqlite3_errcode(to.get())));
  // Counted over the whole copy and not reset by a good step: 300 waits early leave 200 for later,
  // and the 501st busy answer ends the copy.
  int busy = 0;
  for (;;) {
    if (auto s = at_point(point); !s) return s;  // the handle's destructor ends the copy unfinished
    const int rc = sqlite3_backup_step(backup.get(), kPagesPerStep);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK) continue;
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5, which is SQLITE_BUSY.
    const int primary = rc & 0xff;
    if (retry_busy && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && ++busy <= kBusyRetries) {
      std::this_thread::sleep_for(kBusyPause);
      continue;
    }
    backup.finish();
    return std::unexpected(core::map_storage_error(core::DbFailure::sqlite(rc, sqlite3_errstr(rc))));
  }
  if (int rc = backup.finish(); rc != SQLITE_OK) return std::unexpected(storage_code(to, rc));
  return {};
}

core::Status copy_live_beside(state::AppState& state, core::Connection& to, std::string_view point,
                              const std::function<void()>& beside) {
  std::optional<std::vector<core::Connection>> source;
  if (auto path = database::side_by_side_file(state.db, 0)) source = database::open_side_readers(*path, 1);
  if (!source || source->size() != 1) return online_copy(state.db, to, false, point);
  core::Status copied;
  std::exception_ptr failure;
  std::thread copier([&] {
    try {
      copied = online_copy(source->front(), to, false, point);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    beside();
  } catch (...) {
    // Destroying a joinable thread would terminate the program, and the copier still uses this
    // frame's locals, so the exception waits until the copy ends.
    copier.join();
    throw;
  }
  copier.join();
  if (failure) std::rethrow_exception(failure);
  return copied;
}

// The descriptor is borrowed and must stay open until wait has returned.
FlushBeside::FlushBeside(int fd) : fd_(fd) {
  try {
    thread_ = std::thread([this] { flush(); });
  } catch (...) {
    flush();
  }
}

FlushBeside::~FlushBeside() { wait(); }

void FlushBeside::flush() {
  // errno is per thread, so it is saved where fsync ran; wait reads error_ only after the join.
  if (platform::file_ops().fsync(fd_) != 0) error_ = errno;
}

int FlushBeside::wait() {
  if (thread_.joinable()) thread_.join();
  return error_;
}

core::Result<core::Connection> open_own_file(const std::string& path, bool read_only) {
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW;
  // Every path given here is absolute, so SQLite never reads it as a URI.
  if (path.empty() || path.front() != '/') return core::fail("INVALID_PATH");
  auto opened = core::Connection::open(path, flags);
  if (!opened) return std::unexpected(core::map_storage_error(opened.error()));
  sqlite3_extended_result_codes(opened->get(), 1);
  // A file opened to be read whole (a checkpoint's integrity check, a rollback's copy) is read
  // through the map, like the live database: a copy of every page read costs more than the check.
  if (read_only && !database::read_through_map(*opened)) {
    return core::fail("FILE_READ_ERROR");
  }
  return std::move(*opened);
}

core::Result<std::string> pragma_text(core::Connection& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  // No row gives empty text, not a failure, so the caller must compare the answer with what it
  // expects.
  if (!*row) return std::string();
  return st->column_text(0);
}

}  // namespace detail

}  // namespace quillance::backup
