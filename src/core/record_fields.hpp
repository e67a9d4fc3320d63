#pragma once
// Argument records of the sales operations (orders, delivery notes, their pages): a JSON object
// whose keys are all declared fields (an undeclared key is refused), or a JSON array holding the
// fields in declaration order. Every refusal is "INVALID_INPUT"; which field failed never leaves
// the back end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::core {

// One record over a JSON value that outlives it. An array must hold at least `min_array` and at
// most all the fields; the fields it leaves off count as absent (only fields with a default may).
class RecordFields {
 public:
  static Result<RecordFields> open(const json& value, std::span<const std::string_view> names, std::size_t min_array);

  // The field's value, or nullptr when it is absent.
  const json* at(std::size_t field) const;

  // "Optional" treats absent and null alike; "_or" takes the fallback when absent and refuses null.
  Result<std::string> text(std::size_t field) const;
  Result<std::optional<std::string>> optional_text(std::size_t field) const;
  Result<std::string> text_or(std::size_t field, std::string_view fallback) const;
  Result<std::int64_t> integer(std::size_t field) const;
  Result<std::optional<std::int64_t>> optional_integer(std::size_t field) const;
  Result<std::int64_t> integer_or(std::size_t field, std::int64_t fallback) const;
  Result<bool> boolean_or(std::size_t field, bool fallback) const;

 private:
  RecordFields(const json& value, std::span<const std::string_view> names) : value_(&value), names_(names) {}
  const json* value_;
  std::span<const std::string_view> names_;
};

}  // namespace quillance::core
