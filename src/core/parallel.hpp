#pragma once
// Work spread over threads: tasks 0 .. count-1 are taken in order, each by the next thread that
// is free. A thread that cannot be started leaves its share to the others; the calling thread
// always works too, so every task runs.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "core/sqlite.hpp"

namespace quillance::core {

// The processors this process may run on: its affinity mask, which `taskset` or a container's
// cpuset narrows, where the count of processors online does not. Threads beyond it only wait
// for each other's turn.
inline unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// `task(k)` for every k, on up to `threads` threads.
template <class Task>
void run_in_parallel(unsigned threads, std::size_t count, Task&& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next++; k < count; k = next++) task(k);
  };
  std::vector<std::thread> running;
  try {
    for (unsigned t = 1; t < std::max(threads, 1u); ++t) running.emplace_back(work);
  } catch (...) {
    // Fewer threads take the same tasks.
  }
  work();
  for (auto& t : running) t.join();
}

// `task(connection, k)` for every k: the calling thread on `own`, one thread more on each of
// `others`.
template <class Task>
void run_beside(Connection& own, std::span<Connection> others, std::size_t count, Task&& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&](Connection& c) {
    for (std::size_t k = next++; k < count; k = next++) task(c, k);
  };
  std::vector<std::thread> running;
  try {
    for (Connection& c : others) running.emplace_back(work, std::ref(c));
  } catch (...) {
    // Fewer threads take the same tasks.
  }
  work(own);
  for (auto& t : running) t.join();
}

// `task(reader, k)` for every k, one thread per reader, each thread on its own reader (the
// calling thread on the first). `readers` must not be empty.
template <class Task>
void run_on_readers(std::vector<Connection>& readers, std::size_t count, Task&& task) {
  run_beside(readers.front(), std::span<Connection>(readers).subspan(1), count, std::forward<Task>(task));
}

}  // namespace quillance::core
