#include "state/verification.hpp"

#include <gtest/gtest.h>

#include "support/domain_fixture.hpp"

namespace quillance::state {
namespace {

using quillance::testing::code_of;
using quillance::testing::DomainFixture;

constexpr const char* kForeignCurrency =
    "UPDATE settings SET value=json_set(value,'$.currency','EUR') WHERE key='commercial'";

TEST(VerifyStateDatabase, AnUnchangedDatabaseIsVerifiedOnce) {
  DomainFixture f;
  ASSERT_TRUE(verify_state_database(*f.state));
  const auto runs = f.state->verification_memo.runs;
  ASSERT_TRUE(verify_state_database(*f.state));
  ASSERT_TRUE(verify_state_database(*f.state));
  EXPECT_EQ(f.state->verification_memo.runs, runs);
}

TEST(VerifyStateDatabase, ItsOwnWritesAndAnotherConnectionsCommitsAreSeen) {
  DomainFixture f;
  ASSERT_TRUE(verify_state_database(*f.state));

  // A write on the state's own connection: the next answer must describe the new content.
  f.seed(kForeignCurrency);
  EXPECT_EQ(code_of(verify_state_database(*f.state)), "INVALID_BACKUP");

  // Another connection repairs the file: its commit moves data_version, not our change count.
  {
    auto other = core::Connection::open(f.dir.file("data") + "/quillance.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE settings SET value=json_set(value,'$.currency','MAD') WHERE key='commercial'"));
  }
  EXPECT_TRUE(verify_state_database(*f.state));
}

TEST(VerifyStateDatabase, TheAnswerOfAnUncommittedWriteIsNotKept) {
  DomainFixture f;
  ASSERT_TRUE(verify_state_database(*f.state));
  {
    auto tx = core::Transaction::begin(f.db());
    ASSERT_TRUE(tx);
    f.seed(kForeignCurrency);
    EXPECT_EQ(code_of(verify_state_database(*f.state)), "INVALID_BACKUP");
    // Dropped without commit: the database is back to the verified content while the change
    // counter stays where the write moved it.
  }
  const auto runs = f.state->verification_memo.runs;
  EXPECT_TRUE(verify_state_database(*f.state));
  EXPECT_EQ(f.state->verification_memo.runs, runs + 1);
}

TEST(VerifyStateDatabase, AStateOpenedWithoutTheChecksIsRefused) {
  DomainFixture f;
  f.state->domain_checks = nullptr;
  EXPECT_EQ(code_of(verify_state_database(*f.state)), "STORAGE_ERROR");
}

}  // namespace
}  // namespace quillance::state
