// The program's very first start killed at random moments. Each kill runs quillance-cli on a
// folder that does not exist yet and ends it with SIGKILL after a random delay spread over the
// time a whole first start takes: before the folder exists, while the lock is taken, while the
// database is created and switched to its write-ahead log, while the schema is written, while the
// ledger is made, after the start. Then the program is started again on what was left, as the
// user would, and every folder must start, take its first administrator and hold a whole ledger
// the database is bound to. Nothing of a business can be in such a folder, so nothing in it may
// lock the user out.
//
// The delays come from a seed written to the test's output; QUILLANCE_KILL_SEED replays one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "gateway/gateway.hpp"
#include "recovery/binding.hpp"
#include "recovery/events.hpp"
#include "recovery/ledger.hpp"
#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

namespace quillance::testing::first_start_kill_scenario_test {
namespace {

namespace fs = std::filesystem;
namespace rec = recovery;
using scenario::CliProcess;

template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? std::string("OK") : r.error().code;
}

// The sanitizer build runs every step several times slower; it kills fewer times.
#ifdef QUILLANCE_FEWER_KILLS
constexpr int kKills = 12;
#else
constexpr int kKills = 60;
#endif

// Starts quillance-cli on `data` with its standard input held open (so that it waits for requests
// once started) and its output discarded.
struct Started {
  pid_t pid = -1;
  int input = -1;
};
Started start_cli(const std::string& data) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(QUILLANCE_CLI_PATH, "quillance-cli", "--data-dir", data.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  return Started{pid, in[1]};
}

// How long a whole first start takes on this machine and build, up to its first answer: the
// longest of three, so the delays cover the slow end of it.
std::chrono::microseconds first_start_time(const TempDir& t) {
  std::chrono::microseconds longest{0};
  for (int i = 0; i < 3; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    CliProcess cli(t.file("measure-" + std::to_string(i)));
    const json info = cli.request(std::nullopt, "app.info");
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_TRUE(info.contains("result")) << info.dump();
    cli.finish();
    longest = std::max(longest, took);
  }
  return longest;
}

// What a kill left: every entry below the folder, in name order, with its size (or only whether
// it is empty, for a tally of the states the kills reached).
std::string listing(const std::string& data, bool sizes = true) {
  if (!fs::exists(data)) return "(no folder)";
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    std::string entry = fs::relative(e.path(), data).string();
    if (e.is_directory()) entry += "/";
    if (e.is_regular_file()) {
      entry += sizes ? " " + std::to_string(e.file_size()) : e.file_size() == 0 ? " (empty)" : "";
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& e : entries) out += e + "; ";
  return out.empty() ? "(empty folder)" : out;
}

// The ledger verifies from its genesis, and the database, closed, is bound to its last event.
void expect_whole_bound_ledger(const std::string& data) {
  auto ledger = rec::open_ledger(data);
  ASSERT_TRUE(ledger) << code_of(ledger);
  auto chain = rec::verify_ledger_chain(*ledger);
  ASSERT_TRUE(chain) << code_of(chain);
  EXPECT_EQ(chain->front().event.stage, rec::kStageGenesis);
  auto db = core::Connection::open(data + "/quillance.db", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db);
  auto binding = rec::read_recovery_binding(*db);
  ASSERT_TRUE(binding && *binding);
  const rec::ChainEntry& last = chain->back();
  EXPECT_EQ((*binding)->seq, last.event.seq);
  EXPECT_EQ((*binding)->hash, last.hash);
  EXPECT_EQ((*binding)->database_id, last.event.database_id);
  EXPECT_EQ((*binding)->ledger_id, last.event.ledger_id);
  EXPECT_FALSE((*binding)->operation.has_value());
}

std::uint64_t kill_seed() {
  if (const char* s = std::getenv("QUILLANCE_KILL_SEED"); s != nullptr && *s != '\0') {
    return std::strtoull(s, nullptr, 10);
  }
  return std::random_device{}();
}

TEST(FirstStartKill, EveryFolderAKilledFirstStartLeftStartsWithAWholeBoundLedger) {
  TempDir t("quillance-first-kill");
  const std::uint64_t seed = kill_seed();
  const auto whole = first_start_time(t);
  std::cout << "first-start kills: seed " << seed << " (QUILLANCE_KILL_SEED replays it), a whole first start "
            << whole.count() << " us\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  // A little past the whole start, so that its very end is covered too.
  std::uniform_int_distribution<std::int64_t> delay(0, whole.count() + whole.count() / 10);

  int refused = 0;
  std::map<std::string, int> shapes;  // what the kills left, by entry and emptiness
  for (int k = 0; k < kKills; ++k) {
    const std::string data = t.file("data-" + std::to_string(k));
    const std::chrono::microseconds after{delay(random)};
    const Started run = start_cli(data);
    ASSERT_GT(run.pid, 0);
    std::this_thread::sleep_for(after);
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, nullptr, 0);
    ::close(run.input);
    const std::string left = listing(data);
    ++shapes[listing(data, false)];
    SCOPED_TRACE("kill " + std::to_string(k) + " after " + std::to_string(after.count()) + " us left: " + left);

    // Every kill is checked, so that a failure shows how many folders it is.
    [&] {
      {
        CliProcess cli(data);
        const json info = cli.request(std::nullopt, "app.info");
        if (!info.contains("result")) {
          ++refused;
          std::string errors;
          cli.finish(&errors);
          FAIL() << info.dump() << " " << errors;
        }
        EXPECT_EQ(info["result"]["initialized"], false);
        EXPECT_EQ(cli.request(std::nullopt, "auth.setup",
                              {{"username", "admin"}, {"name", "First Admin"}, {"password", "a long pass phrase"}}),
                  json::parse(R"({"result":{"ok":true}})"));
        std::string errors;
        EXPECT_EQ(cli.finish(&errors), 0) << errors;
      }

      expect_whole_bound_ledger(data);
    }();
  }
  std::cout << "first-start kills: " << refused << " of " << kKills << " left a folder the next start refused; "
            << "what they left:\n";
  for (const auto& [shape, count] : shapes) std::cout << "  " << count << " x " << shape << "\n";
}


// A rollback journal's first sector as SQLite writes it: the magic (or zeros, before the journal
// is on disk), no record count, a nonce, the pages the file had when the transaction began, the
// sector and page sizes.
std::string journal(bool magic, std::uint32_t pages_before) {
  std::string j(512, '\0');
  if (magic) j.replace(0, 8, "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  j.replace(12, 4, "\x79\xda\x2d\x63", 4);
  for (int i = 0; i < 4; ++i) j[16 + i] = static_cast<char>((pages_before >> (24 - 8 * i)) & 0xff);
  j.replace(20, 8, std::string("\0\0\x02\0\0\0\x10\0", 8));
  return j;
}

// The states a first start cut short can leave with the database file still empty, and the
// neighbours of those states that may hold something of a business. The first start on them
// either completes the installation or refuses the folder without touching it.
TEST(FirstStartKill, AnEmptyDatabaseFileIsAFreshStartOnlyBesideAFirstStartsOwnRemains) {
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> files;  // name, content; a name ending in "/" is a folder
    bool starts;
  };
  const std::string lock = "financial-recovery.lock";
  const Case cases[] = {
      {"the database file made, nothing written to it", {{"quillance.db", ""}}, true},
      {"the same under the lock file", {{lock, ""}, {"quillance.db", ""}}, true},
      {"the creating transaction's journal, before its magic is written",
       {{lock, ""}, {"quillance.db", ""}, {"quillance.db-journal", journal(false, 0)}}, true},
      {"the creating transaction's journal once on disk",
       {{lock, ""}, {"quillance.db", ""}, {"quillance.db-journal", journal(true, 0)}}, true},
      {"an empty journal", {{lock, ""}, {"quillance.db", ""}, {"quillance.db-journal", ""}}, true},
      {"an empty recovery folder", {{lock, ""}, {"quillance.db", ""}, {"recovery/", ""}}, true},
      {"an empty ledger file", {{lock, ""}, {"quillance.db", ""}, {"recovery/", ""}, {"recovery/ledger.db", ""}}, true},
      {"an empty ledger with its creating journal",
       {{lock, ""}, {"quillance.db", ""}, {"recovery/", ""}, {"recovery/ledger.db", ""},
        {"recovery/ledger.db-journal", journal(true, 0)}},
       true},

      {"a journal of a database that had three pages: it holds part of an earlier content",
       {{lock, ""}, {"quillance.db", ""}, {"quillance.db-journal", journal(true, 3)}}, false},
      {"the same journal before its magic",
       {{lock, ""}, {"quillance.db", ""}, {"quillance.db-journal", journal(false, 3)}}, false},
      {"a journal that is none", {{lock, ""}, {"quillance.db", ""}, {"quillance.db-journal", "not a journal"}}, false},
      {"a write-ahead log with content: committed transactions of a database that had content",
       {{lock, ""}, {"quillance.db", ""}, {"quillance.db-wal", std::string(4096, 'w')}}, false},
      {"an empty write-ahead log, which no first start makes",
       {{lock, ""}, {"quillance.db", ""}, {"quillance.db-wal", ""}}, false},
      {"a file the program never makes", {{lock, ""}, {"quillance.db", ""}, {"notes.txt", "kept"}}, false},
      {"a checkpoint of a restore", {{lock, ""}, {"quillance.db", ""}, {"before-restore-x.db", "old"}}, false},
      {"a ledger with content beside an emptied database",
       {{lock, ""}, {"quillance.db", ""}, {"recovery/", ""}, {"recovery/ledger.db", "a ledger's events"}}, false},
      {"a file in the recovery folder's place", {{lock, ""}, {"quillance.db", ""}, {"recovery", ""}}, false},
      {"another file in the recovery folder",
       {{lock, ""}, {"quillance.db", ""}, {"recovery/", ""}, {"recovery/notes.txt", "kept"}}, false},
      {"a ledger journal recording pages",
       {{lock, ""}, {"quillance.db", ""}, {"recovery/", ""}, {"recovery/ledger.db", ""},
        {"recovery/ledger.db-journal", journal(true, 2)}},
       false},
  };
  TempDir t("quillance-first-remains");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string data = t.file("data-" + std::to_string(n++));
    fs::create_directory(data);
    for (const auto& [name, content] : c.files) {
      if (name.ends_with("/")) {
        fs::create_directory(data + "/" + name);
      } else {
        std::ofstream(data + "/" + name, std::ios::binary) << content;
      }
    }
    const std::string before = listing(data);
    auto opened = gateway::open_app_state(data);
    if (!c.starts) {
      EXPECT_EQ(code_of(opened), "RECOVERY_UNTRUSTED_HISTORY");
      EXPECT_EQ(listing(data), before);
      continue;
    }
    ASSERT_TRUE(opened) << code_of(opened);
    opened->reset();
    expect_whole_bound_ledger(data);
  }
}

}  // namespace
}  // namespace quillance::testing::first_start_kill_scenario_test
