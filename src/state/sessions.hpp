#pragma once
// Sessions, actors and permission checks. Everything here runs under the one mutex of the
// application state, so nothing locks on its own. "Now" comes from the core clock, which tests
// can set.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/app_state.hpp"

namespace quillance::state {

inline constexpr std::int64_t kSessionIdleLimit = 1800;
inline constexpr std::int64_t kSessionAbsoluteLimit = 43200;
inline constexpr std::int64_t kSessionFutureTolerance = 300;

// Every permission of the system, in the order the administrator's actor lists them.
inline constexpr std::array<std::string_view, 32> ALL_PERMISSIONS = {
    "deliveries.invoice", "deliveries.view",    "deliveries.manage", "deliveries.confirm", "deliveries.reverse",
    "orders.cancel",      "orders.view",        "orders.manage",     "orders.confirm",     "dashboard.view",
    "clients.view",       "clients.manage",     "catalog.view",      "catalog.manage",     "quotations.view",
    "quotations.manage",  "quotations.validate", "invoices.view",    "invoices.manage",    "invoices.validate",
    "credits.view",       "credits.manage",     "payments.view",     "payments.manage",    "reports.view",
    "documents.export",   "users.manage",       "roles.manage",      "company.manage",     "settings.manage",
    "backup.manage",      "audit.view"};

// The three time rules at `now`.
bool session_times_valid(const Session& s, std::int64_t now);

// Finds the token's session, enforces the time limits (removing a session that fails them),
// refreshes last_seen, loads the actor and, when given, requires the permission.
// "UNAUTHORIZED" or "FORBIDDEN".
core::Result<Actor> check_session(AppState& state, const std::optional<std::string>& token,
                                  std::optional<std::string_view> permission);

// The user and role rows of an active user of an active role. "STORAGE_ERROR" when there is
// no such row or the role's permissions are not a JSON array of strings; a failing statement
// gives its mapped storage code.
core::Result<Actor> load_actor(core::Connection& db, const std::string& user_id);

// The time rules only, without refreshing or removing anything. "UNAUTHORIZED".
core::Status check_session_times(const Session* session);
core::Status check_session_times(const std::optional<Session>& session);

// Re-reads the user and role inside the caller's transaction; the first listed permission the
// role lacks answers "FORBIDDEN"; no such active user and role: "UNAUTHORIZED".
core::Status require_permissions(core::Connection& db, const std::string& user_id,
                                 const std::vector<std::string>& permissions);

// Whether the actor loaded for this request holds the permission, and the same as a step:
// "FORBIDDEN" when it does not. For permissions that depend on the arguments (an entity, a kind),
// checked by the handler after the gateway's session check.
bool holds_permission(const Actor& actor, std::string_view permission);
core::Status require_permission(const Actor& actor, std::string_view permission);

// {id, name, username, role_id, permissions}.
json actor_json(const Actor& actor);

// The session map's own operations, for the handlers that need them.
const Session* find_session(const AppState& state, const std::optional<std::string>& token);
void clear_sessions(AppState& state);

}  // namespace quillance::state
