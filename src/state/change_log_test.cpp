#include "state/change_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "state/scoped_verification.hpp"
#include "state/verification.hpp"
#include "support/domain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quillance::state {
namespace {

using quillance::testing::code_of;
using quillance::testing::DomainFixture;

constexpr const char* kWhole = ChangeLog::kWholeVerification;

// A check that always passes, whose two forms count their runs: what matters here is which form
// the entry point chooses, not what it finds.
int whole_runs = 0;
int scoped_runs = 0;
core::Status counting_whole(core::Connection&) {
  ++whole_runs;
  return {};
}
core::Status counting_scoped(core::Connection&, const database::ChangeScope&) {
  ++scoped_runs;
  return {};
}
constexpr CheckForms kCounting{"counting", &counting_whole, &counting_scoped};

// Which form the next check took.
std::string next_form(AppState& state) {
  const int whole = whole_runs, scoped = scoped_runs;
  EXPECT_TRUE(run_check(state, kCounting));
  if (whole_runs != whole) return "whole";
  if (scoped_runs != scoped) return "scoped";
  return "none";
}

constexpr const char* kTouchSettings =
    "UPDATE settings SET value=json_set(value,'$.document_language','ar') WHERE key='commercial'";

TEST(ChangeLog, KeepsTheRowsAndKeysOfItsConnectionsWrites) {
  DomainFixture f;
  f.seed("INSERT INTO clients(id,code,type,name) VALUES('c1','C001','company','Atlas')");
  f.seed("UPDATE clients SET code='C002' WHERE id='c1'");
  ASSERT_TRUE(f.state->change_log);
  auto scope = f.state->change_log->scope_since(kWhole);
  ASSERT_TRUE(scope);
  const auto* codes = scope->texts("clients", "code");
  ASSERT_NE(codes, nullptr);
  // The value a row held before the update is kept with the one after it: the row left one
  // entity for another.
  EXPECT_EQ(*codes, (std::set<std::string>{"C001", "C002"}));
  ASSERT_NE(scope->texts("clients", "id"), nullptr);
  EXPECT_EQ(scope->rowids("clients")->size(), 1u);
  EXPECT_FALSE(scope->touches("catalog_items"));
}

TEST(ChangeLog, ARolledBackTransactionLeavesNothingBehind) {
  DomainFixture f;
  ChangeLog& log = *f.state->change_log;
  const auto before = log.size();
  {
    auto tx = core::Transaction::begin(f.db());
    ASSERT_TRUE(tx);
    f.seed("INSERT INTO clients(id,code,type,name) VALUES('c1','C001','company','Atlas')");
    EXPECT_GT(log.size(), before);
    // A pass inside the transaction describes rows the rollback takes away again.
    log.passed("inside");
  }
  EXPECT_EQ(log.size(), before);
  // The pass is gone with the rows: its scope is the one since the whole verification again.
  f.seed(kTouchSettings);
  auto scope = log.scope_since("inside");
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->touches("settings"));
  EXPECT_FALSE(scope->touches("clients"));

  // Committed, the same pass stands.
  {
    auto tx = core::Transaction::begin(f.db());
    ASSERT_TRUE(tx);
    f.seed("INSERT INTO clients(id,code,type,name) VALUES('c2','C002','company','Rif')");
    log.passed("inside");
    ASSERT_TRUE(tx->commit());
  }
  auto after = log.scope_since("inside");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->touches("clients"));
  EXPECT_FALSE(after->touches("settings"));
}

TEST(ChangeLog, ChecksRunScopedOnlyWhileTheLogCanTellEverythingThatChanged) {
  DomainFixture f;
  // Opened and verified: the log starts trusted, with the whole verification passed.
  EXPECT_EQ(next_form(*f.state), "scoped");
  f.seed(kTouchSettings);
  EXPECT_EQ(next_form(*f.state), "scoped");

  // Another connection commits: data_version moves, the next check is whole, and its pass makes
  // the log trusted again.
  {
    auto other = core::Connection::open(f.dir.file("data") + "/quillance.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE settings SET value=json_set(value,'$.document_language','fr') WHERE key='commercial'"));
  }
  EXPECT_EQ(next_form(*f.state), "whole");
  EXPECT_EQ(next_form(*f.state), "scoped");

  // A schema change (as a migration makes): the log cannot know what it did to the rows.
  ASSERT_TRUE(f.db().exec("CREATE INDEX scratch_index ON clients(name)"));
  EXPECT_EQ(next_form(*f.state), "whole");
  EXPECT_EQ(next_form(*f.state), "scoped");

  // A commit without foreign-key enforcement: the foreign-key check cannot be left out for it.
  ASSERT_TRUE(f.db().exec("PRAGMA foreign_keys=OFF"));
  f.seed(kTouchSettings);
  ASSERT_TRUE(f.db().exec("PRAGMA foreign_keys=ON"));
  EXPECT_EQ(next_form(*f.state), "whole");
  EXPECT_EQ(next_form(*f.state), "scoped");
}

TEST(ChangeLog, AReopenedConnectionStartsWithAWholeCheck) {
  DomainFixture f;
  EXPECT_EQ(next_form(*f.state), "scoped");
  const std::string path = f.dir.file("data") + "/quillance.db";
  auto other = core::Connection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other);
  f.state->db = std::move(*other);
  f.state->verification_memo = {};
  EXPECT_EQ(next_form(*f.state), "whole");
  EXPECT_EQ(next_form(*f.state), "scoped");
}

TEST(ChangeLog, TheWholeVerificationsPassCountsForEveryCheck) {
  DomainFixture f;
  f.seed(kTouchSettings);
  ASSERT_TRUE(verify_state_database_scoped(*f.state));
  // The verification read the change above; the counting check's scope starts after it.
  auto scope = f.state->change_log->scope_since("counting");
  ASSERT_TRUE(scope);
  EXPECT_FALSE(scope->touches("settings"));
}

// Writes the update hook alone would not report.
TEST(ChangeLog, WritesThatEscapeTheUpdateHookAreSeenOrAbsent) {
  quillance::testing::TempDir dir{"quillance-change-log"};
  auto db = core::Connection::open(dir.file("plain.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA foreign_keys=ON;CREATE TABLE t(a INTEGER);INSERT INTO t VALUES(1),(2),(3);"));
  ChangeLog log;
  ASSERT_TRUE(log.attach(*db));
  log.passed("x");
  // An unqualified DELETE on a table without triggers or foreign keys would be done by SQLite's
  // truncate shortcut, which reports no row; with the pre-update hook present it is not taken.
  ASSERT_TRUE(db->exec("DELETE FROM t"));
  auto scope = log.scope_since("x");
  ASSERT_TRUE(scope);
  ASSERT_TRUE(scope->touches("t"));
  EXPECT_EQ(scope->rowids("t")->size(), 3u);

  // The application's schema has no table WITHOUT ROWID, whose changes a rowid cannot name.
  DomainFixture f;
  EXPECT_EQ(f.count("SELECT count(*) FROM sqlite_schema WHERE type='table' AND upper(sql) LIKE '%WITHOUT ROWID%'"),
            0);
  EXPECT_GT(f.count("SELECT count(*) FROM sqlite_schema WHERE type='table'"), 10);
}

TEST(ChangeLog, TooManyChangesMakeTheNextCheckWhole) {
  DomainFixture f;
  EXPECT_EQ(next_form(*f.state), "scoped");
  // Each update logs the row before and after; enough of them exceed the bound.
  f.state->change_log->max_events = 10;
  for (int i = 0; i < 6; ++i) f.seed(kTouchSettings);
  EXPECT_EQ(next_form(*f.state), "whole");
  EXPECT_EQ(next_form(*f.state), "scoped");
}

// The whole form may read on connections beside the state's only while those would see what the
// state's connection sees: no row written by its open transaction, whether or not the log still
// knows what changed.
int beside_runs = 0;
core::Status counting_beside(core::Connection&) {
  ++beside_runs;
  return {};
}
constexpr CheckForms kBesideToo{"beside", &counting_whole, &counting_scoped, &counting_beside};

TEST(ChangeLog, TheWholeFormReadsBesideOnlyWhileTheOpenTransactionHasWrittenNothing) {
  DomainFixture f;
  ChangeLog& log = *f.state->change_log;
  const auto whole_form = [&] {
    const int whole = whole_runs, beside = beside_runs;
    log.forget("beside");
    log.forget(kWhole);
    EXPECT_TRUE(run_check(*f.state, kBesideToo));
    if (beside_runs != beside) return std::string("beside");
    if (whole_runs != whole) return std::string("whole");
    return std::string("scoped");
  };
  EXPECT_TRUE(log.open_transaction_unwritten());
  EXPECT_EQ(whole_form(), "beside");
  {
    auto tx = core::Transaction::begin(f.db(), core::Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    EXPECT_EQ(whole_form(), "beside");
    f.seed(kTouchSettings);
    EXPECT_EQ(whole_form(), "whole");
    // A savepoint rolled back leaves the rows as they were, but the transaction still counts as
    // written: the answer errs towards the caller's own connection.
    ASSERT_TRUE(f.db().exec("SAVEPOINT s; INSERT INTO clients(id,code,type,name) VALUES('c9','C009','company','Sous'); "
                            "ROLLBACK TO s; RELEASE s"));
    EXPECT_EQ(whole_form(), "whole");
  }
  EXPECT_TRUE(log.open_transaction_unwritten());
  EXPECT_EQ(whole_form(), "beside");
  // Where the log lost track (too many changes) it still knows whether the transaction wrote.
  log.max_events = 2;
  {
    auto tx = core::Transaction::begin(f.db(), core::Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 3; ++i) f.seed(kTouchSettings);
    EXPECT_EQ(whole_form(), "whole");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(whole_form(), "beside");
}

TEST(ChangeLog, NoRememberedAnswerSurvivesARollback) {
  DomainFixture f;
  ASSERT_TRUE(verify_state_database_scoped(*f.state));
  {
    auto tx = core::Transaction::begin(f.db());
    ASSERT_TRUE(tx);
    f.seed("UPDATE settings SET value=json_set(value,'$.currency','EUR') WHERE key='commercial'");
    EXPECT_EQ(code_of(verify_state_database_scoped(*f.state)), "INVALID_BACKUP");
  }
  EXPECT_TRUE(verify_state_database_scoped(*f.state));
  EXPECT_TRUE(verify_state_database(*f.state));
}

}  // namespace
}  // namespace quillance::state
