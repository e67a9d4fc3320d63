// quillance-cli killed (SIGKILL) at random moments of a backup and of a restore, on a data folder
// of a few megabytes, then started again as a user would. After every kill: no staging file of
// the restore is left in the data folder, nothing is at the name chosen for the backup unless it
// is a whole backup that restores, a new backup to that name works when nothing is there, and
// the installation starts and signs its administrator in.
//
// The moments are drawn with a fixed seed, printed with each kill, over the time an uncut run of
// the same operation took on this machine: a slower machine stretches the range with it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace quillance::testing::backup_kill_scenario_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifdef QUILLANCE_FEWER_KILLS
constexpr int kKills = 4;
#else
constexpr int kKills = 16;
#endif

const char* const kPassword = "correct horse battery";

// The program as a child process whose standard input and output are ours, and which the test
// may kill at any moment. Its error stream is dropped.
class Program {
 public:
  explicit Program(const std::string& data_dir) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      ::execl(QUILLANCE_CLI_PATH, "quillance-cli", "--data-dir", data_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Program() {
    if (to_ != nullptr) std::fclose(to_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (from_ != nullptr) std::fclose(from_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void send(const std::optional<std::string>& token, const std::string& operation, const json& args) {
    json envelope = {{"operation", operation}, {"args", args}};
    envelope["token"] = token ? json(*token) : json(nullptr);
    std::fputs((envelope.dump() + "\n").c_str(), to_);
    std::fflush(to_);
  }
  json reply() {
    std::string line;
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (line.empty()) return json{{"error", "NO_REPLY"}};
    return json::parse(line);
  }
  json request(const std::optional<std::string>& token, const std::string& operation, const json& args = json::object()) {
    send(token, operation, args);
    return reply();
  }
  std::optional<std::string> sign_in() {
    json r = request(std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    if (!r.contains("result")) return std::nullopt;
    return r["result"]["token"].get<std::string>();
  }
  // SIGKILL now, and the process reaped.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

std::string code_of(const json& reply) {
  if (reply.contains("error")) return reply["error"].get<std::string>();
  return "OK";
}

// An installation of a few megabytes (4,000 clients with long notes) and a backup of it.
struct Template {
  TempDir dir{"quillance-backup-kill"};
  std::string data = dir.file("data");
  std::string outside = dir.file("outside");
  std::string backup = outside + "/good.db";

  Template() { build(); }
  void build() {
    fs::create_directory(outside);
    Program p(data);
    ASSERT_EQ(code_of(p.request(std::nullopt, "auth.setup",
                                {{"username", "admin"}, {"name", "Nadia Admin"}, {"password", kPassword}})),
              "OK");
    auto token = p.sign_in();
    ASSERT_TRUE(token);
    std::string csv =
        "\xEF\xBB\xBF" "code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active\r\n";
    const std::string notes(1000, 'n');
    for (int i = 0; i < 4000; ++i) {
      csv += "K" + std::to_string(i) + ";company;Client " + std::to_string(i) + ";;;;;;Rabat;Maroc;;;;;" + notes + ";1\r\n";
    }
    json args = {{"entity", "clients"}, {"csv", csv}, {"policy", "ignore"}, {"page", 1}};
    json preview = p.request(*token, "imports.preview", args);
    ASSERT_TRUE(preview.contains("result")) << preview.dump().substr(0, 300);
    ASSERT_EQ(preview["result"]["summary"]["errors"], 0);
    args.erase("page");
    args["fingerprint"] = preview["result"]["fingerprint"];
    args["request_id"] = "0b7e9c52-3f7d-4c1a-9e4b-6a2d8f1c5e30";
    ASSERT_EQ(code_of(p.request(*token, "imports.commit", args)), "OK");
    ASSERT_EQ(code_of(p.request(*token, "backup.create", {{"path", backup}})), "OK");
  }
};

// One installation copied from the template.
struct Installation {
  TempDir dir{"quillance-backup-kill-run"};
  std::string data = dir.file("data");
  std::string outside = dir.file("outside");
  std::string backup = outside + "/good.db";
  std::string chosen = outside + "/chosen.db";

  explicit Installation(const Template& t) {
    fs::copy(t.data, data, fs::copy_options::recursive);
    fs::copy(t.outside, outside, fs::copy_options::recursive);
  }
  std::vector<std::string> staging_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("restore-stage-")) out.push_back(name);
    }
    return out;
  }
};

// How long the operation takes uncut, from the request to the reply.
Clock::duration uncut(const Template& t, const std::string& operation) {
  Installation run(t);
  Program p(run.data);
  auto token = p.sign_in();
  EXPECT_TRUE(token);
  if (!token) return {};
  const json args = {{"path", operation == "backup.create" ? run.chosen : run.backup}};
  const auto start = Clock::now();
  const json r = p.request(*token, operation, args);
  const auto took = Clock::now() - start;
  EXPECT_EQ(code_of(r), "OK") << operation;
  return took;
}

struct Tally {
  std::map<std::string, int> seen;
  void note(const std::string& what) { ++seen[what]; }
  void print(const std::string& operation) const {
    for (const auto& [what, n] : seen) std::printf("[ kills    ] %s: %s %d\n", operation.c_str(), what.c_str(), n);
  }
};

// Kills the operation `kills` times at moments drawn from `seed`, and checks each remains with
// `check` after the program has been started on them again and its administrator signed in.
template <class Check>
void kill_repeatedly(const Template& t, const std::string& operation, unsigned seed, Tally& tally, Check check) {
  const Clock::duration range = uncut(t, operation);
  ASSERT_GT(range.count(), 0);
  const auto range_us = std::chrono::duration_cast<std::chrono::microseconds>(range).count();
  std::printf("[ kills    ] %s: seed %u, %d kills over %lld us\n", operation.c_str(), seed, kKills,
              static_cast<long long>(range_us));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> pick(0, range_us);
  for (int i = 0; i < kKills; ++i) {
    const long long at = pick(random);
    SCOPED_TRACE(operation + " killed " + std::to_string(at) + " us after the request (seed " + std::to_string(seed) +
                 ", kill " + std::to_string(i) + ")");
    Installation run(t);
    {
      Program p(run.data);
      auto token = p.sign_in();
      ASSERT_TRUE(token);
      p.send(*token, operation, {{"path", operation == "backup.create" ? run.chosen : run.backup}});
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      p.kill();
    }
    if (!run.staging_files().empty()) tally.note("staging file found after the kill");
    Program again(run.data);
    auto token = again.sign_in();
    ASSERT_TRUE(token) << "the installation does not start after the kill";
    EXPECT_EQ(run.staging_files(), std::vector<std::string>{});
    check(run, again, *token);
  }
  tally.print(operation);
}

TEST(BackupKillScenario, ABackupKilledAnywhereLeavesAWholeBackupOrNothingAtTheChosenName) {
  Template t;
  ASSERT_FALSE(HasFailure());
  Tally tally;
  kill_repeatedly(t, "backup.create", 20270301, tally, [&](Installation& run, Program& p, std::string& token) {
    if (fs::exists(run.chosen)) {
      tally.note("whole backup at the chosen name");
      // What carries the chosen name is a backup: it restores.
      EXPECT_EQ(code_of(p.request(token, "backup.restore", {{"path", run.chosen}})), "OK");
      return;
    }
    tally.note("nothing at the chosen name");
    EXPECT_EQ(code_of(p.request(token, "backup.create", {{"path", run.chosen}})), "OK");
    EXPECT_TRUE(fs::exists(run.chosen));
  });
}

TEST(BackupKillScenario, ARestoreKilledAnywhereLeavesNoStagingFileAndTheNextRestoreWorks) {
  Template t;
  ASSERT_FALSE(HasFailure());
  Tally tally;
  kill_repeatedly(t, "backup.restore", 20270302, tally, [&](Installation& run, Program& p, std::string& token) {
    EXPECT_EQ(code_of(p.request(token, "backup.restore", {{"path", run.backup}})), "OK");
    EXPECT_EQ(run.staging_files(), std::vector<std::string>{});
  });
  // Most kills land in the copy into the staging file, the longest step (the few kills of the
  // sanitizer build need not).
  if constexpr (kKills > 10) {
    EXPECT_GT(tally.seen["staging file found after the kill"], 0);
  }
}

}  // namespace
}  // namespace quillance::testing::backup_kill_scenario_test
