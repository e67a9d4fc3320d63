#pragma once
// The five amounts of one document line, in cents, with half-up rounding in unsigned 128-bit
// arithmetic. Stored amounts are re-checked against this at every start, so its order of
// operations, rounding and limits are part of the data format.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"

namespace quillance::core {

inline constexpr std::int64_t kAmountLimitCents = 1'000'000'000'000;
inline constexpr std::int64_t kMaxQuantityMilli = 1'000'000'000;
inline constexpr std::int64_t kMaxBasisPoints = 10'000;
inline constexpr std::size_t kMaxDescriptionBytes = 2000;
inline constexpr std::size_t kMaxUnitBytes = 80;

struct LineInput {
  std::string_view description;
  std::int64_t quantity_milli = 0;
  std::string_view unit;
  std::int64_t price_cents = 0;
  std::int64_t discount_bp = 0;
  std::int64_t tax_bp = 0;
};

struct LineAmounts {
  std::int64_t gross_cents = 0;
  std::int64_t discount_cents = 0;
  std::int64_t net_cents = 0;
  std::int64_t tax_cents = 0;
  std::int64_t total_cents = 0;
  bool operator==(const LineAmounts&) const = default;
};

// "INVALID_INPUT" for a field outside its rule (always before the amount limit),
// "AMOUNT_LIMIT" when the gross or the total would exceed 10^12 cents.
Result<LineAmounts> compute_line_amounts(const LineInput& line);

// Any line record with the same field names (the documents' and orders' own Line types).
template <class L>
  requires requires(const L& l) {
    l.description;
    l.quantity_milli;
    l.unit;
    l.price_cents;
    l.discount_bp;
    l.tax_bp;
  } && (!std::is_same_v<L, LineInput>)
Result<LineAmounts> compute_line_amounts(const L& line) {
  return compute_line_amounts(LineInput{std::string_view(line.description), line.quantity_milli, std::string_view(line.unit),
                                        line.price_cents, line.discount_bp, line.tax_bp});
}

}  // namespace quillance::core
