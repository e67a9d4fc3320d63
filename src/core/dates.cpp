#include "core/dates.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>

namespace quillance::core {

namespace {

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

const date::time_zone* casablanca() {
  static const date::time_zone* zone = []() -> const date::time_zone* {
    try {
      return date::locate_zone("Africa/Casablanca");
    } catch (const std::exception&) {
      std::fputs("quillance: time zone Africa/Casablanca not found; using UTC+01:00\n", stderr);
      return nullptr;
    }
  }();
  return zone;
}

}  // namespace

Status parse_date_arg(std::string_view t) {
  // Fixed positions make every accepted text canonical: no missing zeros, no signs, no spaces.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return fail("INVALID_DATE");
  std::string_view ys = t.substr(0, 4), ms = t.substr(5, 2), ds = t.substr(8, 2);
  if (!digits(ys) || !digits(ms) || !digits(ds)) return fail("INVALID_DATE");
  int y = number(ys);
  if (y < 1900) return fail("INVALID_DATE");
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(number(ms))},
                           date::day{static_cast<unsigned>(number(ds))}};
  if (!ymd.ok()) return fail("INVALID_DATE");
  return {};
}

namespace {

// The stored form "YYYY-MM-DD HH:MM:SS", checked field by field: whether it is a real instant,
// or none for a text of another shape. For this shape the parser below gives the same answer
// (any year 0000-9999 with the proleptic calendar's leap years, no leap second), and the stored
// form is nearly every text the checks of a whole file meet, millions at a start-up.
std::optional<bool> stored_form_is_instant(std::string_view t) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  const int y = number(t.substr(0, 4)), m = number(t.substr(5, 2)), d = number(t.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  return number(t.substr(11, 2)) < 24 && number(t.substr(14, 2)) < 60 && number(t.substr(17, 2)) < 60;
}

}  // namespace

bool is_timestamp_text(std::string_view text) {
  if (auto stored = stored_form_is_instant(text)) return *stored;
  std::istringstream in{std::string(text)};
  date::sys_seconds at;
  in >> date::parse("%Y-%m-%d %H:%M:%S", at);
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

std::string casablanca_date_text(Clock::time_point at) {
  auto secs = std::chrono::floor<std::chrono::seconds>(at);
  std::chrono::seconds offset{3600};
  if (const date::time_zone* z = casablanca()) {
    try {
      offset = z->get_info(date::sys_seconds{secs.time_since_epoch()}).offset;
    } catch (const std::exception&) {
      // keep the zone's standard offset
    }
  }
  auto local_days = date::floor<date::days>(secs + offset);
  date::year_month_day ymd{local_days};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string today_text() { return casablanca_date_text(now()); }

}  // namespace quillance::core
