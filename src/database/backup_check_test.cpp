#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "database/database.hpp"
#include "database/test_fixtures.hpp"

namespace quillance::database {
namespace {

using namespace testing;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A backup as the system writes it: a WAL-marked file of this schema, closed, nothing beside it.
void write_backup(const std::string& path, bool active_admin = true) {
  auto db = open_database(path, domain_checks());
  ASSERT_TRUE(db.has_value()) << db.error().code;
  add_admin_user(*db);
  if (!active_admin) exec_or_throw(*db, "UPDATE users SET active=0;");
}

TEST(BackupCheck, AcceptsAWalMarkedBackupAndLeavesNothingBesideIt) {
  TempDir dir;
  const std::string path = dir.file("backup.db");
  write_backup(path);
  ASSERT_EQ(dir_entries(dir.path()), std::vector<std::string>{"backup.db"});
  const std::string before = read_bytes(path);
  ASSERT_EQ(before.at(18), 2);  // the header marks the file for WAL

  {
    auto db = open_backup_for_validation(path, domain_checks());
    ASSERT_TRUE(db.has_value()) << db.error().code;
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"backup.db"});
    // The connection handed back still reads the whole file.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM users"), 1);
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master"), scalar(*db, "SELECT count(*) FROM sqlite_master"));
    EXPECT_FALSE(db->exec("INSERT INTO clients(id,code,type,name) VALUES('x','x','company','x')"));
  }
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"backup.db"});
  EXPECT_EQ(read_bytes(path), before);
}

TEST(BackupCheck, RefusalsLeaveNothingBesideTheFileAndKeepWhatWasThere) {
  TempDir dir;
  const std::string path = dir.file("backup.db");
  write_backup(path, /*active_admin=*/false);
  EXPECT_EQ(open_backup_for_validation(path, domain_checks()).error().code, "INVALID_BACKUP");
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"backup.db"});

  // A side file that was there before belongs to someone else and stays.
  { std::ofstream(dir.file("backup.db-wal")); }
  EXPECT_EQ(open_backup_for_validation(path, domain_checks()).error().code, "INVALID_BACKUP");
  EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"backup.db", "backup.db-wal"}));
}

TEST(BackupCheck, FilesThatAreNotBackups) {
  TempDir dir;
  { std::ofstream(dir.file("words.db")) << std::string(4096, 'w'); }
  EXPECT_EQ(open_backup_for_validation(dir.file("words.db"), domain_checks()).error().code, "INVALID_BACKUP");
  EXPECT_EQ(open_backup_for_validation(dir.file("missing.db"), domain_checks()).error().code, "INVALID_BACKUP");
  EXPECT_EQ(open_backup_for_validation(dir.path(), domain_checks()).error().code, "INVALID_BACKUP");
  EXPECT_EQ(open_backup_for_validation("", domain_checks()).error().code, "INVALID_BACKUP");

  // Above 512 MiB the file is refused without being opened (a sparse file costs no space).
  const std::string big = dir.file("big.db");
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kMaxBackupBytes + 1), 0);
  ::close(fd);
  EXPECT_EQ(open_backup_for_validation(big, domain_checks()).error().code, "INVALID_BACKUP");
  EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"big.db", "words.db"}));
}

TEST(BackupCheck, VerdictsOfTheVerificationPassThrough) {
  TempDir dir;
  const std::string newer = dir.file("newer.db");
  write_backup(newer);
  {
    core::Connection db = raw_open(newer);
    exec_or_throw(db, "UPDATE product_identity SET schema_version=12;");
  }
  EXPECT_EQ(open_backup_for_validation(newer, domain_checks()).error().code, "INCOMPATIBLE_DATABASE");

  // An older backup is verified at its own version.
  const std::string v6 = dir.file("v6.db");
  {
    core::Connection db = build_at_version(v6, 6);
    add_admin_user(db);
  }
  auto db = open_backup_for_validation(v6, domain_checks());
  ASSERT_TRUE(db.has_value()) << db.error().code;
  EXPECT_EQ(scalar(*db, "SELECT schema_version FROM product_identity"), 6);
}

// The name checked on disk is the file that is opened: a relative name that begins with "file:"
// is a file of that name, never a URI that points SQLite at another file.
TEST(BackupCheck, ANameThatLooksLikeAUriIsAPlainFile) {
  TempDir dir;
  write_backup(dir.file("real.db"));
  { std::ofstream(dir.file("file:real.db")) << std::string(4096, 'w'); }
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto decoy = open_backup_for_validation("file:real.db", domain_checks());
  auto real = open_backup_for_validation("real.db", domain_checks());
  std::filesystem::current_path(before);
  ASSERT_FALSE(decoy.has_value());
  EXPECT_EQ(decoy.error().code, "INVALID_BACKUP");
  EXPECT_TRUE(real.has_value()) << real.error().code;
}

TEST(BackupCheck, OpenErrorMapping) {
  EXPECT_EQ(map_backup_open_error(SQLITE_PERM), "FILE_PERMISSION_DENIED");
  EXPECT_EQ(map_backup_open_error(SQLITE_READONLY), "FILE_PERMISSION_DENIED");
  // A hot journal beside the file: an unfinished write, not a refused access.
  EXPECT_EQ(map_backup_open_error(SQLITE_READONLY_ROLLBACK), "INVALID_BACKUP");
  EXPECT_EQ(map_backup_open_error(SQLITE_BUSY), "FILE_IN_USE");
  EXPECT_EQ(map_backup_open_error(SQLITE_LOCKED), "FILE_IN_USE");
  EXPECT_EQ(map_backup_open_error(SQLITE_IOERR_SHORT_READ), "FILE_READ_ERROR");
  EXPECT_EQ(map_backup_open_error(SQLITE_CANTOPEN), "FILE_READ_ERROR");
  EXPECT_EQ(map_backup_open_error(SQLITE_CANTOPEN, EACCES), "FILE_PERMISSION_DENIED");
  EXPECT_EQ(map_backup_open_error(SQLITE_NOTADB), "INVALID_BACKUP");
  EXPECT_EQ(map_backup_open_error(SQLITE_CORRUPT), "INVALID_BACKUP");
  EXPECT_EQ(map_backup_open_error(0), "INVALID_BACKUP");
}

}  // namespace
}  // namespace quillance::database
