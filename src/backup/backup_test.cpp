// "backup.create" and the checks of "backup.restore" before anything is staged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backup/test_backup_fixture.hpp"

namespace quillance::backup::testing {
namespace {

namespace fs = std::filesystem;

TEST(BackupCreate, WritesAnOwnerOnlySelfContainedCopyAndAnAuditRowAfterIt) {
  BackupFixture f;
  f.add_clients(3);
  const auto audits_before = f.count("SELECT count(*) FROM audit_logs WHERE action='BACKUP_CREATED'");
  // The extension is compared without regard to ASCII case.
  const std::string path = f.outside.file("Company.DB");
  auto r = f.backup_to(path);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ(*r, (json{{"ok", true}}));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing beside the user's file: no journal, no write-ahead or shared-memory file.
  EXPECT_EQ(f.outside.entries(), std::vector<std::string>{"Company.DB"});

  // The copy holds the live data and every audit row before it, but not its own.
  EXPECT_EQ(content_of_file(path), content_of(f.db()));
  auto copy = core::Connection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*core::query_json(*copy, "SELECT count(*) n FROM audit_logs WHERE action='BACKUP_CREATED'", {}),
            (json::array({{{"n", audits_before}}})));
  EXPECT_EQ(*core::query_json(*copy, "SELECT journal_mode FROM pragma_journal_mode", {}),
            (json::array({{{"journal_mode", "delete"}}})));
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='BACKUP_CREATED' AND entity_id=''"),
            audits_before + 1);
}

TEST(BackupCreate, RefusesTargetsAndLeavesThemAsTheyWere) {
  BackupFixture f;
  std::ofstream(f.outside.file("taken.db")) << "user data";
  std::ofstream(f.outside.file("orphan.db-wal")) << "not ours";
  fs::create_directory(f.outside.file("folder.db"));
  const std::string clerk = f.sign_in_with({"settings.manage"});

  struct Case {
    const char* why;
    std::string path;
    std::string token;
    const char* code;
  } cases[] = {
      {"another extension", f.outside.file("backup.sqlite"), "", "INVALID_PATH"},
      {"no extension at all", f.outside.file("backup"), "", "INVALID_PATH"},
      {"a relative path", "backup.db", "", "INVALID_PATH"},
      {"inside the data folder", f.data_dir() + "/copy.db", "", "INVALID_PATH"},
      {"inside a folder of the data folder", f.data_dir() + "/recovery/copy.db", "", "INVALID_PATH"},
      {"an existing file is never replaced", f.outside.file("taken.db"), "", "FILE_EXISTS"},
      {"a folder of that name", f.outside.file("folder.db"), "", "FILE_EXISTS"},
      {"a write-ahead file beside the name would be read as part of the copy", f.outside.file("orphan.db"), "",
       "FILE_EXISTS"},
      {"a folder that does not exist", f.outside.file("none/backup.db"), "", "FILE_NOT_FOUND"},
      {"an empty path", "  ", "", "INVALID_INPUT"},
      {"without the backup permission", f.outside.file("b.db"), clerk, "FORBIDDEN"},
  };
  const auto audits = f.audit_count();
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(f.backup_to(c.path, c.token)), c.code) << c.why;
  }
  EXPECT_EQ(f.audit_count(), audits);
  EXPECT_EQ(f.outside.entries(), (std::vector<std::string>{"folder.db", "orphan.db-wal", "taken.db"}));
  std::ifstream taken(f.outside.file("taken.db"));
  std::string text;
  std::getline(taken, text);
  EXPECT_EQ(text, "user data");
}

TEST(BackupCreate, AFailedCopyLeavesNoFile) {
  BackupFixture f;
  f.add_clients(400, 2000);  // a few hundred pages, so the copy takes several steps
  for (int step : {1, 3}) {
    int seen = 0;
    ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
      if (point == "backup.copy" && ++seen == step) return core::fail("STORAGE_ERROR");
      return {};
    });
    EXPECT_EQ(code_of(f.backup_to(f.outside.file("failed.db"))), "STORAGE_ERROR") << step;
    EXPECT_TRUE(f.outside.entries().empty()) << step;
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='BACKUP_CREATED'"), 0);
}

// Every refusal before the staging copy answers at once and leaves nothing in the data folder.
TEST(BackupRestore, CandidateFileCases) {
  BackupFixture f;
  const std::string good = f.take_backup("good.db");
  // A truncated copy of a real backup.
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(f.outside.file("truncated.db"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  // Another program's SQLite file.
  {
    auto other = core::Connection::open(f.outside.file("other.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("CREATE TABLE notes(id INTEGER PRIMARY KEY,text TEXT); INSERT INTO notes VALUES(1,'x');"));
  }
  std::ofstream(f.outside.file("text.db")) << "just some text, not a database at all";
  ASSERT_EQ(::symlink(good.c_str(), f.outside.file("link.db").c_str()), 0);
  fs::create_directory(f.outside.file("folder.db"));
  fs::create_directory(f.outside.file("linked-folder"));
  ASSERT_EQ(::symlink(f.outside.file("linked-folder").c_str(), f.outside.file("via").c_str()), 0);
  fs::copy_file(good, f.outside.file("linked-folder/inner.db"));
  // Someone with the permission but not the administrator's role.
  const std::string manager = f.sign_in_with({"backup.manage"});
  const std::string clerk = f.sign_in_with({"settings.manage"});
  const std::string checkpoint_like = f.data_dir() + "/before-restore-x.db";
  fs::copy_file(good, checkpoint_like);

  struct Case {
    const char* why;
    std::string path;
    std::string token;
    const char* code;
  } cases[] = {
      {"a symbolic link to a good backup", f.outside.file("link.db"), "", "RECOVERY_UNSAFE_PATH"},
      {"a path through a linked folder", f.outside.file("via/inner.db"), "", "RECOVERY_UNSAFE_PATH"},
      {"a folder", f.outside.file("folder.db"), "", "RECOVERY_UNSAFE_PATH"},
      {"a truncated backup", f.outside.file("truncated.db"), "", "INVALID_BACKUP"},
      {"another program's database", f.outside.file("other.db"), "", "INCOMPATIBLE_DATABASE"},
      {"a text file", f.outside.file("text.db"), "", "INVALID_BACKUP"},
      {"a file that does not exist", f.outside.file("missing.db"), "", "FILE_NOT_FOUND"},
      {"a relative path", "good.db", "", "RECOVERY_UNSAFE_PATH"},
      {"a file inside the data folder", checkpoint_like, "", "INVALID_PATH"},
      {"the live database itself", f.data_dir() + "/quillance.db", "", "INVALID_PATH"},
      {"the permission without the administrator's role", good, manager, "FORBIDDEN"},
      {"without the permission", good, clerk, "FORBIDDEN"},
      {"no path", "", "", "INVALID_INPUT"},
  };
  const json before = content_of(f.db());
  const auto sessions = f.state->sessions.size();
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(f.restore_from(c.path, c.token)), c.code) << c.why;
    EXPECT_TRUE(f.data_files("restore-stage-").empty()) << c.why;
  }
  EXPECT_EQ(f.data_files("before-restore-"), std::vector<std::string>{"before-restore-x.db"});
  EXPECT_EQ(content_of(f.db()), before);
  EXPECT_EQ(f.state->sessions.size(), sessions);
  // The candidates were read and left as they were: nothing created beside them.
  for (const auto& e : f.outside.entries()) EXPECT_FALSE(e.ends_with("-wal") || e.ends_with("-shm")) << e;
}

}  // namespace
}  // namespace quillance::backup::testing
