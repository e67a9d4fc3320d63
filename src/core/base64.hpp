#pragma once
// The one table of the standard Base64 alphabet (RFC 4648, "+" and "/"). Each decoder applies
// its own spelling rules on top: password hashes leave the padding off, stored logos allow only
// the canonical spelling.
#include <openssl/evp.h>

#include <string>
#include <string_view>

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

// `bytes` in the canonical padded spelling, appended to `out`.
inline void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  // EVP_EncodeBlock writes 4 characters per 3 bytes (the last group padded) and a NUL.
  out.resize(at + 4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(at + static_cast<std::size_t>(n));
}

inline std::string base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace quillance::core
