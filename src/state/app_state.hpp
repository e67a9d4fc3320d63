#pragma once
// The application state and the signed-in user, as every handler of the process sees them.
// They live in this low module so that the domain modules, which sit below the gateway and
// receive the state from it, can name them; the gateway re-exports them as gateway::AppState
// and friends.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::state {

// One signed-in session, keyed in AppState::sessions by its token (a UUID v4 text).
struct Session {
  std::string user_id;
  std::int64_t created_at = 0;  // Unix seconds of the sign-in
  std::int64_t last_seen = 0;   // Unix seconds of the last successful check_session
};

// Failed sign-ins of one lower-cased user name.
struct LoginAttempts {
  std::int64_t failures = 0;
  std::int64_t last_failure = 0;
};

struct AppState {
  std::string data_dir;
  core::Connection db;
  std::unordered_map<std::string, Session> sessions;
  std::unordered_map<std::string, LoginAttempts> login_attempts;
};

// The signed-in user, loaded afresh for each checked request and never stored.
struct Actor {
  std::string id;
  std::string name;
  std::string username;
  std::string role_id;
  std::vector<std::string> permissions;
};

}  // namespace quillance::state
