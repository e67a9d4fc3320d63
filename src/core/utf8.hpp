#pragma once
#include <string>
#include <string_view>

namespace quillance::core {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// The text with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string sanitize_utf8(std::string_view s);

}  // namespace quillance::core
