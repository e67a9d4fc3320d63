// Which data folder quillance-cli starts on when none is given on its command line: the one
// QUILLANCE_DATA_DIR names, and a name that is not an absolute path is refused as a failed
// start-up, naming the variable, rather than replaced by another folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillance::testing::data_dir_scenario_test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string errors;
};

// Runs quillance-cli in `cwd` with an empty standard input and a controlled environment: HOME and
// XDG_DATA_HOME inside the test's folder, QUILLANCE_DATA_DIR as given (unset for nullopt).
Outcome run_cli(const std::string& cwd, const std::string& home, const std::optional<std::string>& variable,
                const std::vector<std::string>& args = {}) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/xdg").c_str(), 1);
    if (variable) {
      ::setenv("QUILLANCE_DATA_DIR", variable->c_str(), 1);
    } else {
      ::unsetenv("QUILLANCE_DATA_DIR");
    }
    std::vector<char*> argv{const_cast<char*>("quillance-cli")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(QUILLANCE_CLI_PATH, argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  Outcome out;
  char buffer[512];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    out.errors.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(DataDirScenario, ARelativeDataFolderVariableIsRefusedAsAFailedStart) {
  TempDir t("quillance-data-dir");
  const std::string work = t.file("work");
  const std::string home = t.file("home");
  fs::create_directories(work);
  fs::create_directories(home + "/xdg");
  const std::string xdg_folder = home + "/xdg/com.tavmir.quillance-vexa";

  // A start-up refused for another reason gives the exit code every failed start-up gives.
  const std::string refused = t.file("refused");
  fs::create_directories(refused);
  { std::ofstream(refused + "/stray.txt") << "not a first start"; }
  const Outcome failed = run_cli(work, home, std::nullopt, {"--data-dir", refused});
  ASSERT_NE(failed.exit_code, 0) << failed.errors;

  struct Case {
    const char* value;
    const char* why;
  } const cases[] = {
      {"data", "a bare name, which would be read from wherever the program was started"},
      {"./data", "a name relative to the current folder"},
      {"~/data", "a tilde is no home folder to the program: the shell did not expand it"},
      {"../data", "a name above the current folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome out = run_cli(work, home, std::string(c.value));
    EXPECT_EQ(out.exit_code, failed.exit_code) << out.errors;
    EXPECT_NE(out.errors.find("QUILLANCE_DATA_DIR"), std::string::npos) << out.errors;
    EXPECT_EQ(std::count(out.errors.begin(), out.errors.end(), '\n'), 1) << out.errors;
    // Neither the named folder nor the one the program would otherwise take was made.
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_FALSE(fs::exists(xdg_folder));
  }

  // An empty variable is no folder named: the next in the order is used, as when unset.
  const Outcome empty = run_cli(work, home, std::string());
  EXPECT_EQ(empty.exit_code, 0) << empty.errors;
  EXPECT_TRUE(fs::exists(xdg_folder + "/quillance.db"));
  EXPECT_TRUE(fs::is_empty(work));

  // An absolute one is used as it stands.
  const std::string named = t.file("named");
  const Outcome absolute = run_cli(work, home, named);
  EXPECT_EQ(absolute.exit_code, 0) << absolute.errors;
  EXPECT_TRUE(fs::exists(named + "/quillance.db"));
}

}  // namespace
}  // namespace quillance::testing::data_dir_scenario_test
