/*
 * Decides whether a token stands for a live session and what its user may do. check_session goes
 * from the session map through the time rules to load_actor, which reads the user and role from
 * the database on each call, so a changed role counts from the next request. require_permissions
 * repeats that reading on the caller's connection without touching the map. In both paths the
 * administrator role gets the full built-in list.
 */
#include "state/sessions.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/storage_error.hpp"
#include "core/users.hpp"

namespace quillance::state {

namespace {

std::vector<std::string> all_permissions() { return {ALL_PERMISSIONS.begin(), ALL_PERMISSIONS.end()}; }

bool holds(const std::vector<std::string>& list, std::string_view permission) {
  return std::find(list.begin(), list.end(), permission) != list.end();
}

}  // namespace

// The limits are inclusive. With last_seen 1000 the idle rule passes at now 2800 (a difference of
// 1800) and fails at 2801. A clock set back is tolerated up to 300: created_at 1000 passes at now
// 700 and fails at 699.
bool session_times_valid(const Session& s, std::int64_t now) {
  // Signed differences; a last_seen after now passes the idle rule.
  return now - s.last_seen <= kSessionIdleLimit && now - s.created_at <= kSessionAbsoluteLimit &&
         now >= s.created_at - kSessionFutureTolerance;
}

core::Result<Actor> load_actor(core::Connection& db, const std::string& user_id) {
  auto row = core::find_actor_row(db, user_id);
  if (!row) return core::pass(row);
  if (!row->has_value()) return std::unexpected(core::storage_error());
  const core::ActorRow& r = **row;
  Actor actor{user_id, r.name, r.username, r.role_id, {}};
  // The administrator's stored list is not parsed, so its content cannot make this load fail.
  if (r.role_id == core::kAdminRoleId) {
    actor.permissions = all_permissions();
  } else {
    auto list = core::parse_permission_list(r.permissions);
    if (!list) return std::unexpected(core::storage_error());
    actor.permissions = std::move(*list);
  }
  return actor;
}

core::Result<Actor> check_session(AppState& state, const std::optional<std::string>& token,
                                  std::optional<std::string_view> permission) {
  if (!token || state.sessions.empty()) return core::fail("UNAUTHORIZED");
  auto it = state.sessions.find(*token);
  if (it == state.sessions.end()) return core::fail("UNAUTHORIZED");
  const std::int64_t now = core::unix_now();
  if (!session_times_valid(it->second, now)) {
    // Removed for good: the token stays refused even if the clock is later set back.
    state.sessions.erase(it);
    return core::fail("UNAUTHORIZED");
  }
  // Refreshed before the actor and the permission are looked at: a refused request still
  // counts as use of the session.
  it->second.last_seen = now;
  auto actor = load_actor(state.db, it->second.user_id);
  // A storage failure gets the same answer as a missing user. The session stays in the map, so the
  // token works again once the actor can be loaded.
  if (!actor) return core::fail("UNAUTHORIZED");
  if (permission && !holds(actor->permissions, *permission)) return core::fail("FORBIDDEN");
  return actor;
}

core::Status check_session_times(const Session* session) {
  if (session == nullptr || !session_times_valid(*session, core::unix_now())) return core::fail("UNAUTHORIZED");
  return {};
}

core::Status check_session_times(const std::optional<Session>& session) {
  return check_session_times(session ? &*session : nullptr);
}

core::Status require_permissions(core::Connection& db, const std::string& user_id,
                                 const std::vector<std::string>& permissions) {
  auto row = core::find_role_permissions(db, user_id);
  // Unlike load_actor, a failing statement is not told apart from a missing row here.
  if (!row || !row->has_value()) return core::fail("UNAUTHORIZED");
  std::vector<std::string> held;
  if ((*row)->role_id == core::kAdminRoleId) {
    held = all_permissions();
  } else {
    auto list = core::parse_permission_list((*row)->permissions);
    // Refused before the loop, so a role with an unreadable list gets "FORBIDDEN" even when no
    // permission was asked for.
    if (!list) return core::fail("FORBIDDEN");
    held = std::move(*list);
  }
  for (const auto& p : permissions) {
    if (!holds(held, p)) return core::fail("FORBIDDEN");
  }
  return {};
}

bool holds_permission(const Actor& actor, std::string_view permission) { return holds(actor.permissions, permission); }

core::Status require_permission(const Actor& actor, std::string_view permission) {
  if (!holds(actor.permissions, permission)) return core::fail("FORBIDDEN");
  return {};
}

json actor_json(const Actor& actor) {
  return json{{"id", actor.id},
              {"name", actor.name},
              {"username", actor.username},
              {"role_id", actor.role_id},
              {"permissions", actor.permissions}};
}

// Does not look at the time rules, so the session found may have expired; check_session_times
// tests that. The pointer leads into the map and must not be used after its entry is erased, as
// check_session and clear_sessions can do.
const Session* find_session(const AppState& state, const std::optional<std::string>& token) {
  if (!token) return nullptr;
  auto it = state.sessions.find(*token);
  return it == state.sessions.end() ? nullptr : &it->second;
}

void clear_sessions(AppState& state) { state.sessions.clear(); }

}  // namespace quillance::state
