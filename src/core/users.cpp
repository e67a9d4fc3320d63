/*
 * Reads the user and role rows behind sign-in and permission checks, and inserts the first
 * administrator. The database functions take a cached statement from the connection, step it once
 * and copy its columns into plain strings. A user that isn't found is an empty optional, kept
 * apart from a failure, which travels as the error of the Result.
 */
#include "core/users.hpp"

#include "core/json.hpp"
#include "core/storage_error.hpp"

namespace quillance::core {

namespace {

// Runs a one-parameter lookup; returns whether a row is there, with the statement positioned on it.
Result<bool> lookup(Statement& st, std::string_view param) {
  if (auto b = st.bind(1, param); !b) return pass_db(b);
  auto row = st.step();
  if (!row) return pass_db(row);
  return *row;
}

Result<bool> exists_query(Connection& db, std::string_view sql) {
  auto st = db.prepare_cached(sql);
  if (!st) return pass_db(st);
  auto row = st->step();
  if (!row) return pass_db(row);
  // SELECT EXISTS yields one row whatever the tables hold, so a missing row is a storage failure
  // and not a "no".
  if (!*row) return std::unexpected(storage_error());
  return st->column_int64(0) != 0;
}

}  // namespace

Result<std::optional<ActorRow>> find_actor_row(Connection& db, std::string_view user_id) {
  auto st = db.prepare_cached(kSqlLoadActor);
  if (!st) return pass_db(st);
  auto found = lookup(*st, user_id);
  // lookup has already mapped the database failure, hence pass here and pass_db above.
  if (!found) return pass(found);
  if (!*found) return std::optional<ActorRow>();
  // Filled by position: the columns of kSqlLoadActor must keep the field order of ActorRow. All
  // five are strings, so a swap would still compile.
  return std::optional<ActorRow>(
      ActorRow{st->column_text(0), st->column_text(1), st->column_text(2), st->column_text(3), st->column_text(4)});
}

Result<std::optional<RolePermissionsRow>> find_role_permissions(Connection& db, std::string_view user_id) {
  auto st = db.prepare_cached(kSqlRolePermissions);
  if (!st) return pass_db(st);
  auto found = lookup(*st, user_id);
  if (!found) return pass(found);
  if (!*found) return std::optional<RolePermissionsRow>();
  return std::optional<RolePermissionsRow>(RolePermissionsRow{st->column_text(0), st->column_text(1)});
}

Result<std::optional<LoginRow>> find_login_user(Connection& db, std::string_view username) {
  auto st = db.prepare_cached(kSqlLoginUser);
  if (!st) return pass_db(st);
  auto found = lookup(*st, username);
  if (!found) return pass(found);
  if (!*found) return std::optional<LoginRow>();
  return std::optional<LoginRow>(LoginRow{st->column_text(0), st->column_text(1)});
}

Result<bool> any_user_exists(Connection& db) { return exists_query(db, kSqlAnyUser); }

Status insert_first_admin(Connection& db, std::string_view id, std::string_view username, std::string_view name,
                          std::string_view password_hash) {
  auto st = db.prepare_cached(kSqlInsertFirstAdmin);
  if (!st) return pass_db(st);
  // SQLite numbers parameters from 1. The INSERT names no columns, so the list below must follow
  // the column order of users.
  int i = 1;
  for (std::string_view v : {id, username, name, password_hash}) {
    if (auto b = st->bind(i++, v); !b) return pass_db(b);
  }
  if (auto r = st->run(); !r) return pass_db(r);
  return {};
}

Result<bool> admin_role_intact(Connection& db) { return exists_query(db, kSqlAdminRoleIntact); }

Result<bool> active_admin_user_exists(Connection& db) { return exists_query(db, kSqlActiveAdminUser); }

Result<std::vector<std::string>> parse_permission_list(std::string_view stored) {
  json v = json::parse(stored.begin(), stored.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, unreadable text comes back discarded; {} parses, but fails the array
  // test.
  if (v.is_discarded() || !v.is_array()) return std::unexpected(storage_error());
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One wrong element refuses the whole list: ["a",1] gives an error, not ["a"].
    if (!e.is_string()) return std::unexpected(storage_error());
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace quillance::core
