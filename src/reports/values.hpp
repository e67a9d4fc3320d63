#pragma once
// Inside this module only: how values are written, shared by the CSV text and the page.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quillance::reports {

// A number when its magnitude is at most 2^53 − 1, else its decimal text, as query_json does.
json integer_json(std::int64_t v);

// The kinds of value a column key holds.
bool is_cents_key(std::string_view key);
bool is_numeric_key(std::string_view key);

}  // namespace quillance::reports
