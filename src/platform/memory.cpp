#include "platform/memory.hpp"

#include <malloc.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace quillance::platform {

namespace {

// The allocator's own padding when no scope is open (its documented default).
constexpr int kUsualTopPad = 128 * 1024;

std::mutex scopes_mutex;
int open_scopes = 0;

}  // namespace

KeepFreedMemory::KeepFreedMemory() {
  std::lock_guard lock(scopes_mutex);
  if (open_scopes++ == 0) ::mallopt(M_TOP_PAD, static_cast<int>(kKeptBytes));
}

KeepFreedMemory::~KeepFreedMemory() {
  std::lock_guard lock(scopes_mutex);
  if (--open_scopes != 0) return;
  ::mallopt(M_TOP_PAD, kUsualTopPad);
  // Giving everything back walks every heap (about 0.1 s after a start-up on the five-year
  // reference data): it runs beside the caller, whose answer does not depend on it.
  try {
    std::thread([] { ::malloc_trim(0); }).detach();
  } catch (const std::system_error&) {
    ::malloc_trim(0);
  }
}

}  // namespace quillance::platform
