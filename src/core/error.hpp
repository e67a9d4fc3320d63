#pragma once
// One error code travels back from every operation: an upper-case code text such as
// "INVALID_INPUT" (or, for two password rules, an English sentence). Nothing else crosses a
// module boundary: no exception, no message from a library.
#include <expected>
#include <string>
#include <utility>

namespace quillance::core {

struct Error {
  std::string code;

  Error() = default;
  explicit Error(std::string c) : code(std::move(c)) {}
  explicit Error(const char* c) : code(c) {}
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// For operations that succeed with nothing to say.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string code) { return std::unexpected(Error(std::move(code))); }

// Passes a failure on unchanged, one line per step: `if (!r) return core::pass(r);`. A database
// failure that has not been mapped to a code yet keeps its own type, so it cannot slip through
// where an Error is expected.
template <class T, class E>
std::unexpected<E> pass(const std::expected<T, E>& failed) {
  return std::unexpected(failed.error());
}

}  // namespace quillance::core
