#pragma once
// The one table of the standard Base64 alphabet (RFC 4648, "+" and "/"). Each decoder applies
// its own spelling rules on top: password hashes leave the padding off, stored logos allow only
// the canonical spelling.

namespace quillance::core {

// The value 0..63 of one Base64 digit; -1 for any other character, "=" included.
constexpr int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace quillance::core
