/*
 * Runs the user and role queries against a freshly migrated database, so the table constraints and
 * the seeded administrator role take part in the results. The tests cover the first administrator,
 * rows hidden by an inactive user or role, the error codes of broken table rules, and the reading
 * of permission lists. Within a test the statements build on each other, so their order matters.
 */
#include "core/users.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/storage_error.hpp"
#include "core/test_support.hpp"
#include "support/migrated_db.hpp"

namespace quillance::core {
namespace {

using quillance::testing::seed;

TEST(Users, FirstAdministratorAndLookups) {
  auto db = quillance::testing::migrated_db();
  EXPECT_FALSE(any_user_exists(db).value());
  EXPECT_TRUE(admin_role_intact(db).value());
  EXPECT_FALSE(active_admin_user_exists(db).value());
  ASSERT_TRUE(insert_first_admin(db, "u1", "Admin", "Amina", "$argon2id$x"));
  EXPECT_TRUE(any_user_exists(db).value());
  EXPECT_TRUE(active_admin_user_exists(db).value());
  // Id and name differ from the first row; the username alone collides, as "ADMIN" equals "Admin"
  // without regard to ASCII case.
  EXPECT_EQ(testing::code(insert_first_admin(db, "u2", "ADMIN", "Other", "h")), "DUPLICATE_REFERENCE");

  auto login = find_login_user(db, "admin");
  ASSERT_TRUE(login && *login);
  EXPECT_EQ((*login)->id, "u1");
  EXPECT_EQ((*login)->password_hash, "$argon2id$x");
  // NOCASE ignores case, not spaces: the typed name isn't trimmed.
  EXPECT_EQ(find_login_user(db, "admin ").value(), std::nullopt);

  auto actor = find_actor_row(db, "u1");
  ASSERT_TRUE(actor && *actor);
  EXPECT_EQ((*actor)->name, "Amina");
  EXPECT_EQ((*actor)->username, "Admin");
  EXPECT_EQ((*actor)->role_id, "admin");
  EXPECT_EQ((*actor)->role_name, "Administrator");
  EXPECT_EQ((*actor)->permissions, "[]");
  auto perms = find_role_permissions(db, "u1");
  ASSERT_TRUE(perms && *perms);
  EXPECT_EQ((*perms)->role_id, "admin");
}

TEST(Users, InactiveUsersAndRolesAreNotFoundButStillCount) {
  auto db = quillance::testing::migrated_db();
  // The role is inactive while its user sara is active, so the lookups by id below can fail only
  // on the role's flag.
  seed(db, "INSERT INTO roles(id,name,permissions,active) VALUES(?1,?2,?3,?4)",
       {std::string("r1"), std::string("Ventes"), std::string(R"(["invoices.view"])"), std::int64_t{0}});
  const char* insert_user = "INSERT INTO users(id,username,name,password_hash,role_id,active) VALUES(?1,?2,?3,'h',?4,?5)";
  seed(db, insert_user, {std::string("u1"), std::string("sara"), std::string("Sara"), std::string("r1"), std::int64_t{1}});
  seed(db, insert_user, {std::string("u2"), std::string("Élise"), std::string("Élise"), std::string("admin"), std::int64_t{0}});
  EXPECT_TRUE(any_user_exists(db).value());
  // Élise holds the admin role but is inactive, and sara is active in another role; neither
  // satisfies both conditions.
  EXPECT_FALSE(active_admin_user_exists(db).value());
  EXPECT_EQ(find_actor_row(db, "u1").value(), std::nullopt);  // role archived
  EXPECT_EQ(find_role_permissions(db, "u1").value(), std::nullopt);
  EXPECT_EQ(find_login_user(db, "Élise").value(), std::nullopt);  // user archived
  // NOCASE folds ASCII only: a capital É beside a small é are two names.
  EXPECT_TRUE(testing::run_sql(db, insert_user,
                               {std::string("u3"), std::string("élise"), std::string("E"), std::string("admin"), std::int64_t{1}}));
  // This folds to "Élise", the name of the inactive u2; u3 begins with a small é and doesn't
  // match.
  EXPECT_EQ(find_login_user(db, "ÉLISE").value(), std::nullopt);
  // Here é is identical byte for byte and only LISE needs folding, so the active u3 is found.
  EXPECT_TRUE(find_login_user(db, "éLISE").value().has_value());
  const char* rename = "UPDATE roles SET name=?2 WHERE id=?1";
  seed(db, rename, {std::string("admin"), std::string("Admins")});
  EXPECT_FALSE(admin_role_intact(db).value());
  seed(db, rename, {std::string("admin"), std::string("ADMINISTRATOR")});
  // The query compares with 'Administrator' and names no collation, so this match rests on the
  // collation of the name column.
  EXPECT_TRUE(admin_role_intact(db).value());
}

TEST(Users, TableRulesSurfaceAsCodes) {
  auto db = quillance::testing::migrated_db();
  // run_sql hands back the raw database failure, so the mapping to a code is applied here.
  auto code = [&](const char* sql) {
    auto r = testing::run_sql(db, sql);
    return r ? std::string("OK") : map_storage_error(r.error()).code;
  };
  EXPECT_EQ(code("INSERT INTO users VALUES('u1','x','X','h','ghost',1)"), "INVALID_REFERENCE");
  EXPECT_EQ(code("INSERT INTO roles VALUES('r1','R','{not json',1)"), "STORAGE_ERROR");
  // An object is valid JSON and the table takes it; parse_permission_list is what refuses it on
  // reading. The failed insert above left the id r1 free.
  EXPECT_EQ(code("INSERT INTO roles VALUES('r1','R','{}',1)"), "OK");
  // Needs the row just stored: 'r' collides with its name 'R', while the id is new.
  EXPECT_EQ(code("INSERT INTO roles VALUES('r2','r','[]',1)"), "DUPLICATE_REFERENCE");
  EXPECT_EQ(code("INSERT INTO roles VALUES('r3','S','[]',2)"), "STORAGE_ERROR");
}

TEST(Users, PermissionListMustBeAnArrayOfStrings) {
  EXPECT_EQ(parse_permission_list(R"(["invoices.view","invoices.view","x"])").value(),
            (std::vector<std::string>{"invoices.view", "invoices.view", "x"}));
  EXPECT_TRUE(parse_permission_list("[]").value().empty());
  // In order: an object, a non-string element, trailing text, empty text, a JSON null and a bare
  // string.
  for (const char* bad : {"{}", "[1]", R"(["a"] x)", "", "null", R"("a")"}) {
    auto r = parse_permission_list(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(testing::code(r), "STORAGE_ERROR");
  }
}

}  // namespace
}  // namespace quillance::core
