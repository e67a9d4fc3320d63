#pragma once
// Argument records of the order operations: a JSON object whose keys are exactly the record's
// fields (an undeclared key is refused), or a JSON array holding the fields in declaration
// order. Every refusal is "INVALID_INPUT"; which field failed never leaves the back end.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::orders {

// One pointer per declared field, in declaration order; nullptr when the field is absent.
using FieldValues = std::vector<const json*>;

// `min_array` is the shortest array accepted: fields after it may be left off the end and then
// count as absent (only fields with a default value may be).
core::Result<FieldValues> read_record(const json& args, std::span<const std::string_view> fields,
                                      std::size_t min_array);

// Readers of one field. "Optional" treats absent and null alike; "with default" takes the
// default when absent and refuses null.
core::Result<std::string> text_field(const json* v);
core::Result<std::optional<std::string>> optional_text_field(const json* v);
core::Result<std::string> text_field_or(const json* v, std::string_view fallback);
// A JSON number written without fraction or exponent, within the signed 64-bit range.
core::Result<std::int64_t> integer_field(const json* v);
core::Result<std::optional<std::int64_t>> optional_integer_field(const json* v);
core::Result<std::int64_t> integer_field_or(const json* v, std::int64_t fallback);
core::Result<bool> boolean_field_or(const json* v, bool fallback);

}  // namespace quillance::orders
