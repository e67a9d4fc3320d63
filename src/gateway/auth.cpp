/*
 * Answers app.info and the auth operations. Users and audit rows live in the database, while
 * sessions and failed-attempt counts are maps in AppState. Sign-in goes through the throttle, the
 * password check and the loading of the actor before it opens a session under a new token, which
 * sign-out and auth.me are later given. The order of audit writes against other changes decides
 * what remains when such a write fails.
 */
#include <string>

#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/passwords.hpp"
#include "core/sqlite.hpp"
#include "core/storage_error.hpp"
#include "core/text_case.hpp"
#include "core/users.hpp"
#include "gateway/routing.hpp"
#include "state/sessions.hpp"

namespace quillance::gateway {

namespace {

// A valid PHC string that no typed password matches in practice; verifying against it when the
// name is unknown makes a failed sign-in cost the same whether or not the user exists.
const std::string& decoy_hash() {
  static const std::string hash = [] {
    auto h = core::hash_password(core::new_id() + core::new_id());
    return h ? *h : std::string();
  }();
  return hash;
}

}  // namespace

// "Admin" and "ADMIN" both give "admin", so typing a name in another case does not start a new
// count.
std::string login_attempt_key(std::string_view username) { return core::lower_text(username); }

core::Result<json> handle_app_info(AppState& state, const Token& /*token*/, const json& /*args*/) {
  auto initialized = core::any_user_exists(state.db);
  if (!initialized) return core::pass(initialized);
  return json{{"name", "Tavmir Quillance Vexa"},
              {"version", "1.2.0"},
              {"productId", "TAVMIR_QUILLANCE_VEXA"},
              {"initialized", *initialized}};
}

core::Result<json> handle_auth_setup(AppState& state, const Token& /*token*/, const json& args) {
  // Immediate takes SQLite's write lock before the emptiness test, so two set-ups cannot both find
  // no user. An early return below leaves the transaction uncommitted, and no row is kept.
  auto tx = core::map_db(core::Transaction::begin(state.db, core::Transaction::Kind::Immediate));
  if (!tx) return core::pass(tx);
  // The emptiness test comes before the arguments: an initialised database answers the same
  // whatever was sent.
  auto any = core::any_user_exists(state.db);
  if (!any) return core::pass(any);
  if (*any) return core::fail("ALREADY_INITIALIZED");
  auto username = core::required_text(args, "username");
  if (!username) return core::pass(username);
  auto name = core::required_text(args, "name");
  if (!name) return core::pass(name);
  auto password = core::required_text(args, "password");
  if (!password) return core::pass(password);
  auto hash = core::hash_password(*password);
  if (!hash) return core::pass(hash);
  const std::string id = core::new_id();
  if (auto s = core::insert_first_admin(state.db, id, *username, *name, *hash); !s) return core::pass(s);
  if (auto s = core::write_audit(state.db, id, "ADMIN_CREATED", id); !s) return core::pass(s);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return json{{"ok", true}};
}

core::Result<json> handle_auth_login(AppState& state, const Token& /*token*/, const json& args) {
  auto username = core::required_text(args, "username");
  if (!username) return core::pass(username);
  auto password = core::required_text(args, "password");
  if (!password) return core::pass(password);
  const std::int64_t now = core::unix_now();
  const std::string key = login_attempt_key(*username);

  // Stands before the password check, so even the right password is refused here. The entry is
  // left untouched, so refused attempts do not prolong the wait.
  if (auto it = state.login_attempts.find(key); it != state.login_attempts.end()) {
    if (it->second.failures >= kThrottleFailures && now - it->second.last_failure <= kThrottleWindow) {
      return core::fail("LOGIN_THROTTLED");
    }
  }

  auto row = core::find_login_user(state.db, *username);
  if (!row) return core::pass(row);
  const bool verified = row->has_value() ? core::verify_password(*password, (*row)->password_hash)
                                         : (core::verify_password(*password, decoy_hash()), false);
  if (!verified) {
    auto it = state.login_attempts.find(key);
    std::int64_t count = 1;
    // Failures at 0, 59 and 118 s count 1, 2, 3; one at 178 s comes 60 s after the last and starts
    // again at 1.
    if (it != state.login_attempts.end() && now - it->second.last_failure < 60) count = it->second.failures + 1;
    // Stored before the audit write, so a failing write does not lose the count.
    state.login_attempts[key] = state::LoginAttempts{count, now};
    if (auto s = core::write_audit(state.db, "", "LOGIN_FAILED", ""); !s) return core::pass(s);
    return core::fail("INVALID_CREDENTIALS");
  }

  const std::string user_id = (*row)->id;
  auto actor = state::load_actor(state.db, user_id);
  // The password was right but the actor could not be loaded: the answer is that of a wrong
  // password, without a count or an audit row.
  if (!actor) return core::fail("INVALID_CREDENTIALS");
  state.login_attempts.erase(key);
  std::string token = core::new_id();
  // Comes before the session is stored: if this write fails, no session exists and no token is
  // returned.
  if (auto s = core::write_audit(state.db, user_id, "LOGIN_SUCCEEDED", user_id); !s) return core::pass(s);
  state.sessions.insert_or_assign(token, state::Session{user_id, now, now});
  return json{{"token", std::move(token)}, {"user", state::actor_json(*actor)}};
}

core::Result<json> handle_auth_logout(AppState& state, const Token& token, const json& /*args*/) {
  if (token) {
    if (auto it = state.sessions.find(*token); it != state.sessions.end()) {
      // Copied first, because erase destroys the session that holds it.
      const std::string user_id = it->second.user_id;
      // The session's age is not checked, and it is gone even if the audit write then fails.
      state.sessions.erase(it);
      if (auto s = core::write_audit(state.db, user_id, "LOGOUT", user_id); !s) return core::pass(s);
    }
  }
  return json{{"ok", true}};
}

core::Result<json> handle_auth_me(AppState& state, const Token& token, const json& /*args*/) {
  auto actor = state::check_session(state, token, std::nullopt);
  if (!actor) return core::pass(actor);
  return state::actor_json(*actor);
}

}  // namespace quillance::gateway
