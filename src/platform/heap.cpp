#include "platform/heap.hpp"

#include <malloc.h>

namespace quillance::platform {

// The whole verification of a start reads years of rows into short-lived values on a few threads
// at once, and each thread's heap grew and shrank by small steps all along: the kernel mapping
// and clearing those pages again was a quarter of a start's system time on two cores. A heap that
// grows by this much more each time asks the kernel far less often; what it keeps beyond its use
// is address space, which costs memory only once written.
void grow_heap_in_large_steps() {
  constexpr int kTopPad = 64 * 1024 * 1024;
  ::mallopt(M_TOP_PAD, kTopPad);
}

}  // namespace quillance::platform
