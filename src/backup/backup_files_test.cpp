// The files a backup or a restore leaves when it is cut short: the staging files of a restore,
// removed by name by the next start or restore, and the partial copy of a backup, which never
// carries the name the user chose.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "backup/test_backup_fixture.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"

namespace quillance::backup::testing {
namespace {

namespace fs = std::filesystem;
using quillance::testing::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// ---- Staging files -------------------------------------------------------------------------

TEST(StagingFiles, OnlyPlainFilesWithExactlyAStagingNameAreRemoved) {
  TempDir t;
  const std::string uuid = core::new_id();
  const std::string stage = "restore-stage-" + uuid + ".db";
  std::ofstream(t.file("outside-target")) << "kept";
  enum Kind { File, Link, Folder };
  struct Case {
    const char* why;
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"the staging file itself", stage, File, true},
      {"its rollback journal", stage + "-journal", File, true},
      {"its write-ahead file", "restore-stage-" + core::new_id() + ".db-wal", File, true},
      {"its shared-memory file", "restore-stage-" + core::new_id() + ".db-shm", File, true},
      {"an upper-case id is no name a restore gives", "restore-stage-" + upper(core::new_id()) + ".db", File, false},
      {"not an id at all", "restore-stage-x.db", File, false},
      {"an id without its hyphens", "restore-stage-" + std::string(32, 'a') + "0000.db", File, false},
      {"a longer name that starts like one", "restore-stage-" + core::new_id() + ".db.bak", File, false},
      {"another side suffix", "restore-stage-" + core::new_id() + ".db-journal2", File, false},
      {"another extension", "restore-stage-" + core::new_id() + ".sqlite", File, false},
      {"the checkpoint of a restore is kept for good", "before-restore-" + core::new_id() + ".db", File, false},
      {"the live database", "quillance.db", File, false},
      {"a link under a staging name is no file a restore made", "restore-stage-" + core::new_id() + ".db", Link, false},
      {"nor is a folder", "restore-stage-" + core::new_id() + ".db", Folder, false},
  };
  for (const auto& c : cases) {
    const std::string path = t.file(c.name);
    if (c.kind == File) std::ofstream(path) << "x";
    if (c.kind == Link) {
      ASSERT_EQ(::symlink(t.file("outside-target").c_str(), path.c_str()), 0);
    }
    if (c.kind == Folder) {
      fs::create_directory(path);
      std::ofstream(path + "/inner") << "x";
    }
  }
  platform::UniqueFd folder(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  int expected_removed = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(is_staging_file_name(c.name), c.removed || c.kind != File) << c.why;
    expected_removed += c.removed;
  }
  EXPECT_EQ(remove_stale_staging_files(folder.get()), expected_removed);
  for (const auto& c : cases) {
    struct stat st {};
    EXPECT_EQ(::lstat(t.file(c.name).c_str(), &st) != 0, c.removed) << c.why;
  }
  EXPECT_EQ(read_text(t.file("outside-target")), "kept");
  EXPECT_TRUE(fs::exists(t.file(cases[13].name + "/inner")));
}

// What a restore killed after staging leaves: its staging file, often with a hot journal.
void plant_stale_staging(BackupFixture& f, const std::string& backup) {
  const std::string stage = f.data_dir() + "/restore-stage-" + core::new_id() + ".db";
  fs::copy_file(backup, stage);
  std::ofstream(stage + "-journal") << "a journal of a copy cut short";
}

TEST(StagingFiles, TheNextStartAndTheNextRestoreRemoveThoseOfARestoreCutShort) {
  BackupFixture f;
  const std::string backup = f.take_backup();
  const std::string foreign = "restore-stage-" + upper(core::new_id()) + ".db";

  plant_stale_staging(f, backup);
  std::ofstream(f.data_dir() + "/" + foreign) << "not ours";
  ASSERT_EQ(f.data_files("restore-stage-").size(), 3u);
  ASSERT_TRUE(f.restart()) << "a stale staging file must not stop the start";
  EXPECT_EQ(f.data_files("restore-stage-"), std::vector<std::string>{foreign});

  // A restore removes them too, whether it then succeeds or is refused.
  struct Case {
    const char* why;
    std::string path;
    const char* code;
  } cases[] = {
      {"a restore refused for its file", f.outside.file("missing.db"), "FILE_NOT_FOUND"},
      {"a restore that succeeds", backup, "OK"},
  };
  for (const auto& c : cases) {
    plant_stale_staging(f, backup);
    f.admin = f.sign_in(f.admin_id);  // a successful restore ends every session
    EXPECT_EQ(code_of(f.restore_from(c.path)), c.code) << c.why;
    EXPECT_EQ(f.data_files("restore-stage-"), std::vector<std::string>{foreign}) << c.why;
  }
}

// ---- The backup's temporary name -------------------------------------------------------------

bool is_partial_name(const std::string& name) {
  return name.starts_with("quillance-backup-") && name.ends_with(".partial");
}

TEST(BackupCreate, AFileAppearingAtTheChosenNameDuringTheCopyIsNeverReplaced) {
  BackupFixture f;
  f.add_clients(50);
  struct Case {
    const char* why;
    std::vector<platform::FileFault> faults;
  } cases[] = {
      {"a move that refuses to replace", {}},
      {"a file system without such a move: a second name instead",
       {platform::fail_call(platform::FileOp::Renameat2, 1, EINVAL)}},
  };
  for (const auto& c : cases) {
    const std::string chosen = f.outside.file("chosen.db");
    bool planted = false;
    ScopedProgress sink([&](std::string_view phase) {
      if (phase == "validation") planted = static_cast<bool>(std::ofstream(chosen) << "the user's own file");
    });
    const auto audits = f.audit_count();
    {
      platform::ScopedFileFaults faults(c.faults);
      EXPECT_EQ(code_of(f.backup_to(chosen)), "FILE_EXISTS") << c.why;
      EXPECT_TRUE(faults.all_fired()) << c.why;
    }
    ASSERT_TRUE(planted) << c.why << ": the name was taken before the copy was whole";
    EXPECT_EQ(read_text(chosen), "the user's own file") << c.why;
    EXPECT_EQ(f.outside.entries(), std::vector<std::string>{"chosen.db"}) << c.why;
    EXPECT_EQ(f.audit_count(), audits) << c.why;
    fs::remove(chosen);
  }

  // Without an intruder, the fallback gives the whole copy its name and drops the temporary one.
  platform::ScopedFileFaults faults({platform::fail_call(platform::FileOp::Renameat2, 1, EINVAL)});
  const std::string path = f.outside.file("fallback.db");
  ASSERT_TRUE(f.backup_to(path));
  EXPECT_TRUE(faults.all_fired());
  EXPECT_EQ(f.outside.entries(), std::vector<std::string>{"fallback.db"});
  EXPECT_EQ(content_of_file(path), content_of(f.db()));
}

TEST(BackupCreate, NamesTooLongForTheFileSystemAndTheLongestItKeeps) {
  BackupFixture f;
  const long name_max = ::pathconf(f.outside.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 10);
  const auto name_of = [](long length) { return std::string(static_cast<std::size_t>(length) - 3, 'b') + ".db"; };

  // The longest name the file system keeps: the copy's temporary name and SQLite's journal
  // beside it must not make it fail.
  const std::string longest = f.outside.file(name_of(name_max));
  auto made = f.backup_to(longest);
  ASSERT_TRUE(made) << code_of(made);
  EXPECT_EQ(f.outside.entries(), std::vector<std::string>{name_of(name_max)});
  EXPECT_EQ(content_of_file(longest), content_of(f.db()));
  fs::remove(longest);

  // One byte more is a path the file system refuses, said before anything is written.
  {
    platform::ScopedFileFaults watch;
    EXPECT_EQ(code_of(f.backup_to(f.outside.file(name_of(name_max + 1)))), "INVALID_PATH");
    EXPECT_TRUE(watch.calls().empty());
  }
  // And a name the file system refuses only at the final move: the same code, nothing left.
  {
    platform::ScopedFileFaults faults({platform::fail_call(platform::FileOp::Renameat2, 1, ENAMETOOLONG)});
    EXPECT_EQ(code_of(f.backup_to(f.outside.file("late.db"))), "INVALID_PATH");
    EXPECT_TRUE(faults.all_fired());
  }
  EXPECT_TRUE(f.outside.entries().empty());
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='BACKUP_CREATED'"), 1);
}

// The copy reaches the disk while it is checked. A copy that cannot be brought there is no backup,
// and says so as a write failure whatever its check found: nothing takes the chosen name, the
// temporary file goes, and no audit row is written.
TEST(BackupCreate, ACopyThatCannotReachTheDiskIsNoBackup) {
  BackupFixture f;
  f.add_clients(200, 2000);
  const auto overwrite_a_page = [](const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const std::string junk(200, '\xff');
    ASSERT_EQ(::pwrite(fd.get(), junk.data(), junk.size(), 3 * 4096 + 8), static_cast<ssize_t>(junk.size()));
  };
  struct Case {
    const char* why;
    int error_number;
    bool broken_copy;  // a page of the copy overwritten before its check
  } cases[] = {
      {"an input/output error on a sound copy", EIO, false},
      {"a full disk on a sound copy", ENOSPC, false},
      {"a full disk on a copy its check refuses", ENOSPC, true},
  };
  const auto audits = f.audit_count();
  for (const auto& c : cases) {
    ScopedProgress sink([&](std::string_view phase) {
      if (phase != "validation" || !c.broken_copy) return;
      for (const auto& e : fs::directory_iterator(f.outside.path())) {
        if (is_partial_name(e.path().filename().string())) overwrite_a_page(e.path().string());
      }
    });
    const std::string chosen = f.outside.file("unflushed.db");
    {
      platform::ScopedFileFaults faults({platform::fail_call(platform::FileOp::Fsync, 1, c.error_number)});
      EXPECT_EQ(code_of(f.backup_to(chosen)), "FILE_WRITE_ERROR") << c.why;
      EXPECT_TRUE(faults.all_fired()) << c.why;
    }
    EXPECT_TRUE(f.outside.entries().empty()) << c.why << ": " << ::testing::PrintToString(f.outside.entries());
    EXPECT_EQ(f.audit_count(), audits) << c.why;
  }
  // The same copy with a disk that takes it is a backup.
  const std::string chosen = f.outside.file("flushed.db");
  ASSERT_TRUE(f.backup_to(chosen));
  EXPECT_EQ(content_of_file(chosen), content_of(f.db()));
}

// A backup whose process ends in the middle of the copy: nothing at the chosen name, a new
// backup to it works, and what the copy left is refused by a restore as no backup, not as a file
// the user may not read.
TEST(BackupCreate, ACopyCutShortLeavesNothingAtTheChosenName) {
  BackupFixture f;
  // About a thousand pages, more than the copy's page cache holds: cut late, the copy has
  // written pages into its file and its journal is hot.
  f.add_clients(1500, 2000);
  const std::string chosen = f.outside.file("cut.db");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int steps = 0;
    ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
      if (point == "backup.copy" && ++steps == 8) ::_exit(7);
      return {};
    });
    (void)f.backup_to(chosen);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

  EXPECT_FALSE(fs::exists(chosen));
  std::vector<std::string> left;
  for (const auto& name : f.outside.entries()) {
    if (!name.ends_with("-journal")) left.push_back(name);
  }
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(f.outside.entries());
  EXPECT_TRUE(fs::exists(f.outside.file(left[0] + "-journal")));
  EXPECT_EQ(code_of(f.restore_from(f.outside.file(left[0]))), "INVALID_BACKUP") << left[0];
  EXPECT_TRUE(is_partial_name(left[0])) << left[0];

  auto again = f.backup_to(chosen);
  ASSERT_TRUE(again) << code_of(again);
  EXPECT_EQ(content_of_file(chosen), content_of(f.db()));
}

}  // namespace
}  // namespace quillance::backup::testing
