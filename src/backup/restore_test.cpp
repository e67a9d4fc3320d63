// "backup.restore" end to end: the round trip, the swap failing at each of its steps, the
// refusal of history that does not match, a backup taken to a new installation, and the process
// killed in the middle of a restore.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <thread>

#include "backup/test_backup_fixture.hpp"
#include "platform/file_ops.hpp"

namespace quillance::backup::testing {
namespace {

std::string last_stage(BackupFixture& f) {
  auto events = f.ledger_events();
  return events.empty() ? std::string() : events.back().stage;
}

TEST(BackupRestore, RoundTripRestoresTheDataEndsEverySessionAndRecordsTheRestore) {
  BackupFixture f;
  f.add_clients(5);
  const std::string path = f.take_backup();
  const json at_backup = content_of_file(path);
  f.add_clients(2);  // written after the backup: the restore takes them away again
  f.sign_in_with({"settings.manage"});
  const json before_restore = content_of(f.db());

  auto r = f.restore_from(path);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ(*r, (json{{"ok", true}, {"relogin", true}}));
  EXPECT_TRUE(f.state->sessions.empty());
  EXPECT_EQ(content_of(f.db()), at_backup);
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='BACKUP_RESTORED' AND actor_id=?1", {f.admin_id}), 1);

  // The checkpoint holds the data as it was just before, owner-only; the staging copy is gone.
  EXPECT_TRUE(f.data_files("restore-stage-").empty());
  const auto checkpoints = f.data_files("before-restore-");
  ASSERT_EQ(checkpoints.size(), 1u);
  const std::string checkpoint = f.data_dir() + "/" + checkpoints[0];
  struct stat st {};
  ASSERT_EQ(::stat(checkpoint.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(content_of_file(checkpoint), before_restore);
  EXPECT_TRUE(f.data_files(checkpoints[0] + "-").empty());

  // The ledger announced the swap and closed it, under one operation, naming the checkpoint.
  auto events = f.ledger_events();
  ASSERT_GE(events.size(), 2u);
  const auto& prepared = events[events.size() - 2];
  const auto& completed = events.back();
  EXPECT_EQ(prepared.stage, "restore_prepared");
  EXPECT_EQ(completed.stage, "restore_completed");
  EXPECT_EQ(prepared.operation, completed.operation);
  EXPECT_EQ(prepared.checkpoint, checkpoints[0]);
  EXPECT_EQ(prepared.actor, f.admin_id);

  // The user signs in again and works on; the program starts again on the restored data.
  f.admin = f.sign_in(f.admin_id);
  EXPECT_EQ(code_of(f.backup_to(f.outside.file("after.db"))), "OK");
  ASSERT_EQ(code_of(f.restart()), "OK");
  EXPECT_EQ(content_of(f.db())["clients"], at_backup["clients"]);
}

// The checkpoint's pages are written while the live digest that the announcement names is taken.
// A commit by another connection meanwhile must still leave a checkpoint holding the live data as
// it stood when the swap was announced: its digest is the announcement's "before", which the next
// start compares it with when a swap is cut short.
TEST(BackupRestore, ACommitDuringTheCheckpointCopyLeavesTheCheckpointTheAnnouncementNames) {
  BackupFixture f;
  f.add_clients(300, 2000);  // several hundred pages: the copy takes several steps
  const std::string path = f.take_backup();
  int seen = 0;
  {
    ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
      if (point != "checkpoint.copy" || ++seen != 2) return {};
      if (!f.rename_clients_elsewhere("Renamed during the checkpoint", 3)) return core::fail("TEST_SETUP");
      return {};
    });
    auto r = f.restore_from(path);
    ASSERT_TRUE(r) << code_of(r);
  }
  const auto checkpoints = f.data_files("before-restore-");
  ASSERT_EQ(checkpoints.size(), 1u);
  const std::string checkpoint_path = f.data_dir() + "/" + checkpoints[0];
  EXPECT_EQ(BackupFixture::clients_named_in(checkpoint_path, "Renamed during the checkpoint"), 3)
      << "the checkpoint holds the commit made during its copy";
  auto checkpoint = core::Connection::open(checkpoint_path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(checkpoint);
  auto digest = recovery::database_digest(*checkpoint);
  ASSERT_TRUE(digest);
  const auto events = f.ledger_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].stage, "restore_prepared");
  EXPECT_EQ(events[events.size() - 2].before, *digest);
}

// A failure at any step of the swap, or before it, leaves the live data as it was; the ledger's
// announcement, when there was one, is closed as aborted by the next request.
TEST(BackupRestore, AFailureAtEachStepIsRolledBackWithNothingLost) {
  struct Case {
    const char* why;
    const char* point;
    int nth;
    int checkpoints;    // files "before-restore-" left
    bool announced;     // a "restore_prepared" was appended
    std::vector<platform::FileFault> faults = {};
  } cases[] = {
      {"the staging copy fails", "staging.copy", 2, 0, false},
      // Each copy's flush runs beside the checks after it: the first is the staged copy's, the
      // second the checkpoint's, which the announcement must not name unflushed.
      {"the staged copy cannot be brought to the disk", "", 0, 0, false,
       {platform::fail_call(platform::FileOp::Fsync, 1, EIO)}},
      {"the checkpoint copy fails", "checkpoint.copy", 2, 1, false},
      {"the checkpoint cannot be brought to the disk", "", 0, 1, false,
       {platform::fail_call(platform::FileOp::Fsync, 2, EIO)}},
      {"the staged binding cannot be written after the announcement", "prepare.appended", 1, 1, true},
      {"the first step of the copy into the live database", "swap.copy", 1, 1, true},
      {"a later step of the copy into the live database", "swap.copy", 3, 1, true},
      {"the verification after the copy", "swap.verify", 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    BackupFixture f;
    f.add_clients(300, 2000);  // several hundred pages: each copy takes several steps
    const std::string path = f.take_backup();
    f.add_clients(3);
    const json before = content_of(f.db());
    auto digest_before = recovery::database_digest(f.db());
    ASSERT_TRUE(digest_before);
    const auto sessions = f.state->sessions.size();
    const auto events_before = f.ledger_events().size();

    int seen = 0;
    {
      ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
        if (point == c.point && ++seen == c.nth) return core::fail("STORAGE_ERROR");
        return {};
      });
      platform::ScopedFileFaults faults(c.faults);
      EXPECT_EQ(code_of(f.restore_from(path)), "STORAGE_ERROR");
      EXPECT_TRUE(faults.all_fired());
    }
    EXPECT_EQ(seen, c.nth);
    EXPECT_EQ(content_of(f.db()), before);
    EXPECT_EQ(*recovery::database_digest(f.db()), *digest_before);
    EXPECT_EQ(f.state->sessions.size(), sessions);
    EXPECT_TRUE(f.data_files("restore-stage-").empty());
    EXPECT_EQ(f.data_files("before-restore-").size(), static_cast<std::size_t>(c.checkpoints));
    EXPECT_EQ(f.ledger_events().size(), events_before + (c.announced ? 1 : 0));

    // The next request's gate settles what was announced, and work goes on.
    EXPECT_EQ(code_of(f.backup_to(f.outside.file("next.db"))), "OK");
    if (c.announced) {
      EXPECT_EQ(last_stage(f), "restore_aborted");
    }
    EXPECT_EQ(code_of(f.restart()), "OK");
    EXPECT_EQ(content_of(f.db())["clients"], before["clients"]);
  }
}

// Once the ledger recorded the restore as completed, the restored data is kept even when a
// later step fails: going back would contradict the ledger.
TEST(BackupRestore, AFailureAfterTheCompletionKeepsTheRestoredData) {
  BackupFixture f;
  f.add_clients(2);
  const std::string path = f.take_backup();
  const json at_backup = content_of_file(path);
  f.add_clients(2);
  {
    ScopedRestoreHook hook([](std::string_view point) -> core::Status {
      if (point == "swap.gate") return core::fail("STORAGE_ERROR");
      return {};
    });
    EXPECT_EQ(code_of(f.restore_from(path)), "STORAGE_ERROR");
  }
  EXPECT_EQ(last_stage(f), "restore_completed");
  EXPECT_EQ(content_of(f.db()), at_backup);
  EXPECT_TRUE(f.state->sessions.empty());
  EXPECT_EQ(code_of(f.restart()), "OK");
}

TEST(BackupRestore, AnOlderBackupAfterMoreFinancialHistoryIsRefused) {
  BackupFixture f;
  const std::string invoice = f.validated_invoice(f.seed_client());
  ASSERT_EQ(code_of(f.pay(invoice, 30000)), "OK");
  const std::string path = f.take_backup();
  ASSERT_EQ(code_of(f.pay(invoice, 20000)), "OK");
  const json before = content_of(f.db());
  EXPECT_EQ(code_of(f.restore_from(path)), "RESTORE_FINANCIAL_HISTORY_CONFLICT");
  EXPECT_EQ(content_of(f.db()), before);
  EXPECT_TRUE(f.data_files("before-restore-").empty());
  EXPECT_TRUE(f.data_files("restore-stage-").empty());
  // A staged copy that cannot be brought to the disk answers so before the refusal its checks
  // find beside the flush, as when the copy waited for the disk before any check.
  {
    platform::ScopedFileFaults faults({platform::fail_call(platform::FileOp::Fsync, 1, EIO)});
    EXPECT_EQ(code_of(f.restore_from(path)), "STORAGE_ERROR");
    EXPECT_TRUE(faults.all_fired());
  }
  EXPECT_EQ(content_of(f.db()), before);
  EXPECT_TRUE(f.data_files("restore-stage-").empty());
  // The same history restores.
  const std::string now = f.take_backup("now.db");
  EXPECT_EQ(code_of(f.restore_from(now)), "OK");
}

// A business moves to a new computer (or a new disk): its backup is restored into a fresh
// installation, whose ledger adopts the history; work and restarts go on. An installation with
// history of its own refuses another one's backup.
TEST(BackupRestore, AnotherInstallationsBackupIntoAFreshOneAndNotIntoOneWithHistory) {
  BackupFixture old_computer;
  const std::string invoice = old_computer.validated_invoice(old_computer.seed_client());
  ASSERT_EQ(code_of(old_computer.pay(invoice, 40000)), "OK");
  const std::string path = old_computer.take_backup();
  const json history = content_of_file(path);

  BackupFixture busy;
  busy.validated_invoice(busy.seed_client());
  EXPECT_EQ(code_of(busy.restore_from(path)), "RECOVERY_UNTRUSTED_HISTORY");

  BackupFixture fresh;
  auto r = fresh.restore_from(path);
  ASSERT_TRUE(r) << code_of(r);
  EXPECT_EQ(content_of(fresh.db()), history);
  auto events = fresh.ledger_events();
  std::size_t adopted = 0;
  for (const auto& e : events) adopted += e.stage == "financial_completed" ? 1 : 0;
  EXPECT_EQ(adopted, 2u);  // the invoice and its payment

  // The old computer's administrator signs in on the new one and records a payment.
  fresh.admin_id = old_computer.admin_id;
  fresh.admin = fresh.sign_in(fresh.admin_id);
  EXPECT_EQ(code_of(fresh.pay(invoice, 10000)), "OK");
  ASSERT_EQ(code_of(fresh.restart()), "OK");
  fresh.admin = fresh.sign_in(fresh.admin_id);
  EXPECT_EQ(code_of(fresh.pay(invoice, 10000)), "OK");
  // The installation has history now: another installation's backup is refused.
  BackupFixture third;
  const std::string other = third.take_backup("third.db");
  EXPECT_EQ(code_of(fresh.restore_from(other)), "RECOVERY_UNTRUSTED_HISTORY");
}

// The process killed at a random point of a restore: the next start finds either the old or the
// restored data, and its gate passes.
TEST(BackupRestore, KilledAtRandomPointsLeavesOldOrNewDataAndAPassingGate) {
  // How many seam points a whole restore passes.
  int points = 0;
  {
    BackupFixture probe;
    probe.add_clients(300, 2000);
    const std::string path = probe.take_backup();
    probe.add_clients(3);
    ScopedRestoreHook hook([&](std::string_view) -> core::Status {
      ++points;
      return {};
    });
    ASSERT_EQ(code_of(probe.restore_from(path)), "OK");
  }
  ASSERT_GT(points, 10);

  std::mt19937 random(20270115);
  std::uniform_int_distribution<int> pick(1, points + 1);  // points + 1: after the last point
  // The sanitizer build runs every step several times slower; it kills fewer times.
#ifdef QUILLANCE_FEWER_KILLS
  constexpr int kRounds = 10;
#else
  constexpr int kRounds = 30;
#endif
  for (int round = 0; round < kRounds; ++round) {
    const int kill_at = pick(random);
    SCOPED_TRACE("killed at point " + std::to_string(kill_at));
    BackupFixture f;
    f.add_clients(300, 2000);
    const std::string path = f.take_backup();
    const json restored = content_of_file(path)["clients"];
    f.add_clients(3);
    const json old = content_of(f.db())["clients"];
    const std::string admin_id = f.admin_id;
    f.state.reset();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child is the program: it opens the data folder, and dies at the chosen point.
      auto opened = gateway::open_app_state(f.dir.file("data"));
      if (!opened) ::_exit(2);
      f.state = std::move(*opened);
      const std::string token = f.sign_in(admin_id);
      int seen = 0;
      ScopedRestoreHook hook([&](std::string_view) -> core::Status {
        if (++seen == kill_at) ::_exit(0);
        return {};
      });
      (void)f.restore_from(path, token);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto opened = gateway::open_app_state(f.dir.file("data"));
    ASSERT_TRUE(opened) << "start-up: " << (opened ? std::string() : opened.error().code);
    f.state = std::move(*opened);
    const json clients = content_of(f.db())["clients"];
    EXPECT_TRUE(clients == old || clients == restored);
    f.admin = f.sign_in(admin_id);
    EXPECT_EQ(code_of(f.backup_to(f.outside.file("after.db"))), "OK");
    // At most the staging copy of the killed run is left (no later restore leaves one).
    std::size_t staged = 0;
    for (const auto& n : f.data_files("restore-stage-")) staged += n.ends_with(".db") ? 1 : 0;
    EXPECT_LE(staged, 1u);
  }
}

// The window is told which step runs: the sink of the thread that runs the operation hears the
// steps in order, a failing restore stops announcing where it stops, a sink that throws changes
// no answer, and another thread's operations are not reported to it.
TEST(BackupProgress, StepsAreAnnouncedInOrderToTheRunningThreadOnly) {
  BackupFixture f;
  f.seed_client();
  std::vector<std::string> heard;
  {
    ScopedProgress progress([&](std::string_view phase) { heard.emplace_back(phase); });
    const std::string path = f.take_backup();
    EXPECT_EQ(heard, (std::vector<std::string>{"copy", "validation"}));

    heard.clear();
    ASSERT_EQ(code_of(f.restore_from(path)), "OK");
    EXPECT_EQ(heard, (std::vector<std::string>{"validation", "copy", "validation", "checkpoint", "swap"}));
  }

  struct Case {
    const char* why;
    bool throwing_sink;
    std::vector<std::string> expected;
  } cases[] = {
      {"a refused history stops after the staged copy's checks", false, {"validation", "copy", "validation"}},
      {"a sink that fails does not change the answer", true, {"validation", "copy", "validation"}},
  };
  for (const auto& c : cases) {
    BackupFixture g;
    const std::string invoice = g.validated_invoice(g.seed_client());
    const std::string older = g.take_backup();
    ASSERT_EQ(code_of(g.pay(invoice, 10000)), "OK");
    heard.clear();
    ScopedProgress progress([&](std::string_view phase) {
      heard.emplace_back(phase);
      if (c.throwing_sink) throw std::runtime_error("window gone");
    });
    EXPECT_EQ(code_of(g.restore_from(older)), "RESTORE_FINANCIAL_HISTORY_CONFLICT") << c.why;
    EXPECT_EQ(heard, c.expected) << c.why;
  }

  // Installed on this thread only: a backup run by another thread announces nothing here.
  BackupFixture other;
  heard.clear();
  ScopedProgress progress([&](std::string_view phase) { heard.emplace_back(phase); });
  std::string code;
  std::thread([&] { code = code_of(other.backup_to(other.outside.file("other.db"))); }).join();
  EXPECT_EQ(code, "OK");
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace quillance::backup::testing
