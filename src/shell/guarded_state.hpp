#pragma once
// The application state behind one mutex that remembers a holder that ended abnormally.
// Once a call has thrown while holding it, the state may be half-changed (an open savepoint,
// a transaction left behind), so nobody may use it again until the program restarts: every
// later caller is told the state is unavailable, which the commands answer as "STORAGE_ERROR".
// A state that was never opened because its opening was refused keeps the code of that refusal
// instead, so every later caller can be told why there is no state.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quillance::shell {

template <class T>
class GuardedState {
 public:
  // Stored once, at the end of the set-up step.
  void store(std::unique_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Set once, instead of store, when the opening was refused: the slot stays empty for good.
  void refuse(std::string code) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(code);
  }

  std::optional<std::string> refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Runs f(T&) under the mutex. nullopt: no state, or the mutex is poisoned (before the call, or
  // by this very call throwing).
  template <class F>
  auto with(F&& f) -> std::optional<std::invoke_result_t<F, T&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_ || !value_) return std::nullopt;
    try {
      return std::forward<F>(f)(*value_);
    } catch (...) {
      poisoned_ = true;
      return std::nullopt;
    }
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::unique_ptr<T> value_;
  std::optional<std::string> refusal_;
};

}  // namespace quillance::shell
