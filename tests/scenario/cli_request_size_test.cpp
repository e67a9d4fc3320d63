// The size bound of quillance-cli's request lines: the line reader on its own, over chunk sizes
// that cut lines at every place, then the program answering lines at and above the bound, and a
// very long line that must not be held in memory.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/line_reader.hpp"
#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

using quillance::json;
using quillance::cli::LineReader;
using quillance::scenario::CliProcess;

namespace cli_request_size_test {
namespace {

using Status = LineReader::Status;
using Read = std::pair<Status, std::string>;

// Everything the reader gives for `input` with the given bound and chunk size.
std::vector<Read> read_all(const std::string& input, std::size_t max, std::size_t chunk) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  LineReader reader(fds[0], max, chunk);
  std::vector<Read> out;
  std::string line;
  for (Status s; (s = reader.next(line)) != Status::End;) out.emplace_back(s, s == Status::Line ? line : "");
  // The end stays the end.
  EXPECT_EQ(reader.next(line), Status::End);
  ::close(fds[0]);
  return out;
}

TEST(CliRequestSize, TheReaderKeepsLinesUpToTheBoundAndSkipsLongerOnesWhole) {
  struct Case {
    const char* why;
    std::string input;
    std::vector<Read> expected;  // with a bound of 5 bytes
  };
  const Case cases[] = {
      {"nothing at all", "", {}},
      {"a line of exactly the bound is kept", "abcde\n", {{Status::Line, "abcde"}}},
      {"one byte more is refused, and the next line is read as usual",
       "abcdef\nxy\n",
       {{Status::TooLong, ""}, {Status::Line, "xy"}}},
      {"empty lines stay lines (the program skips them, not the reader)", "\n\nab\n",
       {{Status::Line, ""}, {Status::Line, ""}, {Status::Line, "ab"}}},
      {"a last line without its line feed", "ab\ncd", {{Status::Line, "ab"}, {Status::Line, "cd"}}},
      {"a long last line without its line feed is still refused", "ab\ncdefghij", {{Status::Line, "ab"}, {Status::TooLong, ""}}},
      {"each long line is one refusal, however far above the bound",
       std::string(100, 'x') + "\n" + std::string(12, 'y') + "\nok\n",
       {{Status::TooLong, ""}, {Status::TooLong, ""}, {Status::Line, "ok"}}},
      {"a carriage return is part of the line", "abcd\r\nabcde\r\n", {{Status::Line, "abcd\r"}, {Status::TooLong, ""}}},
  };
  // Chunks of one byte put a chunk's end at every place of every line, the line feed included.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{6}, std::size_t{64 * 1024}}) {
    for (const Case& c : cases) {
      EXPECT_EQ(read_all(c.input, 5, chunk), c.expected) << c.why << " (chunks of " << chunk << ")";
    }
  }
}

constexpr std::size_t kBound = std::size_t{16} * 1024 * 1024;
const std::string kInfo = R"({"token":null,"operation":"app.info","args":{}})";

bool answers_info(CliProcess& cli) { return cli.request(std::nullopt, "app.info").contains("result"); }

TEST(CliRequestSize, TheProgramAnswersARequestOfTheBoundAndRefusesOneByteMore) {
  quillance::testing::TempDir t;
  CliProcess cli(t.file("data"));
  // The request itself, then blanks that JSON allows after it, up to the bound.
  auto at_bound = cli.send_long_line(kInfo, ' ', kBound);
  ASSERT_TRUE(at_bound);
  EXPECT_TRUE(json::parse(*at_bound).contains("result")) << at_bound->substr(0, 200);

  auto above = cli.send_long_line(kInfo, ' ', kBound + 1);
  ASSERT_TRUE(above);
  EXPECT_EQ(json::parse(*above), json::parse(R"({"error":"INVALID_INPUT"})"));
  // The program goes on with the next line.
  EXPECT_TRUE(answers_info(cli));
  EXPECT_EQ(cli.finish(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(CliRequestSize, AVeryLongLineIsRefusedWithoutBeingHeldInMemory) {
  quillance::testing::TempDir t;
  CliProcess cli(t.file("data"));
  ASSERT_TRUE(answers_info(cli));
  constexpr std::size_t kLine = std::size_t{256} * 1024 * 1024;
  auto reply = cli.send_long_line("{\"operation\":\"", 'x', kLine);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(*reply), json::parse(R"({"error":"INVALID_INPUT"})"));
  EXPECT_TRUE(answers_info(cli));
  EXPECT_EQ(cli.finish(), 0);
  // Holding the line would take at least its 256 MiB; the bound's 16 MiB plus the program's own
  // memory stays far below that. Under AddressSanitizer freed blocks wait in its quarantine
  // (256 MiB by default), so resident memory says nothing there about what the program holds.
  EXPECT_GT(cli.peak_rss_kib(), 0);
  if (!kAddressSanitizer) {
    EXPECT_LT(cli.peak_rss_kib(), 96 * 1024) << "peak " << cli.peak_rss_kib() << " KiB";
  }
}

}  // namespace
}  // namespace cli_request_size_test
