#include "core/dates.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support.hpp"

#include "core/clock.hpp"

namespace quillance::core {
namespace {

using namespace std::chrono_literals;

Clock::time_point utc(int y, unsigned m, unsigned d, std::chrono::seconds time_of_day = 0s) {
  return Clock::time_point(date::sys_days{date::year{y} / m / d}) + time_of_day;
}

TEST(ParseDate, AcceptsOnlyCanonicalRealDays) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2024-02-29", true},  {"1900-01-01", true},   {"9999-12-31", true},  {"2023-12-31", true},
      {"2023-02-29", false},  // not a leap year
      {"1900-02-29", false},  // century, not a leap year
      {"2000-02-29", true},   // divisible by 400
      {"1899-12-31", false}, {"0999-01-01", false}, {"2024-2-29", false},  {"2024-02-9", false},
      {"29-02-2024", false},  {"2024-02-29 ", false}, {" 2024-02-29", false}, {"2024/02/29", false},
      {"2024-13-01", false},  {"2024-00-10", false}, {"2024-04-31", false}, {"2024-04-00", false},
      {"+024-02-29", false},  {"2024-+2-09", false}, {"2024-02-2a", false}, {"", false},
      {"2024-02-290", false},
  };
  for (const auto& c : cases) {
    auto r = parse_date_arg(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(testing::code(r), "INVALID_DATE") << c.text;
    }
  }
}

TEST(TimestampText, WholeTextMustBeOneRealInstant) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2025-01-03 10:20:30", true},
      {"2024-02-29 23:59:59", true},
      {"2025-02-30 10:00:00", false},  // no such day
      {"2025-01-03 24:00:00", false},  // no such hour
      {"2025-01-03 10:20:60", false},  // no leap seconds in stored times
      {"2025-01-03", false},           // a date alone is not a timestamp
      {"2025-01-03T10:20:30", false},  // the database writes a blank, not a T
      {"2025-01-03 10:20:30.5", false},
      {"2025-01-03 10:20:30 ", false},  // trailing text is not ignored
      {" 2025-01-03 10:20:30", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_timestamp_text(c.text), c.ok) << c.text;
}

// The date library's own reading of a timestamp, which the quick check of the stored form must
// answer exactly as.
bool parsed_as_instant(const std::string& text) {
  std::istringstream in{text};
  date::sys_seconds at;
  in >> date::parse("%Y-%m-%d %H:%M:%S", at);
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

TEST(TimestampText, StoredFormAnswersAsTheLibraryParser) {
  std::vector<std::string> texts;
  char buf[32];
  // Every month and day field from 00 to 99 in years that differ in leap rules, and every value
  // of each time field.
  for (const char* year : {"0000", "0001", "0004", "0100", "1900", "2000", "2023", "2024", "2100", "2400", "9999"}) {
    for (int m = 0; m < 100; ++m) {
      for (int d = 0; d < 100; ++d) {
        std::snprintf(buf, sizeof buf, "%s-%02d-%02d 12:30:45", year, m, d);
        texts.emplace_back(buf);
      }
    }
  }
  for (int v = 0; v < 100; ++v) {
    for (const char* form : {"2024-02-29 %02d:00:00", "2023-12-31 00:%02d:00", "2023-12-31 23:59:%02d"}) {
      std::snprintf(buf, sizeof buf, form, v);
      texts.emplace_back(buf);
    }
  }
  // Shapes the library also reads, left to it.
  for (const char* other : {"2024-1-01 00:00:00", "2024-01-01 0:00:00", "+024-01-01 00:00:00", "2024-01-01  00:00:00",
                            "2024-01-01\t00:00:00", "2024-01-01 00:00:0", "2024-01-0100:00:00", "2024-01-01 00:00"}) {
    texts.emplace_back(other);
  }
  std::vector<std::string> differ;
  for (const std::string& t : texts) {
    if (is_timestamp_text(t) != parsed_as_instant(t)) differ.push_back(t);
  }
  EXPECT_EQ(differ, std::vector<std::string>{});
}

TEST(CasablancaDate, FollowsTheZoneOffsetAtEveryInstant) {
  struct Case {
    Clock::time_point at;
    const char* expected;
  };
  const Case cases[] = {
      // Standard time is UTC+01:00: a UTC evening is already the next day locally.
      {utc(2026, 9, 19, 23h + 30min), "2026-09-20"},
      {utc(2026, 9, 20, 59min + 59s), "2026-09-20"},
      // No switch to UTC on this date: the zone keeps +01:00, so the local day has turned.
      {utc(2026, 9, 20, 23h + 30min), "2026-09-21"},
      {utc(2026, 9, 21, 0s), "2026-09-21"},
      // Ramadan 2026 (15 February 02:00 UTC to 22 March 02:00 UTC) runs on UTC+00:00.
      {utc(2026, 2, 14, 23h + 30min), "2026-02-15"},
      {utc(2026, 2, 20, 23h + 30min), "2026-02-20"},
      {utc(2026, 3, 21, 23h + 59min + 59s), "2026-03-21"},
      {utc(2026, 3, 22, 23h + 30min), "2026-03-23"},
      // New Year's night 2026/2027: 23:30 UTC is 00:30 local on the first of January.
      {utc(2026, 12, 31, 22h + 59min + 59s), "2026-12-31"},
      {utc(2026, 12, 31, 23h), "2027-01-01"},
      {utc(2026, 12, 31, 23h + 30min), "2027-01-01"},
      // Ramadan 2027 (7 February to 14 March).
      {utc(2027, 2, 10, 23h + 30min), "2027-02-10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(casablanca_date_text(c.at), c.expected) << date::format("%F %T", date::floor<std::chrono::seconds>(c.at));
  }
}

TEST(CasablancaDate, TodayReadsTheInjectedClock) {
  {
    ScopedClock clock(utc(2026, 12, 31, 23h + 30min));
    EXPECT_EQ(today_text(), "2027-01-01");
    clock.set(utc(2026, 2, 20, 23h + 30min));
    EXPECT_EQ(today_text(), "2026-02-20");
    clock.advance(30min);  // 00:00 UTC on the 21st, still Ramadan
    EXPECT_EQ(today_text(), "2026-02-21");
  }
  // Back on the system clock: today is a valid date again.
  EXPECT_TRUE(parse_date_arg(today_text()));
}

TEST(Clock, ScopedClockNestsAndRestores) {
  const auto real_before = Clock::now();
  {
    ScopedClock outer(std::int64_t{1'000'000});
    EXPECT_EQ(unix_now(), 1'000'000);
    {
      ScopedClock inner(std::int64_t{2'000'000});
      EXPECT_EQ(unix_now(), 2'000'000);
    }
    EXPECT_EQ(unix_now(), 1'000'000);
    outer.advance(1500ms);
    EXPECT_EQ(unix_now(), 1'000'001);  // truncated to whole seconds
  }
  EXPECT_GE(now(), real_before);
}

TEST(Clock, UnixNowTruncatesTowardsThePastBeforeTheEpoch) {
  ScopedClock clock(Clock::time_point(-1500ms));
  EXPECT_EQ(unix_now(), -2);
}

}  // namespace
}  // namespace quillance::core
