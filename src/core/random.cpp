/*
 * Fills a buffer by calling getrandom in a loop, since one call may deliver fewer bytes than asked
 * or be interrupted by a signal.
 */
#include "core/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace quillance::core {

Status fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("STORAGE_ERROR");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace quillance::core
