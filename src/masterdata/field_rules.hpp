#pragma once
// Value rules of client and catalogue fields that hold wherever such a value comes from: a
// record saved from a form or a row read from an import file. Pure functions on values, no
// database, so that both paths apply one and the same rule.
#include <cstdint>
#include <string_view>

namespace quillance::masterdata {

inline constexpr std::int64_t kMaxAmountCents = 1'000'000'000'000;  // a price of ten thousand million
inline constexpr std::int64_t kMaxRateBp = 10'000;                  // 100.00 %

// A client's ICE (already trimmed): empty, or exactly 15 ASCII digits.
bool is_valid_ice(std::string_view ice);

// A client's e-mail (already trimmed): empty, or holding an at sign and no space (U+0020).
// Deliberately loose: the address is printed on documents, never used to send anything.
bool is_valid_email(std::string_view email);

// A price in cents: 0 ..= 10^12.
constexpr bool is_valid_amount_cents(std::int64_t cents) { return cents >= 0 && cents <= kMaxAmountCents; }

// A tax or discount rate in basis points: 0 ..= 10000.
constexpr bool is_valid_rate_bp(std::int64_t bp) { return bp >= 0 && bp <= kMaxRateBp; }

}  // namespace quillance::masterdata
