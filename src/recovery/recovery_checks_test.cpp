#include "recovery/recovery_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/recovery_lock.hpp"
#include "support/temp_dir.hpp"

namespace quillance::recovery {
namespace {

using quillance::testing::TempDir;

std::string code_of(const core::Status& s) { return s ? std::string("OK") : s.error().code; }

TEST(StartupPreflight, DataFolderPathCases) {
  TempDir t("quillance-preflight");
  std::filesystem::create_directory(t.file("folder"));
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
    EXPECT_EQ(code_of(run_startup_preflight(c.path, false)), c.code) << c.name;
  }
  // A refused or missing folder is left as it was: nothing is created.
  EXPECT_FALSE(std::filesystem::exists(t.file("absent")));
}

TEST(StartupPreflight, TakesTheLockOnlyWhenTheCallerDoesNotHoldIt) {
  TempDir t("quillance-preflight");
  auto held = platform::acquire_recovery_lock(t.path(), platform::kLockTimeout);
  ASSERT_TRUE(held);
  // Under the caller's own lock the preflight must not wait for it.
  EXPECT_EQ(code_of(run_startup_preflight(t.path(), true)), "OK");
  // Without it, the lock held elsewhere is waited for and then given up.
  EXPECT_EQ(code_of(run_startup_preflight(t.path(), false)), "RECOVERY_LOCK_TIMEOUT");
  held->release();
  EXPECT_EQ(code_of(run_startup_preflight(t.path(), false)), "OK");
}

}  // namespace
}  // namespace quillance::recovery
