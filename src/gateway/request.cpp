#include <exception>
#include <vector>

#include "gateway/gateway.hpp"
#include "gateway/routing.hpp"
#include "platform/recovery_lock.hpp"
#include "state/data_files.hpp"
#include "state/epoch.hpp"

namespace quillance::gateway {

namespace {

constexpr std::size_t kMaxArgsDepth = 64;

// Depth of nested arrays and objects, without recursion, stopping as soon as the limit is
// passed; a scalar has depth 0.
bool deeper_than(const json& root, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

core::Result<json> handle_request(AppState& state, std::optional<std::string> token, const std::string& operation,
                                  json args) {
  // Nothing thrown below may cross into the shell or the command line: every exception becomes
  // a storage error, and the lock and any open transaction are released by their owners.
  try {
    // The text parsers already refuse deeper nesting; a value built in memory gets the same rule.
    if (deeper_than(args, kMaxArgsDepth)) return core::fail("INVALID_INPUT");
    auto lock = platform::acquire_recovery_lock(state.data_dir, kRequestLockTimeout);
    if (!lock) return core::pass(lock);
    if (state.ledger == nullptr) return core::fail("STORAGE_ERROR");
    // The gate's answers stand on the files the state holds: a path that names another file
    // now is refused before anything is read from it or written.
    if (auto held = state::check_data_files(state); !held) return core::pass(held);
    // Another process's commit since the last request: what was remembered goes in one forget.
    state::observe_epoch(state);
    if (auto gate = state.ledger->gate(state); !gate) return core::pass(gate);
    auto result = dispatch_operation(state, token, operation, std::move(args));
    lock->release();
    return result;
  } catch (...) {
    return core::fail("STORAGE_ERROR");
  }
}

}  // namespace quillance::gateway
