// The start-up preflight on data folders the program itself left behind. It lives with the
// backup tests because a rehearsal needs the whole application's checks, and restores are what
// leave checkpoints and pending events for it to rehearse.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backup/test_backup_fixture.hpp"
#include "gateway/startup.hpp"
#include "platform/recovery_lock.hpp"
#include "recovery/digest.hpp"
#include "recovery/facts.hpp"
#include "recovery/guard.hpp"
#include "recovery/ledger.hpp"
#include "recovery/preflight.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::backup::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> preflight_folders(const std::string& parent) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(parent)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(recovery::kPreflightFolderPrefix)) out.push_back(n);
  }
  return out;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

recovery::Preflight preflight(const std::string& data_dir, bool lock_held = false,
                              const recovery::Preflight* earlier = nullptr) {
  return recovery::run_startup_preflight(recovery::DataFolder::at(data_dir), lock_held, gateway::domain_checks(),
                                         nullptr, earlier);
}
std::string code_of(const recovery::Preflight& run) { return ::quillance::testing::code_of(run.status); }
using ::quillance::testing::code_of;

// The fixture's restart, with what the start-up's preflights did.
core::Status restart(BackupFixture& f, gateway::StartupReport& report) {
  f.state.reset();
  auto opened = gateway::open_app_state(f.dir.file("data"), report);
  if (!opened) return core::pass(opened);
  f.state = std::move(*opened);
  return {};
}

// A folder whose opening only reads is not copied; one with a restore left pending is rehearsed
// on copies of the database, the ledger and the one checkpoint it names, and the real files are
// left as they were. No copy folder is left behind either way.
TEST(StartupPreflight, RehearsesOnlyWhenTheOpeningWouldWrite) {
  BackupFixture f;
  const std::string data = f.data_dir();
  const std::string parent = platform::parent_path(data);
  const std::string path = f.take_backup();
  ASSERT_EQ(code_of(f.restore_from(path)), "OK");  // leaves a first checkpoint
  const auto first_checkpoint = f.data_files("before-restore-");
  ASSERT_EQ(first_checkpoint.size(), 1u);
  f.admin = f.sign_in(f.admin_id);
  const std::string again = f.take_backup("again.db");

  // Settled data: the opening only reads, nothing is copied.
  f.state.reset();
  const auto settled = preflight(data);
  ASSERT_EQ(code_of(settled), "OK");
  EXPECT_FALSE(settled.report.rehearsed);
  gateway::StartupReport startup;
  ASSERT_EQ(code_of(restart(f, startup)), "OK");
  EXPECT_FALSE(startup.second_preflight.rehearsed);

  // A restore stopped right after its announcement.
  f.admin = f.sign_in(f.admin_id);
  {
    ScopedRestoreHook hook([](std::string_view point) -> core::Status {
      if (point == "prepare.appended") return core::fail("STORAGE_ERROR");
      return {};
    });
    ASSERT_EQ(code_of(f.restore_from(again)), "STORAGE_ERROR");
  }
  ASSERT_EQ(f.ledger_events().back().stage, "restore_prepared");
  const std::string pending = f.ledger_events().back().checkpoint;
  f.state.reset();
  const std::string ledger_before = file_bytes(data + "/recovery/ledger.db");
  const std::string db_before = file_bytes(data + "/quillance.db");
  const auto entries_before = f.dir.entries();

  const auto rehearsed = preflight(data);
  ASSERT_EQ(code_of(rehearsed), "OK");
  const auto& report = rehearsed.report;
  EXPECT_TRUE(report.rehearsed);
  auto copied = report.copied;
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{pending, "quillance.db", "recovery/ledger.db"}));
  // The rehearsal settled the copy; the real files are untouched and nothing is left.
  EXPECT_EQ(file_bytes(data + "/recovery/ledger.db"), ledger_before);
  EXPECT_EQ(file_bytes(data + "/quillance.db"), db_before);
  EXPECT_EQ(f.dir.entries(), entries_before);
  EXPECT_TRUE(preflight_folders(parent).empty());
  EXPECT_TRUE(preflight_folders(data).empty());

  // The same files again, to the change time: the answer stands without a second rehearsal. Any
  // write in between (here only the modification time of the ledger) makes it rehearse again.
  const auto repeated = preflight(data, false, &rehearsed);
  ASSERT_EQ(code_of(repeated), "OK");
  EXPECT_TRUE(repeated.report.repeated);
  EXPECT_FALSE(repeated.report.rehearsed);
  fs::last_write_time(data + "/recovery/ledger.db", fs::file_time_type::clock::now());
  const auto touched = preflight(data, false, &repeated);
  ASSERT_EQ(code_of(touched), "OK");
  EXPECT_FALSE(touched.report.repeated);
  EXPECT_TRUE(touched.report.rehearsed);

  // The real opening then settles it the same way. Its second preflight, handed what the first
  // learned on the same files, does not rehearse them again.
  gateway::StartupReport settling;
  ASSERT_EQ(code_of(restart(f, settling)), "OK");
  EXPECT_TRUE(settling.first_preflight.rehearsed);
  EXPECT_TRUE(settling.second_preflight.repeated);
  EXPECT_FALSE(settling.second_preflight.rehearsed);
  EXPECT_EQ(f.ledger_events().back().stage, "restore_aborted");
  EXPECT_TRUE(preflight_folders(parent).empty());
}

// A rehearsal that fails stops the start-up with its code, and still leaves no copy behind.
// A financial write cut short between its announcement and its commit: the ledger ends in a
// "financial_prepared" whose `before` is the database as it stands.
void leave_prepared_payment(BackupFixture& f) {
  auto facts = recovery::collect_financial_facts(f.db());
  ASSERT_TRUE(facts && !facts->empty());
  auto before = recovery::database_digest(f.db());
  ASSERT_TRUE(before);
  const std::string data = f.data_dir();
  f.state.reset();
  auto ledger = recovery::open_ledger(data);
  ASSERT_TRUE(ledger);
  auto chain = recovery::verify_ledger_chain(*ledger);
  ASSERT_TRUE(chain);
  recovery::Event e;
  e.version = 2;
  e.database_id = chain->back().event.database_id;
  e.ledger_id = chain->back().event.ledger_id;
  e.operation = core::new_id();
  e.stage = "financial_prepared";
  e.actor = f.admin_id;
  e.before = *before;
  e.target = std::string(64, 'b');
  e.financial = {facts->front()};
  ASSERT_TRUE(recovery::append_ledger_event(*ledger, e));
}

// The real opening as the start-up does it, on its own connection: its first gate, handed what
// the preflight learned.
std::string open_and_gate(const std::string& data, const recovery::Preflight& preflight) {
  state::AppState st;
  st.data_dir = data;
  auto db = database::open_database(data + "/quillance.db", gateway::domain_checks());
  if (!db) return db.error().code;
  st.db = std::move(*db);
  st.domain_checks = &gateway::domain_checks();
  st.scoped_checks = &gateway::scoped_domain_checks();
  st.ledger = recovery::make_recovery_guard(preflight.rehearsal);
  if (auto s = state::start_change_log(st); !s) return s.error().code;
  return code_of(st.ledger->gate(st));
}

// The real opening takes the digest and the history comparison of the rehearsal that settled the
// same pending event on copies, but only for the very files it copied: a database written after
// the rehearsal is read again and refused as the whole check refuses it.
TEST(StartupPreflight, TheOpeningTakesTheRehearsalsAnswersOnlyForTheFilesItCopied) {
  struct Case {
    const char* why;
    const char* change;  // run on the real database after the rehearsal; empty: none
    const char* code;
    const char* last_stage;
  } cases[] = {
      {"nothing written since the rehearsal: settled as on the copies", "", "OK", "financial_aborted"},
      {"the database written after the rehearsal: neither before nor after the write",
       "UPDATE clients SET name='Autre nom' WHERE rowid=(SELECT max(rowid) FROM clients)", "RECOVERY_AMBIGUOUS",
       "financial_prepared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    BackupFixture f;
    const std::string invoice = f.validated_invoice(f.seed_client());
    ASSERT_EQ(code_of(f.pay(invoice, 100)), "OK");
    const std::string data = f.data_dir();
    leave_prepared_payment(f);
    const auto run = preflight(data);
    ASSERT_EQ(code_of(run), "OK");
    ASSERT_TRUE(run.report.rehearsed);
    if (*c.change != '\0') {
      auto db = core::Connection::open(data + "/quillance.db", SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec(c.change));
    }
    EXPECT_EQ(open_and_gate(data, run), c.code);
    auto ledger = recovery::open_ledger(data);
    ASSERT_TRUE(ledger);
    auto chain = recovery::verify_ledger_chain(*ledger);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->back().event.stage, c.last_stage);
  }
}

TEST(StartupPreflight, AFailingRehearsalAnswersItsCodeAndLeavesNothing) {
  BackupFixture f;
  const std::string data = f.data_dir();
  const std::string path = f.take_backup();
  {
    ScopedRestoreHook hook([](std::string_view point) -> core::Status {
      if (point == "prepare.appended") return core::fail("STORAGE_ERROR");
      return {};
    });
    ASSERT_EQ(code_of(f.restore_from(path)), "STORAGE_ERROR");
  }
  const std::string pending = f.ledger_events().back().checkpoint;
  f.state.reset();
  fs::remove(data + "/" + pending);
  const auto run = preflight(data);
  EXPECT_EQ(code_of(run), "RECOVERY_CHECKPOINT_MISSING");
  EXPECT_TRUE(run.report.rehearsed);
  EXPECT_TRUE(preflight_folders(platform::parent_path(data)).empty());
  EXPECT_TRUE(preflight_folders(data).empty());
}

TEST(StartupPreflight, DataFolderStates) {
  quillance::testing::TempDir t("quillance-preflight");
  auto folder = [&](const std::string& name) {
    fs::create_directory(t.file(name));
    return t.file(name);
  };
  const std::string lock_only = folder("lock-only");
  std::ofstream(lock_only + "/financial-recovery.lock");
  const std::string no_database = folder("no-database");
  std::ofstream(no_database + "/financial-recovery.lock");
  fs::create_directory(no_database + "/recovery");
  const std::string empty_database = folder("empty-database");
  std::ofstream(empty_database + "/quillance.db");
  const std::string database_folder = folder("database-folder");
  fs::create_directory(database_folder + "/quillance.db");
  const std::string checkpoint_folder = folder("checkpoint-folder");
  {
    quillance::testing::DomainFixture app;
    app.state.reset();
    fs::copy(app.dir.file("data"), checkpoint_folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  fs::create_directory(checkpoint_folder + "/before-restore-x.db");
  const std::string never_locked = folder("never-locked");
  {
    quillance::testing::DomainFixture app;
    app.state.reset();
    fs::copy(app.dir.file("data"), never_locked, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  fs::remove(never_locked + "/financial-recovery.lock");

  struct Case {
    const char* why;
    std::string path;
    const char* code;
  } cases[] = {
      {"a folder that does not exist yet: a first start", t.file("absent"), "OK"},
      {"an empty folder", folder("empty"), "OK"},
      {"nothing but the lock file", lock_only, "OK"},
      {"a recovery folder without any database", no_database, "RECOVERY_UNTRUSTED_HISTORY"},
      {"an empty database file: a first start cut short, nothing to rehearse", empty_database, "OK"},
      {"a folder in the database's place", database_folder, "RECOVERY_UNTRUSTED_HISTORY"},
      {"a folder named like a checkpoint", checkpoint_folder, "RECOVERY_UNSAFE_PATH"},
      {"a data folder copied without its lock file", never_locked, "OK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(preflight(c.path)), c.code) << c.why;
    EXPECT_TRUE(preflight_folders(t.path()).empty()) << c.why;
  }
  // The preflight never creates the lock file, nor the folder.
  EXPECT_FALSE(fs::exists(never_locked + "/financial-recovery.lock"));
  EXPECT_FALSE(fs::exists(t.file("empty") + "/financial-recovery.lock"));
  EXPECT_FALSE(fs::exists(t.file("absent")));
}

// The start-up brings a data folder left open to others back to owner-only.
TEST(StartupPreflight, TheOpeningMakesAnExistingDataFolderOwnerOnly) {
  BackupFixture f;
  f.state.reset();
  ASSERT_EQ(::chmod(f.dir.file("data").c_str(), 0755), 0);
  ASSERT_EQ(code_of(f.restart()), "OK");
  struct stat st {};
  ASSERT_EQ(::stat(f.dir.file("data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The data folder's own path, before anything in it is read: only an absolute path without links
// or dot-dot components to a folder (or to nothing yet) passes, and nothing is created.
TEST(StartupPreflight, DataFolderPathCases) {
  quillance::testing::TempDir t("quillance-preflight");
  fs::create_directory(t.file("folder"));
  std::ofstream(t.file("plain")) << "x";
  ASSERT_EQ(::symlink(t.file("folder").c_str(), t.file("link").c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
    const char* code;
  } cases[] = {
      {"missing folder passes with nothing to check", t.file("absent"), "OK"},
      {"existing folder", t.file("folder"), "OK"},
      {"plain file in place of the folder", t.file("plain"), "RECOVERY_UNSAFE_PATH"},
      {"link in place of the folder", t.file("link"), "RECOVERY_UNSAFE_PATH"},
      {"relative path", "relative/data", "RECOVERY_UNSAFE_PATH"},
      {"dot-dot component", t.file("folder") + "/../folder", "RECOVERY_UNSAFE_PATH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(preflight(c.path)), c.code) << c.name;
  }
  // A refused or missing folder is left as it was: nothing is created.
  EXPECT_FALSE(fs::exists(t.file("absent")));
}

TEST(StartupPreflight, TakesTheLockOnlyWhenTheCallerDoesNotHoldIt) {
  quillance::testing::TempDir t("quillance-preflight");
  auto held = platform::acquire_recovery_lock(t.path(), platform::kLockTimeout);
  ASSERT_TRUE(held);
  // Under the caller's own lock the preflight must not wait for it.
  EXPECT_EQ(code_of(preflight(t.path(), true)), "OK");
  // Without it, the lock held elsewhere is waited for and then given up.
  EXPECT_EQ(code_of(preflight(t.path(), false)), "RECOVERY_LOCK_TIMEOUT");
  held->release();
  EXPECT_EQ(code_of(preflight(t.path(), false)), "OK");
}

}  // namespace
}  // namespace quillance::backup::testing
