// "backup.create" and the checks of "backup.restore" before anything is staged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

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

// The data rules that run on a database file, counted when they run on a backup's copy before it
// takes its name: the sales rules, which every whole verification of this schema asks.
std::atomic<int> rules_run_on_copies{0};
const database::DomainChecks* real_rules = nullptr;
core::Status sales_rules_counting_copies(core::Connection& c) {
  const char* file = sqlite3_db_filename(c.get(), "main");
  if (file != nullptr && std::string_view(file).find("quillance-backup-") != std::string_view::npos) {
    ++rules_run_on_copies;
  }
  return real_rules->verify_sales_data(c);
}

// A backup is the live database copied page by page. Its rows are the live file's, whose data
// rules the program has answered already; what is checked on the copy is how it was written (its
// pages, schema and digest). A copy changed after it was written is checked whole and answers as
// the whole check does, whether the change breaks a rule or not.
TEST(BackupCreate, ACopyIsCheckedByItsPagesAndDigestAndAChangedOneWhole) {
  BackupFixture f;
  const std::string invoice = f.validated_invoice(f.seed_client(), 100000);
  ASSERT_TRUE(f.pay(invoice, 40000));
  f.add_clients(50);

  database::DomainChecks counting = *f.state->domain_checks;
  real_rules = f.state->domain_checks;
  counting.verify_sales_data = &sales_rules_counting_copies;
  f.state->domain_checks = &counting;

  const auto change_rows = [](const char* sql) {
    return [sql](const std::string& path) {
      auto db = core::Connection::open(path, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db);
      int off = -1;
      sqlite3_db_config(db->get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off);
      ASSERT_TRUE(db->exec(sql)) << sql;
    };
  };
  struct Case {
    const char* why;
    std::function<void(const std::string&)> change;  // on the written copy, before its check
    const char* code;
    int rules_on_copy;  // -1: not asked
  } cases[] = {
      {"the copy as written", nullptr, "OK", 0},
      {"a client renamed in the copy: every rule still holds", change_rows("UPDATE clients SET name='Renamed'"), "OK", 1},
      // Refused by the balances, which the whole check asks before the sales rules.
      {"a payment larger than its invoice in the copy", change_rows("UPDATE payments SET amount_cents=250000"),
       "INVALID_BACKUP", -1},
      {"a page of the copy overwritten",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string junk(200, '\xff');
         ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 3 * 4096 + 8), static_cast<ssize_t>(junk.size()));
         ::close(fd);
       },
       "INVALID_BACKUP", -1},
  };
  int n = 0;
  for (const auto& c : cases) {
    rules_run_on_copies = 0;
    ScopedProgress progress([&](std::string_view phase) {
      if (phase != "validation" || !c.change) return;
      for (const auto& e : fs::directory_iterator(f.outside.path())) {
        if (e.path().extension() == ".partial") c.change(e.path().string());
      }
    });
    const std::string name = "case" + std::to_string(n++) + ".db";
    EXPECT_EQ(code_of(f.backup_to(f.outside.file(name))), c.code) << c.why;
    if (c.rules_on_copy >= 0) {
      EXPECT_EQ(rules_run_on_copies.load(), c.rules_on_copy) << c.why;
    }
    EXPECT_EQ(fs::exists(f.outside.file(name)), std::string_view(c.code) == "OK") << c.why;
  }
  f.state->domain_checks = real_rules;
}

// The copy reads the live file through a connection of its own while the live answers are read
// beside it. A commit by another connection meanwhile must not pass as a page copy: the copy is
// then checked whole, and it holds one consistent state of the file, before the commit or after.
TEST(BackupCreate, ACommitDuringTheCopyGetsTheWholeCheck) {
  BackupFixture f;
  f.add_clients(400, 2000);  // a few hundred pages, so the copy takes several steps
  database::DomainChecks counting = *f.state->domain_checks;
  real_rules = f.state->domain_checks;
  counting.verify_sales_data = &sales_rules_counting_copies;
  f.state->domain_checks = &counting;
  rules_run_on_copies = 0;
  int seen = 0;
  ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
    if (point == "backup.copy" && ++seen == 2 && !f.rename_clients_elsewhere("Renamed during the copy", 10)) {
      return core::fail("TEST_SETUP");
    }
    return {};
  });
  const std::string path = f.outside.file("during.db");
  EXPECT_EQ(code_of(f.backup_to(path)), "OK");
  EXPECT_EQ(rules_run_on_copies.load(), 1) << "a copy the live file changed under is checked whole";
  f.state->domain_checks = real_rules;
  const std::int64_t renamed = BackupFixture::clients_named_in(path, "Renamed during the copy");
  EXPECT_TRUE(renamed == 0 || renamed == 10) << renamed;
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
