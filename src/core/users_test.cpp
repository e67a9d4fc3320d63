#include "core/users.hpp"

#include <gtest/gtest.h>

#include "core/storage_error.hpp"
#include "core/test_schema.hpp"

namespace quillance::core {
namespace {

TEST(Users, FirstAdministratorAndLookups) {
  auto db = testing::memory_db({testing::kUsersAndRoles});
  EXPECT_FALSE(any_user_exists(db).value());
  EXPECT_TRUE(admin_role_intact(db).value());
  EXPECT_FALSE(active_admin_user_exists(db).value());
  ASSERT_TRUE(insert_first_admin(db, "u1", "Admin", "Amina", "$argon2id$x"));
  EXPECT_TRUE(any_user_exists(db).value());
  EXPECT_TRUE(active_admin_user_exists(db).value());
  EXPECT_EQ(testing::code(insert_first_admin(db, "u2", "ADMIN", "Other", "h")), "DUPLICATE_REFERENCE");

  auto login = find_login_user(db, "admin");
  ASSERT_TRUE(login && *login);
  EXPECT_EQ((*login)->id, "u1");
  EXPECT_EQ((*login)->password_hash, "$argon2id$x");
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
  auto db = testing::memory_db({testing::kUsersAndRoles,
                                "INSERT INTO roles VALUES('r1','Ventes','[\"invoices.view\"]',0);"
                                "INSERT INTO users VALUES('u1','sara','Sara','h','r1',1);"
                                "INSERT INTO users VALUES('u2','Élise','Élise','h','admin',0);"});
  EXPECT_TRUE(any_user_exists(db).value());
  EXPECT_FALSE(active_admin_user_exists(db).value());
  EXPECT_EQ(find_actor_row(db, "u1").value(), std::nullopt);  // role archived
  EXPECT_EQ(find_role_permissions(db, "u1").value(), std::nullopt);
  EXPECT_EQ(find_login_user(db, "Élise").value(), std::nullopt);  // user archived
  // NOCASE folds ASCII only: a capital É beside a small é are two names.
  EXPECT_TRUE(testing::run_sql(db, "INSERT INTO users VALUES('u3','élise','E','h','admin',1)"));
  EXPECT_EQ(find_login_user(db, "ÉLISE").value(), std::nullopt);
  EXPECT_TRUE(find_login_user(db, "éLISE").value().has_value());
  ASSERT_TRUE(db.exec("UPDATE roles SET name='Admins' WHERE id='admin'"));
  EXPECT_FALSE(admin_role_intact(db).value());
  ASSERT_TRUE(db.exec("UPDATE roles SET name='ADMINISTRATOR' WHERE id='admin'"));
  EXPECT_TRUE(admin_role_intact(db).value());
}

TEST(Users, TableRulesSurfaceAsCodes) {
  auto db = testing::memory_db({testing::kUsersAndRoles});
  auto code = [&](const char* sql) {
    auto r = testing::run_sql(db, sql);
    return r ? std::string("OK") : map_storage_error(r.error()).code;
  };
  EXPECT_EQ(code("INSERT INTO users VALUES('u1','x','X','h','ghost',1)"), "INVALID_REFERENCE");
  EXPECT_EQ(code("INSERT INTO roles VALUES('r1','R','{not json',1)"), "STORAGE_ERROR");
  EXPECT_EQ(code("INSERT INTO roles VALUES('r1','R','{}',1)"), "OK");
  EXPECT_EQ(code("INSERT INTO roles VALUES('r2','r','[]',1)"), "DUPLICATE_REFERENCE");
  EXPECT_EQ(code("INSERT INTO roles VALUES('r3','S','[]',2)"), "STORAGE_ERROR");
}

TEST(Users, PermissionListMustBeAnArrayOfStrings) {
  EXPECT_EQ(parse_permission_list(R"(["invoices.view","invoices.view","x"])").value(),
            (std::vector<std::string>{"invoices.view", "invoices.view", "x"}));
  EXPECT_TRUE(parse_permission_list("[]").value().empty());
  for (const char* bad : {"{}", "[1]", R"(["a"] x)", "", "null", R"("a")"}) {
    auto r = parse_permission_list(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(testing::code(r), "STORAGE_ERROR");
  }
}

}  // namespace
}  // namespace quillance::core
