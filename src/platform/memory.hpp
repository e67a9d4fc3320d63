#pragma once
// How freed memory goes back to the system while a long run of whole-file steps goes on.
//
// A start-up's verification, and a restore's, run one step after another, each building its own
// rows, sets and statement caches and freeing them when done. By default the allocator hands the
// freed top of each thread's heap back to the system at once, and the next step asks for it
// again, one page fault at a time. Within a KeepFreedMemory scope the allocator keeps up to
// kKeptBytes of freed memory at the top of each heap for the next step; when the outermost scope
// ends, the usual setting returns and everything free is given back, on a thread of its own so
// that the caller goes on at once. On the five-year reference data a start-up on two cores took
// about 30,000 fewer page faults and about 0.5 s less, and ended holding about 80 MB of its own
// memory instead of about 360 MB.
#include <cstddef>

namespace quillance::platform {

class KeepFreedMemory {
 public:
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

  KeepFreedMemory();
  ~KeepFreedMemory();
  KeepFreedMemory(const KeepFreedMemory&) = delete;
  KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;
};

}  // namespace quillance::platform
