/*
 * Checks one line's fields, then derives its amounts in a fixed chain: gross, discount, net, tax,
 * total. Each rounded result feeds the next step, so rounding only once at the end would change
 * the cents. The field checks must come first, because they keep negative values out of the
 * unsigned arithmetic.
 */
#include "core/line_amounts.hpp"

#include "core/args.hpp"
#include "core/int128.hpp"

namespace quillance::core {

Result<LineAmounts> compute_line_amounts(const LineInput& line) {
  if (line.description.size() > kMaxDescriptionBytes) return fail("INVALID_INPUT");
  if (trim_unicode(line.description).empty()) return fail("INVALID_INPUT");
  if (line.unit.empty() || line.unit.size() > kMaxUnitBytes) return fail("INVALID_INPUT");
  if (line.quantity_milli < 1 || line.quantity_milli > kMaxQuantityMilli) return fail("INVALID_INPUT");
  if (line.price_cents < 0 || line.price_cents > kAmountLimitCents) return fail("INVALID_INPUT");
  if (line.discount_bp < 0 || line.discount_bp > kMaxBasisPoints) return fail("INVALID_INPUT");
  if (line.tax_bp < 0 || line.tax_bp > kMaxBasisPoints) return fail("INVALID_INPUT");

  const u128 limit = static_cast<u128>(kAmountLimitCents);
  const u128 product = static_cast<u128>(line.quantity_milli) * static_cast<u128>(line.price_cents);
  // The largest product that still rounds to the limit: 10^15 + 499 gives 10^12, while 10^15 + 500
  // gives 10^12 + 1.
  if (product > limit * 1000 + 499) return fail("AMOUNT_LIMIT");
  const u128 gross = (product + 500) / 1000;
  const u128 discount = (gross * static_cast<u128>(line.discount_bp) + 5000) / 10000;
  // Cannot wrap below zero: even at 10000 basis points the discount only equals the gross.
  const u128 net = gross - discount;
  const u128 tax = (net * static_cast<u128>(line.tax_bp) + 5000) / 10000;
  const u128 total = net + tax;
  if (total > limit) return fail("AMOUNT_LIMIT");
  return LineAmounts{static_cast<std::int64_t>(gross), static_cast<std::int64_t>(discount), static_cast<std::int64_t>(net),
                     static_cast<std::int64_t>(tax), static_cast<std::int64_t>(total)};
}

}  // namespace quillance::core
