#include "state/epoch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "backup/test_backup_fixture.hpp"
#include "masterdata/company_snapshot.hpp"
#include "masterdata/masterdata.hpp"
#include "reports/remembered.hpp"
#include "state/data_files.hpp"
#include "state/verification.hpp"

namespace quillance::state {
namespace {

using backup::testing::BackupFixture;

// A business with a logo, a paid invoice and a backup of it, whose state remembers an answer in
// each of its memos: the gate's database side and the digest, the reports' figures, the whole
// verification, and the company snapshot as documents take it and hand it out.
struct Remembering : BackupFixture {
  std::string backup;
  std::string db_path = state->data_dir + "/quillance.db";
  std::string stored_company;

  Remembering() {
    const json company = {{"name", "Atlas"}, {"logo", "data:image/png;base64,iVBORw0KGgo="}};
    auto saved = call("company.save", {{"record", company}}, admin);
    EXPECT_TRUE(saved) << testing::code_of(saved);
    const std::string invoice = validated_invoice(seed_client());
    auto stored = core::scalar<std::string>(db(), "SELECT company_snapshot FROM commercial_documents WHERE id=?1",
                                            {invoice});
    EXPECT_TRUE(stored && stored->find("sha256:") != std::string::npos);
    if (stored) stored_company = *stored;
    auto paid = pay(invoice, 40000);
    EXPECT_TRUE(paid) << testing::code_of(paid);
    // Of the same history: a restore never takes a financial fact away.
    backup = take_backup();
    warm();
  }
  void warm() {
    EXPECT_TRUE(masterdata::take_company_snapshot(state->db));
    EXPECT_TRUE(masterdata::resolve_company_snapshot(state->db, stored_company));
    auto figures = reports::RememberedWhole(*state).dashboard("2027-01-15");
    EXPECT_TRUE(figures) << testing::code_of(figures);
    EXPECT_TRUE(verify_state_database(*state));
  }
};

// After each event that changes what the state's connection reads behind the memos' back, the
// one forget has dropped every answer taken before it, and each memo answers afresh. The memos
// are first shown to hold an answer, so a memo left out of the forget fails here by name.
TEST(Epoch, NoRememberedAnswerSurvivesAnEventThatForgets) {
  struct Case {
    const char* event;
    std::function<void(Remembering&)> happen;
  };
  const Case cases[] = {
      // Another file's pages copied under the connection, as a user's restore does.
      {"restore",
       [](Remembering& f) {
         auto r = f.restore_from(f.backup);
         ASSERT_TRUE(r) << testing::code_of(r);
       }},
      // Another connection to the same file put under the state: a pointer to it may even be the
      // old one's, so only the forget tells the memos.
      {"reconnect",
       [](Remembering& f) {
         auto other = core::Connection::open(f.db_path, SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->exec("PRAGMA foreign_keys=ON"));
         ASSERT_TRUE(reconnect(*f.state, std::move(*other)));
       }},
      // Another process commits to the file; the next request sees it before its gate.
      {"foreign commit",
       [](Remembering& f) {
         {
           auto other = core::Connection::open(f.db_path, SQLITE_OPEN_READWRITE);
           ASSERT_TRUE(other);
           ASSERT_TRUE(other->exec("UPDATE clients SET name='Atlas Nord'"));
         }
         auto r = f.call("company.get", json::object(), f.admin);
         ASSERT_TRUE(r) << testing::code_of(r);
       }},
      // The database's name made to lead to a copy of its bytes; the next look at the files sees it.
      {"replaced file",
       [](Remembering& f) {
         ASSERT_TRUE(f.db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
         std::filesystem::copy_file(f.db_path, f.db_path + ".copy");
         ASSERT_EQ(::rename((f.db_path + ".copy").c_str(), f.db_path.c_str()), 0);
         EXPECT_EQ(testing::code_of(check_data_files(*f.state)), "RECOVERY_UNSAFE_PATH");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    Remembering f;
    AppState& s = *f.state;
    const std::uint64_t before = s.epoch.generation();
    ASSERT_EQ(remembered_before(s, before + 1),
              (std::vector<std::string>{"verification", "ledger", "reports"}));
    const std::vector<std::string> company{"settings", "snapshot", "resolved"};
    ASSERT_EQ(masterdata::company_answers_kept(s.db), company);
    const auto verifications = s.verification_memo.runs;
    const auto figures = reports::remembered_runs(s);

    c.happen(f);
    if (::testing::Test::HasFatalFailure()) return;
    const std::uint64_t after = s.epoch.generation();
    EXPECT_GT(after, before);
    EXPECT_EQ(remembered_before(s, after), std::vector<std::string>{});
    EXPECT_EQ(masterdata::company_answers_kept(s.db), std::vector<std::string>{});

    // Asked again, each memo computes its answer anew rather than handing out the old one.
    f.warm();
    EXPECT_GT(s.verification_memo.runs, verifications);
    EXPECT_GT(reports::remembered_runs(s).invoices_whole, figures.invoices_whole);
    EXPECT_EQ(masterdata::company_answers_kept(s.db), company);
  }
}

}  // namespace
}  // namespace quillance::state
