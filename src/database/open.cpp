#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "database/database.hpp"

namespace quillance::database {

namespace {

// The file and the side files SQLite makes beside it hold all business data: owner only.
// Creating the file ourselves means SQLite never creates it with the process's umask, and its
// -wal and -shm files take their mode from it.
bool prepare_owner_only(const std::string& path, bool must_exist) {
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (must_exist ? 0 : O_CREAT);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return must_exist && errno == ENOENT;  // a side file that is not there yet is fine
  struct stat st{};
  // A file already owner-only is left as it is: a needless fchmod would move its change time,
  // by which the start-up tells the file a rehearsal copied from one written since.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
  ok = (::close(fd) == 0) && ok;
  return ok;
}

bool restrict_side_files(const std::string& path) {
  return prepare_owner_only(path + "-wal", true) && prepare_owner_only(path + "-shm", true) &&
         prepare_owner_only(path + "-journal", true);
}

core::Result<bool> holds_no_table(core::Connection& db) {
  auto st = db.prepare("SELECT count(*)=0 FROM sqlite_master WHERE type='table'");
  if (!st) return core::fail("STORAGE_ERROR");
  auto row = st->step();
  if (!row || !*row) return core::fail("STORAGE_ERROR");
  return st->column_int64(0) != 0;
}

}  // namespace

core::Status harden_connection(core::Connection& db) {
  int on = -1;
  if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, &on) != SQLITE_OK || on != 1) {
    return core::fail("STORAGE_ERROR");
  }
  // The schema itself uses json_valid and json_extract, which this SQLite release does not mark
  // harmless: with "trusted schema" off it refuses to parse the file at all. It stays on; the
  // connections register no function of their own and cannot load extensions, and the
  // verification reads the identity only from a real table and compares the whole schema before
  // any view or trigger of the file runs.
  int trusted = -1;
  if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, &trusted) != SQLITE_OK || trusted != 1) {
    return core::fail("STORAGE_ERROR");
  }
  if (sqlite3_enable_load_extension(db.get(), 0) != SQLITE_OK) return core::fail("STORAGE_ERROR");
  return {};
}

core::Result<std::uint64_t> read_schema_version(core::Connection& db) {
  auto st = db.prepare_cached("SELECT schema_version FROM product_identity");
  if (!st) return core::fail("STORAGE_ERROR");
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return core::fail("STORAGE_ERROR");
  std::int64_t v = st->column_int64(0);
  if (v < 0) return core::fail("STORAGE_ERROR");
  return static_cast<std::uint64_t>(v);
}

bool read_through_map(core::Connection& db) {
  return db.exec("PRAGMA mmap_size=" + std::to_string(kMapBytes)).has_value();
}

bool reads_through_map(core::Connection& db) {
  auto st = db.prepare("PRAGMA mmap_size");
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->column_type(0) == SQLITE_INTEGER && st->column_int64(0) > 0;
}

core::Result<core::Connection> open_database(const std::string& path, const DomainChecks& checks) {
  return open_database(path, checks, OpeningCheck::verify);
}

core::Result<core::Connection> open_database(const std::string& path, const DomainChecks& checks, OpeningCheck check) {
  return open_database(path, checks, check, nullptr);
}

core::Result<core::Connection> open_database(const std::string& path, const DomainChecks& checks, OpeningCheck check,
                                             SideReading* also) {
  if (path.empty() || path.find('\0') != std::string::npos) return core::fail("STORAGE_ERROR");
  if (!prepare_owner_only(path, false)) return core::fail("STORAGE_ERROR");

  auto opened = core::Connection::open(path, kOpenFlags);
  if (!opened) return core::fail("STORAGE_ERROR");
  core::Connection db = std::move(*opened);
  if (!harden_connection(db)) return core::fail("STORAGE_ERROR");
  if (sqlite3_busy_timeout(db.get(), kBusyTimeoutMs) != SQLITE_OK) return core::fail("STORAGE_ERROR");
  if (!db.exec("PRAGMA foreign_keys=ON;PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;")) {
    return core::fail("STORAGE_ERROR");
  }
  // Pages are read through a read-only memory map instead of one system call and copy each:
  // every document row carries its company snapshot, logo included, ahead of its later columns,
  // so lists, details and the start-up verification walk many pages per row. Pages past the
  // map's ceiling are read as before.
  if (!read_through_map(db)) return core::fail("STORAGE_ERROR");
  auto empty = holds_no_table(db);
  if (!empty) return core::pass(empty);

  if (*empty) {
    if (auto m = migrate_database(db, 0); !m) return core::pass(m);
    if (auto v = verify_database(db, checks); !v) return core::pass(v);
  } else {
    if (check == OpeningCheck::verify) {
      if (auto v = verify_database(db, checks, also); !v) return core::pass(v);
    }
    auto version = read_schema_version(db);
    if (!version) return core::fail("STORAGE_ERROR");
    // Versions 8 and 9 are brought forward only after the recovery gate has seen them.
    if (*version < 8) {
      if (auto m = migrate_database(db, *version); !m) return core::pass(m);
      if (auto v = verify_database(db, checks); !v) return core::pass(v);
    }
  }
  if (!restrict_side_files(path)) return core::fail("STORAGE_ERROR");
  return db;
}

}  // namespace quillance::database
