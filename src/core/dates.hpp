#pragma once
// Calendar dates travel as "YYYY-MM-DD" texts in one canonical form, so they compare and sort as
// plain texts. "Today" is the civil date in Africa/Casablanca.
#include <chrono>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace quillance::core {

// Exactly 10 bytes "%Y-%m-%d", a real day, year 1900..9999, canonical form; else "INVALID_DATE".
Status parse_date_arg(std::string_view text);

// A "%Y-%m-%d %H:%M:%S" timestamp as the database's CURRENT_TIMESTAMP writes it, read by the
// date library's parser: true when the whole text parses as one instant.
bool is_timestamp_text(std::string_view text);

// The Africa/Casablanca calendar date of the given instant ("%Y-%m-%d").
std::string casablanca_date_text(Clock::time_point at);
// The Africa/Casablanca calendar date of now() (the injectable clock).
std::string today_text();

}  // namespace quillance::core
