/*
 * Runs records.save through a fixture with its own database and compares the answer code, the
 * stored rows, the audit log and the sessions. Each test builds a fresh fixture, signs users in
 * with chosen permissions and sends records, many of them from tables of cases that pair a record
 * with the code expected. A successful save of a user or role ends every session, so a token is
 * good for only one such save and the tests sign in again after it. Refused saves and saves of
 * clients or items keep the token usable, which lets several loops share one.
 */
#include <gtest/gtest.h>

#include "core/passwords.hpp"
#include "masterdata/test_support.hpp"

namespace quillance::masterdata::testing {
namespace {

// Takes the base by value, so the caller's record stays as it was. Members of the patch replace
// those of the same name and new ones are added: a patch with role_id "admin" overrides the
// "clerk" of the base.
json merged(json base, const json& patch) {
  base.update(patch);
  return base;
}

// Sends no active flag, notes, country or ICE, so tests can see what is stored for fields left
// out.
const json kClient = {{"code", "C001"}, {"type", "company"}, {"name", "Atlas Bureautique"}};

TEST(RecordSave, ClientSaveReplacesEveryField) {
  Fixture f;
  const auto token = f.sign_in_with({"clients.view", "clients.manage"});
  json record = kClient;
  record["notes"] = "  paie a 30 jours  ";
  record["ice"] = " 001234567000089 ";
  const std::string id = f.saved(token, "clients", record);
  // The record had no id, so this one was made by the save.
  EXPECT_EQ(id.size(), 36u);
  auto row = f.rows("SELECT code,country,notes,ice,active FROM clients WHERE id=?1", {id});
  // Texts trimmed; a country left out is stored empty, not the column's default.
  EXPECT_EQ(row, json::parse(R"([{"code":"C001","country":"","notes":"paie a 30 jours","ice":"001234567000089","active":1}])"));

  // An update that leaves out notes clears them; the row keeps its id.
  record = kClient;
  // The record was reset to kClient just before, so notes and ICE are absent now. Sending the id
  // is what turns the save into an update.
  record["id"] = id;
  record["name"] = "Atlas Bureautique SARL";
  record["active"] = 0;
  EXPECT_EQ(f.saved(token, "clients", record), id);
  // No WHERE clause on purpose: a second row, left by an update that inserted, would fail the
  // comparison too.
  EXPECT_EQ(f.rows("SELECT name,notes,ice,active FROM clients"),
            json::parse(R"([{"name":"Atlas Bureautique SARL","notes":"","ice":"","active":0}])"));
  // One entry for the insert and one for the update, both under the same id. The same token served
  // for both saves, since saving a client does not end sessions.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='RECORD_SAVED' AND entity_id=?1 AND actor_id='u1' AND "
                    "entity_type='' AND context='{}'",
                    {id}),
            2);
}

// Every refusal leaves the tables and the audit log as they were.
TEST(RecordSave, RefusedSavesWriteNothing) {
  Fixture f;
  const auto token = f.sign_in_with({"clients.view", "clients.manage", "catalog.view", "catalog.manage"});
  // The row that the duplicate-code case collides with; it must still be unchanged at the end.
  f.saved(token, "clients", kClient);
  // Works on a copy and returns it, so calls can be nested to change several fields of one base
  // record.
  auto with = [](json base, const char* key, json value) {
    base[key] = std::move(value);
    return base;
  };
  // A complete item, so that each case below fails only for the one field it changes.
  const json item = {{"reference", "R1"}, {"type", "product"}, {"name", "Vis"}, {"unit", "u"},
                     {"price_cents", 100},  {"tax_bp", 2000},  {"discount_bp", 0}};
  struct Case {
    const char* entity;
    json record;
    const char* code;
  };
  // After the first case the clients use code C002, otherwise the stored C001 could be the reason
  // for a refusal. The two ICE cases have 14 digits, and 15 digits with a blank inside: trimming
  // works at the ends only, so an inner blank still counts. The tax rate 2000.0 equals 2000 but is
  // a floating-point number in JSON, and the rule wants an integer.
  const Case cases[] = {
      // The code is unique ignoring ASCII case.
      {"clients", with(kClient, "code", "c001"), "DUPLICATE_REFERENCE"},
      {"clients", with(with(kClient, "code", "C002"), "ice", "00123456700008"), "INVALID_ICE"},
      {"clients", with(with(kClient, "code", "C002"), "ice", "0012345670000 89"), "INVALID_ICE"},
      {"clients", with(with(kClient, "code", "C002"), "email", "contact.atlas.ma"), "INVALID_EMAIL"},
      {"clients", with(with(kClient, "code", "C002"), "email", "contact @atlas.ma"), "INVALID_EMAIL"},
      // ICE is tested before the e-mail.
      {"clients", with(with(with(kClient, "code", "C002"), "email", "x"), "ice", "1"), "INVALID_ICE"},
      // A wrong type word passes the text rule and fails the table's CHECK.
      {"clients", with(with(kClient, "code", "C002"), "type", "person"), "STORAGE_ERROR"},
      {"clients", with(with(kClient, "code", "C002"), "active", false), "INVALID_INPUT"},
      {"clients", with(with(kClient, "code", "C002"), "name", " \n "), "INVALID_INPUT"},
      {"clients", json(nullptr), "INVALID_INPUT"},
      // An update never creates the row it names.
      {"clients", with(with(kClient, "code", "C002"), "id", "no-such-client"), "NOT_FOUND"},
      {"catalog_items", with(item, "price_cents", 1000000000001), "INVALID_INPUT"},
      {"catalog_items", with(item, "tax_bp", 2000.0), "INVALID_INPUT"},
      {"catalog_items", with(item, "type", "good"), "STORAGE_ERROR"},
  };
  // Taken after the first client is saved, so the loop compares with one row and its audit entry,
  // not with empty tables.
  const auto clients = f.count("SELECT count(*) FROM clients");
  const auto audits = f.audit_count();
  for (const auto& c : cases) {
    // One token serves the whole table because none of these saves ends a session. The record is
    // printed on failure, since the loop gives no other hint which case broke.
    EXPECT_EQ(code_of(f.save(token, c.entity, c.record)), c.code) << c.record.dump();
    EXPECT_EQ(f.count("SELECT count(*) FROM clients"), clients);
    EXPECT_EQ(f.count("SELECT count(*) FROM catalog_items"), 0);
    EXPECT_EQ(f.audit_count(), audits);
  }
  // The counts in the loop would miss a changed row, so this checks that the duplicate and the
  // failed update left the first client's code and name alone.
  EXPECT_EQ(f.count("SELECT count(*) FROM clients WHERE code='C001' AND name='Atlas Bureautique'"), 1);
  // The highest price is itself allowed: 1000000000000 is saved, while one more was refused above.
  EXPECT_EQ(f.saved(token, "catalog_items", with(item, "price_cents", 1000000000000)).size(), 36u);
}

TEST(RecordSave, EntityAndItsManagePermission) {
  Fixture f;
  const auto viewer = f.sign_in_with({"clients.view", "catalog.view", "catalog.manage"});
  // May view clients and manage the catalogue, yet neither right stands in for clients.manage.
  EXPECT_EQ(code_of(f.save(viewer, "clients", kClient)), "FORBIDDEN");
  // The same caller gets INVALID_INPUT here and not FORBIDDEN: the word is matched by exact letter
  // case before any permission is tested. A missing entity ends the same way.
  EXPECT_EQ(code_of(f.save(viewer, "Clients", kClient)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("records.save", {{"record", kClient}}, viewer)), "INVALID_INPUT");
  // The record lacks nearly everything a user needs, but the permission is tested first, so the
  // answer is FORBIDDEN.
  EXPECT_EQ(code_of(f.save(viewer, "users", {{"name", "x"}})), "FORBIDDEN");
  // The entity is read like any required text: blanks around it are trimmed.
  const auto manager = f.sign_in_with({"clients.view", "clients.manage"});
  EXPECT_TRUE(f.save(manager, " clients ", kClient));
  EXPECT_EQ(f.count("SELECT count(*) FROM clients"), 1);
  // Without a valid session the answer is UNAUTHORIZED, though the entity and the record are fine.
  EXPECT_EQ(code_of(f.save("not-a-session", "clients", kClient)), "UNAUTHORIZED");
}

// Has neither id nor password, so as it stands it is refused as a new user. Tests merge in a
// password to create one or an id to update one.
json user(const std::string& username, const std::string& role_id) {
  return {{"username", username}, {"name", username + " full"}, {"role_id", role_id}};
}

TEST(RecordSave, UserPasswords) {
  Fixture f;
  f.add_role("clerk", {"clients.view"});
  auto admin = f.sign_in_admin();
  // A new user must have a password; leaving it out is INVALID_INPUT, not the code for a short
  // one.
  EXPECT_EQ(code_of(f.save(admin, "users", user("salma", "clerk"))), "INVALID_INPUT");
  // Nine characters, one below the minimum of ten.
  EXPECT_EQ(code_of(f.save(admin, "users", merged(user("salma", "clerk"), {{"password", "123456789"}}))),
            core::kPasswordTooShort);
  EXPECT_EQ(f.count("SELECT count(*) FROM users WHERE username='salma'"), 0);
  const std::string id = f.saved(admin, "users", merged(user("salma", "clerk"), {{"password", " long enough pw "}}));
  // Queries anew on each call, so it can be compared with the copy kept in `first`.
  auto hash_of = [&] { return f.rows("SELECT password_hash FROM users WHERE id=?1", {id})[0]["password_hash"].get<std::string>(); };
  const std::string first = hash_of();
  // The trimmed text is what gets hashed.
  EXPECT_TRUE(core::verify_password("long enough pw", first));

  // Creating salma ended the administrator's session too, so a new token is needed. The same goes
  // for the sign-ins further down.
  admin = f.sign_in(quillance::testing::fixture_user_id(1));
  // An empty password on an update means no change, so the stored hash must be identical
  // afterwards.
  EXPECT_TRUE(f.save(admin, "users", merged(user("salma", "clerk"), {{"id", id}, {"password", ""}})));
  EXPECT_EQ(hash_of(), first);
  admin = f.sign_in(quillance::testing::fixture_user_id(1));
  // Three blanks are not empty, so they are taken as a new password, trimmed to nothing and
  // refused. The refusal keeps the session, and the next save uses the same token.
  EXPECT_EQ(code_of(f.save(admin, "users", merged(user("salma", "clerk"), {{"id", id}, {"password", "   "}}))),
            "INVALID_INPUT");
  EXPECT_TRUE(f.save(admin, "users", merged(user("salma", "clerk"), {{"id", id}, {"password", "another password"}})));
  EXPECT_TRUE(core::verify_password("another password", hash_of()));
  // The list never shows hashes.
  admin = f.sign_in(quillance::testing::fixture_user_id(1));
  auto list = f.call("records.list", {{"entity", "users"}}, admin);
  ASSERT_TRUE(list);
  // Five members in each row; a password hash added to the list would make a sixth and fail here.
  for (const auto& row : *list) EXPECT_EQ(row.size(), 5u) << row.dump();
}

TEST(RecordSave, UserRoleMustBeActiveAndTheLastAdministratorStays) {
  Fixture f;
  f.add_role("clerk", {"clients.view"});
  f.add_role("retired", {}, /*active=*/false);
  auto admin = f.sign_in_admin();  // admin1, the only administrator
  // Carries no role_id, so each use has to merge one in.
  const json self = {{"id", quillance::testing::fixture_user_id(1)}, {"username", quillance::testing::fixture_user_id(1)}, {"name", "Nadia"}};
  const auto users = f.rows("SELECT * FROM users");
  const auto audits = f.audit_count();
  struct Case {
    json record;
    const char* code;
  };
  const Case cases[] = {
      {merged(user("new", "retired"), {{"password", "long enough pw"}}), "INACTIVE_REFERENCE"},
      {merged(user("new", "nobody"), {{"password", "long enough pw"}}), "INACTIVE_REFERENCE"},
      // The role as sent: blanks around an id name no role.
      {merged(user("new", " clerk "), {{"password", "long enough pw"}}), "INACTIVE_REFERENCE"},
      // Moving or deactivating the only active administrator.
      {merged(self, {{"role_id", "clerk"}}), "LAST_ADMIN"},
      {merged(self, {{"role_id", "admin"}, {"active", 0}}), "LAST_ADMIN"},
  };
  // The full rows are compared, so a changed role or flag shows up as well as an added user.
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(f.save(admin, "users", c.record)), c.code) << c.record.dump();
    EXPECT_EQ(f.rows("SELECT * FROM users"), users);
    EXPECT_EQ(f.audit_count(), audits);
    // A refused save signs nobody out.
    EXPECT_TRUE(f.call("auth.me", json::object(), admin));
  }
  // With a second active administrator, the first may step down.
  f.add_user("admin2", "admin");
  // The same change was refused as LAST_ADMIN in the table above. Now the count of other active
  // administrators is 1 instead of 0, so it passes.
  EXPECT_TRUE(f.save(admin, "users", merged(self, {{"role_id", "clerk"}})));
  EXPECT_EQ(f.count("SELECT count(*) FROM users WHERE id=?1 AND role_id='clerk'", {quillance::testing::fixture_user_id(1)}), 1);
}

TEST(RecordSave, SavingAUserOrRoleSignsEveryoneOut) {
  Fixture f;
  const auto admin = f.sign_in_admin();
  // The second user signed in, so the fixture names this role role-u2, the one saved below.
  const auto clerk = f.sign_in_with({"clients.view"});
  const auto clients_saver = f.sign_in_with({"clients.view", "clients.manage"});
  // A client save keeps the sessions.
  EXPECT_TRUE(f.save(clients_saver, "clients", kClient));
  // Checked before the role is saved; otherwise the UNAUTHORIZED below could not be put down to
  // that save.
  EXPECT_TRUE(f.call("auth.me", json::object(), clerk));
  // The clerk's role changes: his next request, and the administrator's, need a new sign-in.
  EXPECT_TRUE(f.save(admin, "roles", {{"id", "role-u2"}, {"name", "Clerks"}, {"permissions", json::array()}}));
  EXPECT_EQ(code_of(f.call("auth.me", json::object(), clerk)), "UNAUTHORIZED");
  EXPECT_EQ(code_of(f.call("auth.me", json::object(), admin)), "UNAUTHORIZED");
  // Neither this user nor his role was touched, which shows that all sessions end and not just
  // those of the role's holders.
  EXPECT_EQ(code_of(f.call("auth.me", json::object(), clients_saver)), "UNAUTHORIZED");
}

// Only an administrator makes administrators or touches one's role, state or password.
TEST(RecordSave, UserManagersBelowAdministratorCannotRaiseAnyone) {
  Fixture f;
  f.add_role("clerk", {"clients.view"});
  // With two active administrators, demoting or deactivating boss would leave one, so the refusals
  // below come from the grant rule and not from the last-administrator rule.
  f.add_user("boss", "admin");
  f.add_user("boss2", "admin");
  f.add_user("clerk1", "clerk");
  // Both records repeat the stored role, so a case that does not override role_id leaves it
  // unchanged, and the refusals come from the one field merged in.
  const json boss = {{"id", "boss"}, {"username", "boss"}, {"name", "boss full name"}, {"role_id", "admin"}};
  const json clerk1 = {{"id", "clerk1"}, {"username", "clerk1"}, {"name", "clerk1 full name"}, {"role_id", "clerk"}};
  struct Case {
    json record;
    const char* code;
  };
  const Case cases[] = {
      {merged(user("newadmin", "admin"), {{"password", "long enough pw"}}), "FORBIDDEN"},
      {merged(clerk1, {{"role_id", "admin"}}), "FORBIDDEN"},
      {merged(boss, {{"role_id", "clerk"}}), "FORBIDDEN"},
      {merged(boss, {{"active", 0}}), "FORBIDDEN"},
      {merged(boss, {{"password", "taken over pw"}}), "FORBIDDEN"},
      // An administrator's name may change, and other users are theirs to manage.
      {merged(boss, {{"name", "Big Boss"}}), "OK"},
      {merged(clerk1, {{"active", 0}, {"password", "a new password"}}), "OK"},
      {merged(user("clerk2", "clerk"), {{"password", "long enough pw"}}), "OK"},
  };
  for (const auto& c : cases) {
    // Signed in anew for each case, because a case that succeeds ends every session.
    const auto manager = f.sign_in_with({"users.manage"});
    const auto before = f.rows("SELECT * FROM users WHERE id LIKE 'boss%' OR id LIKE 'clerk%' ORDER BY id");
    const auto audits = f.audit_count();
    EXPECT_EQ(code_of(f.save(manager, "users", c.record)), c.code) << c.record.dump();
    if (std::string(c.code) != "OK") {
      EXPECT_EQ(f.rows("SELECT * FROM users WHERE id LIKE 'boss%' OR id LIKE 'clerk%' ORDER BY id"), before);
      EXPECT_EQ(f.audit_count(), audits);
    }
  }
  // An administrator may do all of it.
  const auto admin = f.sign_in("boss2");
  // The record leaves out active, which then counts as 1, so this also reactivates clerk1,
  // switched off by a case above.
  EXPECT_TRUE(f.save(admin, "users", merged(clerk1, {{"role_id", "admin"}})));
}

TEST(RecordSave, RoleNamesAndPermissions) {
  Fixture f;
  auto admin = f.sign_in_admin();
  // invoices.manage stands before the invoices.view it needs, so the companion is found wherever
  // it is in the list. clients.view appears twice to show that duplicates are accepted.
  const json perms = json::parse(R"(["clients.view","invoices.manage","invoices.view","clients.view"])");
  const std::string id = f.saved(admin, "roles", {{"name", " Ventes "}, {"permissions", perms}});
  // Stored in the order sent, duplicates kept, as compact JSON.
  EXPECT_EQ(f.rows("SELECT name,permissions,active FROM roles WHERE id=?1", {id}),
            json::parse(R"([{"name":"Ventes","permissions":"[\"clients.view\",\"invoices.manage\",\"invoices.view\",\"clients.view\"]","active":1}])"));
  admin = f.sign_in(quillance::testing::fixture_user_id(1));
  // Includes the role just saved as "Ventes", which the case "ventes" then meets: role names are
  // unique regardless of letter case.
  const auto roles = f.rows("SELECT * FROM roles ORDER BY id");
  struct Case {
    json record;
    const char* code;
  };
  // The caller is an administrator, so none of these refusals is about rights. orders.manage fails
  // for want of orders.view, and orders.all although orders.view is there. The last two lack the
  // permission list and send active as a boolean where 0 or 1 is required.
  const Case cases[] = {
      {{{"name", "ADMINISTRATOR"}, {"permissions", json::array()}}, "RESERVED_ROLE"},
      {{{"id", "admin"}, {"name", "Chefs"}, {"permissions", json::array()}}, "RESERVED_ROLE"},
      // Blanks around the reserved name pass that test and meet the stored name instead.
      {{{"name", " administrator "}, {"permissions", json::array()}}, "DUPLICATE_REFERENCE"},
      {{{"name", "ventes"}, {"permissions", json::array()}}, "DUPLICATE_REFERENCE"},
      {{{"name", "Commandes"}, {"permissions", {"orders.manage"}}}, "PERMISSION_DEPENDENCY"},
      {{{"name", "Commandes"}, {"permissions", {"orders.view", "orders.all"}}}, "INVALID_PERMISSION"},
      {{{"name", "Commandes"}}, "INVALID_INPUT"},
      {{{"name", "Commandes"}, {"permissions", json::array()}, {"active", true}}, "INVALID_INPUT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(f.save(admin, "roles", c.record)), c.code) << c.record.dump();
    EXPECT_EQ(f.rows("SELECT * FROM roles ORDER BY id"), roles);
  }
}

// A role manager below administrator grants only what he holds and leaves his own role alone.
TEST(RecordSave, RoleManagersBelowAdministratorGrantOnlyWhatTheyHold) {
  Fixture f;
  // An existing role that is not the manager's own, for the cases that update rather than create.
  f.add_role("sales", {"clients.view"});
  struct Case {
    json record;
    const char* code;
  };
  // The manager holds roles.manage and clients.view. The second case puts users.manage last, after
  // two rights he does hold, so a check that stopped at the first element would let it through.
  // The third shows that an update is bound by the same limit as a new role. The last one may also
  // switch the role off, as that grants nothing.
  const Case cases[] = {
      {{{"name", "Caisse"}, {"permissions", {"payments.view", "payments.manage"}}}, "FORBIDDEN"},
      {{{"name", "Caisse"}, {"permissions", {"roles.manage", "clients.view", "users.manage"}}}, "FORBIDDEN"},
      {{{"id", "sales"}, {"name", "Ventes"}, {"permissions", {"clients.view", "backup.manage"}}}, "FORBIDDEN"},
      // His own role (the fixture names it role-u<n>), even to take rights away.
      {{{"id", "role-u4"}, {"name", "Mine"}, {"permissions", json::array()}}, "FORBIDDEN"},
      {{{"name", "Lecture"}, {"permissions", {"clients.view"}}}, "OK"},
      {{{"id", "sales"}, {"name", "Ventes"}, {"permissions", {"roles.manage"}, }, {"active", 0}}, "OK"},
  };
  for (const auto& c : cases) {
    // Each round adds a user with his own role, so the fourth case meets the manager whose role is
    // role-u4. Adding, removing or moving a case before it means changing that number.
    const auto manager = f.sign_in_with({"roles.manage", "clients.view"});
    const auto before = f.rows("SELECT * FROM roles ORDER BY id");
    EXPECT_EQ(code_of(f.save(manager, "roles", c.record)), c.code) << c.record.dump();
    if (std::string(c.code) != "OK") {
      EXPECT_EQ(f.rows("SELECT * FROM roles ORDER BY id"), before);
    }
  }
}

}  // namespace
}  // namespace quillance::masterdata::testing
