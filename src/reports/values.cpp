// Value texts: the amounts, rates and quantities of a report as decimals with a point, written
// from the magnitude as an unsigned number so that the smallest 64-bit value prints too.
#include "reports/values.hpp"

#include "core/args.hpp"
#include "core/query.hpp"
#include "reports/reports.hpp"

namespace quillance::reports {

namespace {

// "-" when negative, |v| / scale, ".", the remainder zero-padded to `digits`.
std::string fixed_point(std::int64_t v, std::uint64_t scale, int digits) {
  const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string fraction = std::to_string(magnitude % scale);
  fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
  return (v < 0 ? "-" : "") + std::to_string(magnitude / scale) + "." + fraction;
}

// An integer or an integer text within 64 bits; anything else counts as 0.
std::int64_t integer_or_zero(const json& value) {
  auto v = core::json_to_i64(value);
  return v ? *v : 0;
}

}  // namespace

json integer_json(std::int64_t v) {
  if (v >= -core::kMaxJsonSafeInteger && v <= core::kMaxJsonSafeInteger) return v;
  return std::to_string(v);
}

bool is_cents_key(std::string_view key) { return key.ends_with("_cents"); }

bool is_numeric_key(std::string_view key) {
  return key.ends_with("_cents") || key.ends_with("_count") || key == "tax_bp" || key == "days_overdue" ||
         key == "quantity_milli";
}

std::string report_value_text(const json& row, std::string_view key) {
  if (!row.is_object()) return "";
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return "";
  if (is_cents_key(key) || key == "tax_bp") return fixed_point(integer_or_zero(*it), 100, 2);
  if (key == "quantity_milli") return fixed_point(integer_or_zero(*it), 1000, 3);
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quillance::reports
