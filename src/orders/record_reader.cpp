/*
 * Turns a JSON argument, either an object keyed by field name or a positional array, into one slot
 * per declared field, then converts slots to typed values. The slots point into the caller's JSON,
 * which must therefore outlive them unchanged. A null slot means the field was absent, and the
 * converter chosen for it decides whether that is an error, an empty optional or a fallback.
 * Refusals answer INVALID_INPUT.
 */
#include "orders/record_reader.hpp"

#include <limits>

namespace quillance::orders {

namespace {

core::Result<std::int64_t> as_integer(const json& v) {
  // nlohmann keeps a written fraction or exponent as a float even when the value is whole.
  if (v.is_number_unsigned()) {
    // Tested first because is_number_integer is also true for unsigned values. Above
    // 9223372036854775807 the cast would not keep the value, so such numbers are refused.
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return core::fail("INVALID_INPUT");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return core::fail("INVALID_INPUT");
}

}  // namespace

core::Result<FieldValues> read_record(const json& args, std::span<const std::string_view> fields,
                                      std::size_t min_array) {
  FieldValues values(fields.size(), nullptr);
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      bool declared = false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (it.key() == fields[i]) {
          values[i] = &it.value();
          declared = true;
        }
      }
      if (!declared) return core::fail("INVALID_INPUT");
    }
    return values;
  }
  if (args.is_array()) {
    // Trailing fields may be left out down to min_array; their slots stay null. With three fields
    // and a minimum of two, sizes 2 and 3 pass. Objects are not held to this minimum.
    if (args.size() < min_array || args.size() > fields.size()) return core::fail("INVALID_INPUT");
    for (std::size_t i = 0; i < args.size(); ++i) values[i] = &args[i];
    return values;
  }
  return core::fail("INVALID_INPUT");
}

core::Result<std::string> text_field(const json* v) {
  if (v == nullptr || !v->is_string()) return core::fail("INVALID_INPUT");
  return v->get<std::string>();
}

core::Result<std::optional<std::string>> optional_text_field(const json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return core::fail("INVALID_INPUT");
  return std::optional<std::string>(v->get<std::string>());
}

core::Result<std::string> text_field_or(const json* v, std::string_view fallback) {
  // Only an absent field takes the fallback; an explicit null goes on to text_field and is
  // refused.
  if (v == nullptr) return std::string(fallback);
  return text_field(v);
}

core::Result<std::int64_t> integer_field(const json* v) {
  if (v == nullptr) return core::fail("INVALID_INPUT");
  return as_integer(*v);
}

core::Result<std::optional<std::int64_t>> optional_integer_field(const json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  auto n = as_integer(*v);
  if (!n) return core::pass(n);
  return std::optional<std::int64_t>(*n);
}

core::Result<std::int64_t> integer_field_or(const json* v, std::int64_t fallback) {
  if (v == nullptr) return fallback;
  return as_integer(*v);
}

core::Result<bool> boolean_field_or(const json* v, bool fallback) {
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) return core::fail("INVALID_INPUT");
  return v->get<bool>();
}

}  // namespace quillance::orders
