#pragma once
// The one clock of the process. Sessions, "today" and yearly numbering all read it, so a test
// can put the whole back end at any instant with ScopedClock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quillance::core {

using Clock = std::chrono::system_clock;

// The current instant (UTC) from the installed source; the system clock by default.
Clock::time_point now();
// The current instant in whole Unix seconds (UTC), truncated towards the past.
std::int64_t unix_now();

// Replaces the source of now() for the whole process. An empty function restores the system clock.
void set_clock(std::function<Clock::time_point()> source);
void reset_clock();

// For tests: installs a clock that stands still at a given instant until moved, and puts the
// previous source back when it goes out of scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock::time_point at);
  explicit ScopedClock(std::int64_t unix_seconds);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  void set(Clock::time_point at);
  void set_unix(std::int64_t unix_seconds);
  void advance(Clock::duration by);
  Clock::time_point at() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::function<Clock::time_point()> previous_;
};

}  // namespace quillance::core
