#include "core/ids.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/random.hpp"

namespace quillance::core {

std::string new_id() {
  std::array<std::byte, 16> b{};
  if (!fill_random(b)) {
    // An identifier or session token from anything weaker than the kernel's generator could be
    // guessed; stopping is the only safe answer.
    std::fputs("quillance: the system random source failed; cannot create identifiers\n", stderr);
    std::abort();
  }
  b[6] = (b[6] & std::byte{0x0f}) | std::byte{0x40};
  b[8] = (b[8] & std::byte{0x3f}) | std::byte{0x80};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    auto v = std::to_integer<unsigned>(b[i]);
    s.push_back(kHex[v >> 4]);
    s.push_back(kHex[v & 0xf]);
  }
  return s;
}

}  // namespace quillance::core
