/*
 * Validates and repairs UTF-8 with one shared scanner, which reports how many bytes to step over
 * and whether they were well formed. Validation stops at the first bad sequence, while repair
 * replaces it and goes on.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace quillance::core {

namespace {

// Length of the well-formed sequence starting at i, or the length of its maximal ill-formed
// subpart (at least 1) with ok=false.
std::size_t next_sequence(std::string_view s, std::size_t i, bool& ok) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  ok = false;
  if (c < 0x80) {
    ok = true;
    return 1;
  }
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the second byte has narrower limits: E0 80 would begin an overlong form, ED A0 a
    // surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // The text ends too early: a final E2 82 returns 2 and becomes one U+FFFD.
    if (i + k >= s.size()) return k;
    std::uint8_t x = b(i + k);
    std::uint8_t l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    // The offending byte isn't counted, so it is scanned again: E2 41 gives U+FFFD, then "A".
    if (x < l || x > h) return k;
  }
  ok = true;
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    bool ok = false;
    i += next_sequence(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    bool ok = false;
    std::size_t n = next_sequence(s, i, ok);
    if (ok)
      out.append(s.substr(i, n));
    else
      out.append("\xEF\xBF\xBD");
    i += n;
  }
  return out;
}

}  // namespace quillance::core
