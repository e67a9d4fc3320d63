/*
 * Tests opening the application state and sending requests through handle_request, on real
 * temporary folders. The opening tests check which paths are accepted, what is created and that
 * the data-folder lock is free afterwards. The request tests use a forked process that holds the
 * same lock, to show that a request waits, gives up and leaves no trace, and then check that
 * failed requests free the lock.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "gateway/gateway.hpp"
#include "gateway/test_fixture.hpp"
#include "platform/recovery_lock.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillance::gateway::testing {
namespace {

using quillance::testing::TempDir;

// A child process that holds the data-folder lock until it is told to let go.
class LockHolder {
 public:
  // Returns once the child has reported on the lock. Both pipes are made before the fork so that
  // the two processes share them: the child writes one byte up, then blocks reading down until
  // release() writes to it.
  explicit LockHolder(const std::string& data_dir) {
    EXPECT_EQ(::pipe(up_), 0);
    EXPECT_EQ(::pipe(down_), 0);
    pid_ = ::fork();
    // The child leaves through _exit, so it never runs the rest of the test or the parent's
    // cleanup.
    if (pid_ == 0) {
      auto lock = platform::acquire_recovery_lock(data_dir, 1000ms);
      char c = lock ? 'L' : 'E';
      (void)!::write(up_[1], &c, 1);
      (void)!::read(down_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has tried for up to a second; 'E' means it did not get the lock.
    EXPECT_EQ(::read(up_[0], &c, 1), 1);
    EXPECT_EQ(c, 'L');
  }
  ~LockHolder() { release(); }
  // Waits for the child to end, so the lock is free on return.
  void release() {
    if (pid_ <= 0) return;
    (void)!::write(down_[1], "g", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes a second call, such as the destructor's after an explicit release, return at once
    // instead of closing the descriptors twice.
    pid_ = -1;
    for (int fd : {up_[0], up_[1], down_[0], down_[1]}) ::close(fd);
  }

 private:
  // Child to parent; index 0 is the read end and 1 the write end, as in down_, which runs the
  // other way.
  int up_[2]{};
  int down_[2]{};
  pid_t pid_ = -1;
};

TEST(AppStateOpen, FreshFolderWithMissingParents) {
  TempDir t;
  const std::string data = t.file("home/.local/share/app");
  auto state = open_app_state(data);
  ASSERT_TRUE(state) << state.error().code;
  EXPECT_EQ((*state)->data_dir, data);
  EXPECT_TRUE((*state)->sessions.empty());
  EXPECT_TRUE((*state)->login_attempts.empty());
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The mask keeps the permission bits only: the folder is open to its owner and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(data + "/quillance.db"));
  EXPECT_TRUE(fs::is_regular_file(data + "/financial-recovery.lock"));
  // The lock was released at the end of opening.
  EXPECT_TRUE(platform::acquire_recovery_lock(data, 0ms));

  auto info = handle_request(**state, std::nullopt, "app.info", nullptr);
  ASSERT_TRUE(info) << info.error().code;
  EXPECT_EQ((*info)["initialized"], false);

  // A second start on the same folder finds the database created by the first.
  state->reset();
  auto again = open_app_state(data);
  ASSERT_TRUE(again) << again.error().code;
}

TEST(AppStateOpen, LinksAreRefusedFromTheDataFolderDown) {
  TempDir t;
  fs::create_directories(t.file("real"));
  fs::create_directory_symlink(t.file("real"), t.file("data-link"));
  EXPECT_EQ(code_of(open_app_state(t.file("data-link"))), "RECOVERY_UNSAFE_PATH");
  // Still empty, so nothing was created through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(t.file("real")));

  fs::create_directories(t.file("data"));
  std::ofstream(t.file("elsewhere.db")).put('x');
  fs::create_symlink(t.file("elsewhere.db"), t.file("data/quillance.db"));
  EXPECT_EQ(code_of(open_app_state(t.file("data"))), "RECOVERY_UNSAFE_PATH");
  // The target keeps its single byte: no database was written through the link.
  EXPECT_EQ(fs::file_size(t.file("elsewhere.db")), 1u);
  // Nothing stays locked after the failure.
  EXPECT_TRUE(platform::acquire_recovery_lock(t.file("data"), 0ms));

  EXPECT_EQ(code_of(open_app_state("relative/data")), "RECOVERY_UNSAFE_PATH");
  EXPECT_EQ(code_of(open_app_state(t.file("real/../data"))), "RECOVERY_UNSAFE_PATH");

  // A plain file where the data folder should be is refused, and stays a plain file.
  std::ofstream(t.file("not-a-folder")).put('x');
  EXPECT_EQ(code_of(open_app_state(t.file("not-a-folder"))), "RECOVERY_UNSAFE_PATH");
  EXPECT_TRUE(fs::is_regular_file(t.file("not-a-folder")));
}

TEST(AppStateOpen, LinksAboveTheDataFolderAreResolvedOnce) {
  TempDir t;
  fs::create_directories(t.file("real-home"));
  fs::create_directory_symlink(t.file("real-home"), t.file("home"));
  auto state = open_app_state(t.file("home/app"));
  ASSERT_TRUE(state) << state.error().code;
  // The state keeps the resolved path, not the one through the link "home".
  EXPECT_EQ((*state)->data_dir, t.file("real-home/app"));
  EXPECT_TRUE(handle_request(**state, std::nullopt, "app.info", nullptr));
}

TEST(RequestEntry, LockHeldByAnotherProcessTimesOutAndChangesNothing) {
  TempDir t;
  const std::string data = t.file("data");
  auto state = open_app_state(data);
  ASSERT_TRUE(state) << state.error().code;
  ASSERT_TRUE(handle_request(**state, std::nullopt, "auth.setup",
                             {{"username", "admin"}, {"name", "Admin"}, {"password", "correct horse battery"}}));
  // Reads through the state's own connection, without handle_request, so it also works while the
  // other process holds the lock.
  const auto audits_before = [&] {
    auto st = (*state)->db.prepare("SELECT count(*) FROM audit_logs");
    (void)st->step();
    return st->column_int64(0);
  };
  const auto before = audits_before();

  // Created only after set-up, which needs the lock itself.
  LockHolder holder(data);
  const auto start = std::chrono::steady_clock::now();
  auto r = handle_request(**state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", "wrong password"}});
  EXPECT_EQ(code_of(r), "RECOVERY_LOCK_TIMEOUT");
  // At least kRequestLockTimeout has passed, so the request waited its full time before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  // The lock is taken before the operation is routed, so the wrong password never reached the
  // sign-in handler and was not counted.
  EXPECT_TRUE((*state)->login_attempts.empty());
  EXPECT_EQ(audits_before(), before);

  holder.release();
  // The same request now reaches the handler, which shows that the lock alone had stopped it.
  EXPECT_EQ(code_of(handle_request(**state, std::nullopt, "auth.login",
                                   {{"username", "admin"}, {"password", "wrong password"}})),
            "INVALID_CREDENTIALS");
  EXPECT_EQ((*state)->login_attempts.size(), 1u);
}

TEST(RequestEntry, FailedOperationsReleaseTheLockAndDeepArgumentsAreRefused) {
  TempDir t;
  auto state = open_app_state(t.file("data"));
  ASSERT_TRUE(state) << state.error().code;
  EXPECT_EQ(code_of(handle_request(**state, std::nullopt, "no.such.operation", nullptr)), "UNKNOWN_OPERATION");
  EXPECT_EQ(code_of(handle_request(**state, std::nullopt, "auth.me", nullptr)), "UNAUTHORIZED");
  EXPECT_TRUE(platform::acquire_recovery_lock(t.file("data"), 0ms));

  // Wraps the number 1 in the given count of arrays: nested(2) is [[1]], and nested(0) is a plain
  // 1 of depth 0.
  auto nested = [](int depth) {
    json v = 1;
    for (int i = 0; i < depth; ++i) v = json::array({std::move(v)});
    return v;
  };
  // Both sides of the limit of 64: the 65th array is refused, while 64 arrays around a number
  // still pass.
  EXPECT_EQ(code_of(handle_request(**state, std::nullopt, "app.info", nested(65))), "INVALID_INPUT");
  EXPECT_EQ(code_of(handle_request(**state, std::nullopt, "app.info", nested(64))), "OK");
}

}  // namespace
}  // namespace quillance::gateway::testing
