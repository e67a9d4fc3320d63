/*
 * Serves the time from one replaceable source guarded by a mutex. A ScopedClock saves the current
 * source, installs one that reads its own counter, and restores the saved one when destroyed.
 * Nested ones must therefore end in reverse order of creation.
 */
#include "core/clock.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace quillance::core {

namespace {

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

// Empty means the system clock.
std::function<Clock::time_point()>& clock_source() {
  static std::function<Clock::time_point()> f;
  return f;
}

}  // namespace

Clock::time_point now() {
  std::function<Clock::time_point()> f;
  {
    std::lock_guard lock(clock_mutex());
    // Copied under the lock and called after its release, so a source may call set_clock without a
    // deadlock.
    f = clock_source();
  }
  return f ? f() : Clock::now();
}

std::int64_t unix_now() {
  // Floor also rounds down before 1970: -0.5 s gives -1, where a cast would give 0.
  auto secs = std::chrono::floor<std::chrono::seconds>(now().time_since_epoch());
  return static_cast<std::int64_t>(secs.count());
}

void set_clock(std::function<Clock::time_point()> source) {
  std::lock_guard lock(clock_mutex());
  clock_source() = std::move(source);
}

void reset_clock() { set_clock({}); }

struct ScopedClock::State {
  std::atomic<Clock::rep> ticks{0};
};

ScopedClock::ScopedClock(Clock::time_point at) : state_(std::make_shared<State>()) {
  state_->ticks.store(at.time_since_epoch().count());
  {
    std::lock_guard lock(clock_mutex());
    previous_ = clock_source();
  }
  // The lambda shares ownership of the counter, so a copy still held by now() outlives the
  // ScopedClock.
  std::shared_ptr<State> s = state_;
  set_clock([s] { return Clock::time_point(Clock::duration(s->ticks.load())); });
}

ScopedClock::ScopedClock(std::int64_t unix_seconds) : ScopedClock(Clock::time_point(std::chrono::seconds(unix_seconds))) {}

ScopedClock::~ScopedClock() { set_clock(std::move(previous_)); }

void ScopedClock::set(Clock::time_point at) { state_->ticks.store(at.time_since_epoch().count()); }

void ScopedClock::set_unix(std::int64_t unix_seconds) { set(Clock::time_point(std::chrono::seconds(unix_seconds))); }

void ScopedClock::advance(Clock::duration by) { state_->ticks.fetch_add(by.count()); }

Clock::time_point ScopedClock::at() const { return Clock::time_point(Clock::duration(state_->ticks.load())); }

}  // namespace quillance::core
