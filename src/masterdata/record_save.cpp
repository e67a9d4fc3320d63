// records.save: creates or replaces one client, catalogue item, user or role.
#include "core/query.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/ids.hpp"
#include "core/passwords.hpp"
#include "core/storage_error.hpp"
#include "core/users.hpp"
#include "masterdata/handlers.hpp"
#include "masterdata/records.hpp"
#include "state/sessions.hpp"
#include "masterdata/json_members.hpp"

namespace quillance::masterdata {

namespace {

// load_user_role reads these columns by position, role_id as 0 and active as 1, so the order here
// and there must change together.
constexpr std::string_view kStoredUser = "SELECT role_id,active FROM users WHERE id=?1";
// Leaves out the user being saved, so the count is what would remain if that user lost the role or
// the active flag.
constexpr std::string_view kOtherActiveAdmins =
    "SELECT count(*) FROM users WHERE role_id='admin' AND active=1 AND id<>?1";
constexpr std::string_view kSetPassword = "UPDATE users SET password_hash=?1 WHERE id=?2";
constexpr std::string_view kTouchClient = "UPDATE clients SET updated_at=CURRENT_TIMESTAMP WHERE id=?1";
constexpr std::string_view kTouchItem = "UPDATE catalog_items SET updated_at=CURRENT_TIMESTAMP WHERE id=?1";

// Field positions in the values read_record_fields returns.
constexpr std::size_t kUserRoleField = 2;
// Counted from 0 and without the row's id. In the statement parameters the id comes first and
// shifts every field by one, so check_user must be given the values with the id taken off.
constexpr std::size_t kUserActiveField = 3;

// std::get throws when the value holds another type, so this is only for fields that
// read_record_fields has stored as text.
const std::string& sql_text(const core::SqlValue& v) { return std::get<std::string>(v); }

// The administrator role's name, in any ASCII letter case, exactly as sent (blanks included).
bool is_reserved_role_name(const json& name) {
  if (!name.is_string()) return false;
  const auto& s = name.get_ref<const std::string&>();
  constexpr std::string_view reserved = "administrator";
  // Nothing is trimmed before the comparison: "ADMINISTRATOR" has 13 bytes and goes on to the
  // loop, while " administrator " has 15 and is not reserved by this test.
  if (s.size() != reserved.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Folds only A to Z, by hand, so the result does not depend on the locale and other bytes must
    // match as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != reserved[i]) return false;
  }
  return true;
}

struct StoredUser {
  std::string role_id;
  std::int64_t active = 0;
};

// Two levels of answer: the outer Result carries a storage failure, the inner optional is empty
// when no user has this id. An unknown id is no error here; write_record_row refuses it later,
// when its UPDATE changes no row.
core::Result<std::optional<StoredUser>> load_user_role(core::Connection& db, std::string_view id) {
  auto st = db.prepare_cached(kStoredUser);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::optional<StoredUser>();
  return std::optional<StoredUser>(StoredUser{st->column_text(0), st->column_int64(1)});
}

core::Result<std::int64_t> count_other_active_admins(core::Connection& db, std::string_view id) {
  auto st = db.prepare_cached(kOtherActiveAdmins);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  // A count(*) without GROUP BY yields one row even for an empty table, so a missing row is a
  // storage failure and not a count of zero.
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0);
}

bool is_admin(const Actor& actor) { return actor.role_id == core::kAdminRoleId; }

// Only an administrator hands out the administrator role or touches an administrator's role,
// active flag or password; a user manager without it could otherwise make himself one.
core::Status check_user_grant(const Actor& actor, const std::optional<StoredUser>& stored, const std::string& role_id,
                              std::int64_t active, const json& record) {
  if (is_admin(actor)) return {};
  const bool stored_admin = stored && stored->role_id == core::kAdminRoleId;
  // Covers a new user as well as a stored one who is not an administrator. An administrator who
  // keeps the role passes here, so that a change of name alone stays possible.
  if (role_id == core::kAdminRoleId && !stored_admin) return core::fail("FORBIDDEN");
  if (stored_admin) {
    const json& password = member_or_null(record, "password");
    // The same test decides in store_record whether an update writes a hash. If the two drift
    // apart, a password could be replaced without this check seeing it.
    const bool new_password = password.is_string() && !password.get_ref<const std::string&>().empty();
    if (role_id != stored->role_id || active != stored->active || new_password) return core::fail("FORBIDDEN");
  }
  return {};
}

// A role manager who is not an administrator grants only rights he holds and leaves his own
// role alone, so that he cannot raise himself or anyone above himself.
core::Status check_role_grant(const Actor& actor, const std::optional<std::string>& updated_id,
                              const json& permissions) {
  if (is_admin(actor)) return {};
  if (updated_id && *updated_id == actor.role_id) return core::fail("FORBIDDEN");
  // read_record_fields has to run first: it has checked that the list is an array of texts, which
  // get_ref relies on. An empty list grants nothing and passes.
  for (const auto& p : permissions) {
    if (auto held = state::require_permission(actor, p.get_ref<const std::string&>()); !held) return held;
  }
  return {};
}

// The record's password, hashed: the trimmed text of the required-text rule, 10..1024 bytes.
core::Result<std::string> hashed_password(const json& record) {
  auto password = core::required_text(record, "password");
  if (!password) return core::pass(password);
  return core::hash_password(*password);
}

// Users only, inside the transaction: the grant, the role and the last administrator.
core::Status check_user(core::Connection& db, const Actor& actor, const std::optional<std::string>& updated_id,
                        const std::vector<core::SqlValue>& values, const json& record) {
  const std::string& role_id = sql_text(values[kUserRoleField]);
  const std::int64_t active = std::get<std::int64_t>(values[kUserActiveField]);
  std::optional<StoredUser> stored;
  // Only an update has a stored state to compare with; for a new user `stored` stays empty and the
  // last-administrator rule below does not apply.
  if (updated_id) {
    auto found = load_user_role(db, *updated_id);
    if (!found) return core::pass(found);
    stored = std::move(*found);
  }
  // Comes before the role and last-administrator tests, so a caller without the right gets
  // FORBIDDEN and learns nothing about the role or the number of administrators.
  if (auto granted = check_user_grant(actor, stored, role_id, active, record); !granted) return granted;
  // The role as sent, untrimmed: a role id never has blanks around it.
  const auto& sent_role = member_or_null(record, "role_id").get_ref<const std::string&>();
  if (auto role = core::require_active(db, core::ActiveTable::Roles, sent_role); !role) return role;
  // Counts only when a stored administrator would lose the role or the active flag. With one
  // active administrator who sends active 0, the count of others is 0 and the save fails; with a
  // second one it is 1 and the save goes on.
  if (stored && stored->role_id == core::kAdminRoleId && (role_id != core::kAdminRoleId || active == 0)) {
    auto others = count_other_active_admins(db, *updated_id);
    if (!others) return core::pass(others);
    if (*others == 0) return core::fail("LAST_ADMIN");
  }
  return {};
}

// Everything after the entity and its permission, in the order the rules are tested.
core::Result<std::string> store_record(AppState& state, const Actor& actor, const EntityDescriptor& d,
                                       const json& record) {
  // The value is dropped, since read_record_fields reads the name again. Testing it here makes a
  // bad name answer before the reserved-role and other field rules, and also turns away a null
  // record.
  if (auto name = core::required_text(record, "name"); !name) return core::pass(name);
  const json& sent_id = member_or_null(record, "id");
  std::optional<std::string> updated_id;
  // An id that is absent, null, not a text or empty means a new row. Any other text means an
  // update, even when no such row exists.
  if (sent_id.is_string() && !sent_id.get_ref<const std::string&>().empty()) {
    updated_id = sent_id.get<std::string>();
  }
  const std::string id = updated_id ? *updated_id : core::new_id();
  // Holds for administrators too: the built-in role can be neither edited by its id nor imitated
  // by name.
  if (d.entity == Entity::Roles &&
      (id == core::kAdminRoleId || is_reserved_role_name(member_or_null(record, "name")))) {
    return core::fail("RESERVED_ROLE");
  }

  auto values = read_record_fields(d, record);
  if (!values) return core::pass(values);
  if (d.entity == Entity::Roles) {
    if (auto granted = check_role_grant(actor, updated_id, member_or_null(record, "permissions")); !granted) return core::pass(granted);
  }
  if (auto formats = check_record_formats(d, *values); !formats) return core::pass(formats);
  std::vector<core::SqlValue> params;
  // Two more than the fields: the id in front and, for a new user, the password hash at the end.
  params.reserve(values->size() + 2);
  params.emplace_back(id);
  // The values are moved out, so from here on read them from params and not from `values`.
  for (auto& v : *values) params.push_back(std::move(v));

  auto& db = state.db;
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);
  if (d.entity == Entity::Users) {
    // Skips the id, so that the field positions used in check_user fit again.
    if (auto ok = check_user(db, actor, updated_id, {params.begin() + 1, params.end()}, record); !ok) {
      return core::pass(ok);
    }
  }
  // The hash goes last because the users' INSERT expects it after the fields. It is computed only
  // after check_user, so a refused user costs no hashing, and a new user without a password fails
  // here.
  if (!updated_id && d.entity == Entity::Users) {
    auto hash = hashed_password(record);
    if (!hash) return core::pass(hash);
    params.emplace_back(std::move(*hash));
  }
  const auto mode = updated_id ? RecordWrite::Update : RecordWrite::Insert;
  if (auto ok = write_record_row(db, d, mode, params); !ok) return core::pass(ok);
  const json& password = member_or_null(record, "password");
  // An absent or empty password keeps the stored hash. Blanks alone are not empty, so "   " gets
  // as far as hashed_password and is refused there.
  if (updated_id && d.entity == Entity::Users && password.is_string() &&
      !password.get_ref<const std::string&>().empty()) {
    auto hash = hashed_password(record);
    if (!hash) return core::pass(hash);
    if (auto ok = core::execute(db, kSetPassword, {*hash, id}); !ok) return core::pass(ok);
  }
  // Written before the commit, so the row and its audit entry are stored together or not at all.
  if (auto audit = core::write_audit(db, actor.id, "RECORD_SAVED", id); !audit) return core::pass(audit);
  // The commit must succeed before sessions are cleared; a save that fails earlier leaves everyone
  // signed in.
  if (auto done = tx->commit(); !done) return core::pass_db(done);
  // New rights and deactivations take effect at once: everyone signs in again, the caller too.
  if (d.entity == Entity::Users || d.entity == Entity::Roles) state::clear_sessions(state);
  return id;
}

}  // namespace

core::Status write_record_row(core::Connection& db, const EntityDescriptor& d, RecordWrite mode,
                              const std::vector<core::SqlValue>& params) {
  if (mode == RecordWrite::Insert) {
    if (auto ok = core::execute(db, d.insert_sql, params); !ok) return ok;
  } else {
    if (auto ok = core::execute(db, d.update_sql, params); !ok) return ok;
    // Must be read straight after the UPDATE, because the updated_at statement below would replace
    // the count.
    if (db.changes() == 0) return core::fail("NOT_FOUND");
  }
  if (d.entity == Entity::Clients || d.entity == Entity::CatalogItems) {
    const auto& id = std::get<std::string>(params.front());
    if (auto ok = core::execute(db, d.entity == Entity::Clients ? kTouchClient : kTouchItem, {id}); !ok) return ok;
  }
  return {};
}

core::Result<json> save_record(AppState& state, const Actor& actor, const json& args) {
  auto word = core::required_text(args, "entity");
  if (!word) return core::pass(word);
  auto d = parse_record_entity(*word);
  if (!d) return core::pass(d);
  // Tested before the record is looked at, so a caller without the permission gets FORBIDDEN even
  // for a malformed record. An unknown entity word has already answered INVALID_INPUT.
  if (auto allowed = state::require_permission(actor, (*d)->manage_permission); !allowed) return core::pass(allowed);
  auto id = store_record(state, actor, **d, member_or_null(args, "record"));
  if (!id) return core::pass(id);
  return json{{"id", std::move(*id)}};
}

}  // namespace quillance::masterdata
