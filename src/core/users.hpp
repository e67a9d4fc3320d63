#pragma once
// The statements on `users` and `roles` that sign-in, sessions, verification and the backup
// check run, and small functions over them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace quillance::core {

inline constexpr std::string_view kAdminRoleId = "admin";

inline constexpr std::string_view kSqlLoadActor =
    "SELECT u.name,u.username,u.role_id,r.name,r.permissions FROM users u JOIN roles r ON r.id=u.role_id WHERE "
    "u.id=?1 AND u.active=1 AND r.active=1";
inline constexpr std::string_view kSqlRolePermissions =
    "SELECT u.role_id,r.permissions FROM users u JOIN roles r ON r.id=u.role_id WHERE u.id=?1 AND u.active=1 AND "
    "r.active=1";
inline constexpr std::string_view kSqlLoginUser =
    "SELECT id,password_hash FROM users WHERE username=?1 COLLATE NOCASE AND active=1";
inline constexpr std::string_view kSqlAnyUser = "SELECT EXISTS(SELECT 1 FROM users)";
inline constexpr std::string_view kSqlInsertFirstAdmin = "INSERT INTO users VALUES(?1,?2,?3,?4,'admin',1)";
inline constexpr std::string_view kSqlAdminRoleIntact =
    "SELECT EXISTS(SELECT 1 FROM roles WHERE id='admin' AND name='Administrator' AND active=1)";
inline constexpr std::string_view kSqlActiveAdminUser =
    "SELECT EXISTS(SELECT 1 FROM users WHERE role_id='admin' AND active=1)";

struct ActorRow {
  std::string name;
  std::string username;
  std::string role_id;
  std::string role_name;
  std::string permissions;  // the stored JSON text of roles.permissions
};

struct RolePermissionsRow {
  std::string role_id;
  std::string permissions;  // stored JSON text
};

struct LoginRow {
  std::string id;
  std::string password_hash;
};

// An active user of an active role; nullopt when there is none. Storage failures are mapped.
Result<std::optional<ActorRow>> find_actor_row(Connection& db, std::string_view user_id);
Result<std::optional<RolePermissionsRow>> find_role_permissions(Connection& db, std::string_view user_id);
// The active user whose username equals the typed one under NOCASE (ASCII case only).
Result<std::optional<LoginRow>> find_login_user(Connection& db, std::string_view username);
// True as soon as any user row exists, active or not.
Result<bool> any_user_exists(Connection& db);
// Inserts the first administrator (role 'admin', active).
Status insert_first_admin(Connection& db, std::string_view id, std::string_view username, std::string_view name,
                          std::string_view password_hash);
// The seeded administrator role still exists, active, named Administrator (NOCASE).
Result<bool> admin_role_intact(Connection& db);
// At least one active user holds the role 'admin'.
Result<bool> active_admin_user_exists(Connection& db);

// A stored permissions text read as a JSON array of strings, in stored order; anything else
// (an object, a number in the array, trailing text) is an error ("STORAGE_ERROR").
Result<std::vector<std::string>> parse_permission_list(std::string_view stored);

}  // namespace quillance::core
