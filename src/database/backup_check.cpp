#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <string>

#include "database/database.hpp"

namespace quillance::database {

namespace {

// A read-only connection to a file marked for WAL makes SQLite create its -wal and -shm files
// beside it. The check must leave nothing behind, so the side files that did not exist before
// the file was opened are removed again: after closing on a failure, or, when the connection is
// handed back, while it stays open (it keeps its own descriptors and mapping; later readers of
// the file make their own).
class SideFiles {
 public:
  explicit SideFiles(const std::string& path) {
    for (std::size_t i = 0; i < kSuffixes.size(); ++i) {
      names_[i] = path + kSuffixes[i];
      struct stat st{};
      existed_[i] = ::lstat(names_[i].c_str(), &st) == 0 || errno != ENOENT;
    }
  }
  SideFiles(const SideFiles&) = delete;
  SideFiles& operator=(const SideFiles&) = delete;

  void remove_created() {
    for (std::size_t i = 0; i < kSuffixes.size(); ++i) {
      if (existed_[i]) continue;
      struct stat st{};
      if (::lstat(names_[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(names_[i].c_str());
    }
  }

 private:
  static constexpr std::array<const char*, 3> kSuffixes = {"-wal", "-shm", "-journal"};
  std::array<std::string, 3> names_;
  std::array<bool, 3> existed_{};
};

// With `checks`, the whole verification; without, its steps that look at how the file is written
// (verify_database_structure).
core::Result<core::Connection> check_opened(core::Connection& db, const DomainChecks* checks) {
  if (!harden_connection(db)) return core::fail("INVALID_BACKUP");
  if (int rc = sqlite3_busy_timeout(db.get(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return core::fail(map_backup_open_error(rc, sqlite3_system_errno(db.get())));
  }
  {
    // Reading the schema cookie makes SQLite parse the header and the schema.
    auto st = db.prepare("PRAGMA schema_version");
    if (!st) return core::fail(map_backup_open_error(st.error().result_code, sqlite3_system_errno(db.get())));
    auto row = st->step();
    if (!row) return core::fail(map_backup_open_error(row.error().result_code, sqlite3_system_errno(db.get())));
    if (!*row) return core::fail("INVALID_BACKUP");
  }
  if (auto v = checks != nullptr ? verify_database(db, *checks) : verify_database_structure(db); !v) {
    return core::pass(v);
  }
  {
    auto st = db.prepare("SELECT EXISTS(SELECT 1 FROM users WHERE role_id='admin' AND active=1)");
    if (!st) return core::fail("INVALID_BACKUP");
    auto row = st->step();
    if (!row || !*row || st->column_int64(0) == 0) return core::fail("INVALID_BACKUP");
  }
  return std::move(db);
}

}  // namespace

std::string map_backup_open_error(int result_code, int system_errno) {
  // A journal left beside the file by a write that never finished: the file is not whole, and
  // a read-only opening may not roll it back. No refused access is involved.
  if (result_code == SQLITE_READONLY_ROLLBACK) return "INVALID_BACKUP";
  switch (result_code & 0xff) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return "FILE_PERMISSION_DENIED";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "FILE_IN_USE";
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      // SQLite reports a file it may not read as "cannot open"; the operating system's answer
      // tells a refused access apart from an unreadable file.
      if (system_errno == EACCES || system_errno == EPERM) return "FILE_PERMISSION_DENIED";
      return "FILE_READ_ERROR";
    default:
      return "INVALID_BACKUP";
  }
}

core::Result<core::Connection> open_backup_for_validation(const std::string& path, const DomainChecks& checks) {
  return open_backup_for_validation(path, checks, kMaxBackupBytes);
}

namespace {

core::Result<core::Connection> open_for_validation(const std::string& path, const DomainChecks* checks,
                                                   std::int64_t max_bytes) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return core::fail("INVALID_BACKUP");
  if (::stat(path.c_str(), &st) != 0 || st.st_size > max_bytes) return core::fail("INVALID_BACKUP");
  if (path.find('\0') != std::string::npos) return core::fail("INVALID_BACKUP");

  SideFiles side_files(path);
  core::Result<core::Connection> result = [&]() -> core::Result<core::Connection> {
    // This SQLite is built to read a name that begins with "file:" as a URI even without the URI
    // flag, which could open another file than the one checked above; "./" keeps it a plain name.
    const std::string name = path.starts_with("file:") ? "./" + path : path;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    core::Connection db(raw);
    if (rc != SQLITE_OK) return core::fail(map_backup_open_error(rc, raw ? sqlite3_system_errno(raw) : 0));
    sqlite3_extended_result_codes(raw, 1);
    return check_opened(db, checks);
  }();
  // On a failure the connection is already closed here; on success it stays open.
  side_files.remove_created();
  return result;
}

}  // namespace

core::Result<core::Connection> open_backup_for_validation(const std::string& path, const DomainChecks& checks,
                                                          std::int64_t max_bytes) {
  return open_for_validation(path, &checks, max_bytes);
}

core::Result<core::Connection> open_copy_for_validation(const std::string& path) {
  return open_for_validation(path, nullptr, std::numeric_limits<std::int64_t>::max());
}

}  // namespace quillance::database
