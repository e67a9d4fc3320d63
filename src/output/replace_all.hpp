#pragma once
// Placeholder replacement for the page texts of this module.
#include <string>
#include <string_view>

namespace quillance::output {

// Replaces every occurrence of `from` (not empty) in `text`, left to right, never rescanning a
// replacement.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace quillance::output
