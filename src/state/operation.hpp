#pragma once
// The one shape of every operation a domain module serves. The gateway has already checked the
// session (and the permissions its rules name) when a handler runs, so a handler receives the
// signed-in actor instead of a token. Each module publishes its handlers as one table of
// name → handler rows in its operations.cpp; the gateway finds a handler by the operation's name.
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"

namespace quillance::state {

using Handler = core::Result<json> (*)(AppState& state, const Actor& actor, const json& args);

struct Operation {
  std::string_view name;
  Handler handler;
};

using OperationTable = std::span<const Operation>;

}  // namespace quillance::state
