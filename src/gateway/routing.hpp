#pragma once
// Routing of operation names. Names compare byte for byte: case matters, nothing is trimmed.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "gateway/handler_tables.hpp"

namespace quillance::gateway {

// The administrative set, served by dispatch_admin.
bool is_phase3_operation(std::string_view name);
// The financial set; "documents.save" belongs to it only when args is an object whose "kind"
// is the text "invoice".
bool is_phase2_operation(std::string_view name, const json& args);

// Routes by name, first match wins; see the order in routing.cpp.
core::Result<json> dispatch_operation(AppState& state, const Token& token, const std::string& operation, json args);
core::Result<json> dispatch_operation(const HandlerTables& tables, AppState& state, const Token& token,
                                      const std::string& operation, json args);

// The administrative router: permission from the name (and the "entity" argument), one session
// check, a second one with "documents.export" for the exports, then the handler.
core::Result<json> dispatch_admin(const HandlerTables& tables, AppState& state, const Token& token,
                                  const std::string& operation, json args);

// The five operations around the session.
core::Result<json> handle_app_info(AppState& state);
core::Result<json> handle_auth_setup(AppState& state, const json& args);
core::Result<json> handle_auth_login(AppState& state, const json& args);
core::Result<json> handle_auth_logout(AppState& state, const Token& token);
core::Result<json> handle_auth_me(AppState& state, const Token& token);

// The key of the login-attempt map: the typed name lower-cased with Unicode case mapping.
std::string login_attempt_key(std::string_view username);

inline constexpr std::int64_t kThrottleFailures = 5;
inline constexpr std::int64_t kThrottleWindow = 59;  // seconds after the last counted failure

}  // namespace quillance::gateway
