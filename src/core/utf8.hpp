#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quillance::core {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// The same answer, with runs of ASCII checked eight bytes at a time: the digest, the chain and
// the checks read every stored text, and nearly all of them are plain ASCII. Inline, as the
// writers and readers that call it for every text cell had it in their own files.
bool is_valid_utf8_fast(std::string_view text);

namespace utf8_detail {

inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Length of the well-formed sequence starting at the byte s[i] (0x80 or above), 0 when it is
// ill-formed.
inline std::size_t sequence(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n - i <= need) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char x = s[i + k];
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return 0;
  }
  return need + 1;
}

}  // namespace utf8_detail

inline bool is_valid_utf8_fast(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8 && (utf8_detail::load8(text.data() + i) & utf8_detail::kHighs) == 0) {
      i += 8;
      continue;
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_detail::sequence(s, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}
// The text with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string sanitize_utf8(std::string_view s);

}  // namespace quillance::core
