#pragma once

namespace quillance::platform {

// Lets the heap grow in large steps, once, at the start of the process; see heap.cpp.
void grow_heap_in_large_steps();

}  // namespace quillance::platform
