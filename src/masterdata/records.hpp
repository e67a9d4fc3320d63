#pragma once
// The master-data kinds that "records.*" writes and lists, and the field rules every writer of
// their rows applies (the record editor and the CSV import alike). Private to this module.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "masterdata/field_rules.hpp"

namespace quillance::masterdata {

enum class Entity { Clients, CatalogItems, Users, Roles };

// One master-data kind: its word (which is also its table), its writable fields in the order
// that fixes validation, INSERT columns and UPDATE assignments, its permissions and every
// statement run on it. The statements are constant texts; a test checks that each names the
// fields in this order.
struct EntityDescriptor {
  Entity entity;
  std::string_view word;
  std::span<const std::string_view> fields;
  std::string_view view_permission;
  std::string_view manage_permission;
  std::string_view insert_sql;  // id first, then the fields; users add password_hash last
  std::string_view update_sql;  // WHERE id=?1, the fields from ?2 on
  std::string_view list_sql;    // records.list
};

// The four kinds, in the order above.
std::span<const EntityDescriptor> entity_descriptors();

// The descriptor of an exact word ("clients", "catalog_items", "users", "roles"); any other
// word, also in another letter case, answers "INVALID_INPUT".
core::Result<const EntityDescriptor*> parse_record_entity(std::string_view word);

// The view or manage permission of an entity word, or "INVALID_INPUT".
core::Result<std::string_view> entity_permissions(std::string_view word, bool manage);

// Reads every field of the descriptor from the record, in order, each with the rule its name
// carries (required text, optional text, amount, rate, flag, permission list); the values come
// back in field order, ready to bind from ?2 on. The role permission rules are applied at the
// field `permissions`. "INVALID_INPUT", "PERMISSION_DEPENDENCY" or "INVALID_PERMISSION".
core::Result<std::vector<core::SqlValue>> read_record_fields(const EntityDescriptor& descriptor, const json& record);

// The client formats of values read by read_record_fields: the ICE ("INVALID_ICE"), then the
// e-mail ("INVALID_EMAIL"). Other kinds have none.
core::Status check_record_formats(const EntityDescriptor& descriptor, const std::vector<core::SqlValue>& values);

// Writes one row on the caller's transaction. `params` are the row's id, then the values of
// read_record_fields in field order (a new user's password hash last). Insert, or update of the
// row with that id ("NOT_FOUND" when there is none, so an update never creates a row); a client
// or catalogue item gets updated_at set in both cases. Constraint failures are mapped
// ("DUPLICATE_REFERENCE" for a code, reference, username or role name in use).
enum class RecordWrite { Insert, Update };
core::Status write_record_row(core::Connection& db, const EntityDescriptor& descriptor, RecordWrite mode,
                              const std::vector<core::SqlValue>& params);

// The flag `active`: absent → 1; the JSON integer 0 or 1 → itself; anything else present (a
// boolean, a text, null, another number) → "INVALID_INPUT".
core::Result<std::int64_t> read_active_flag(const json& record);

// A permission list of a role: an array of texts that are permission names, each with the
// companions it needs. "INVALID_INPUT", "PERMISSION_DEPENDENCY" or "INVALID_PERMISSION"; the
// first element that breaks a rule decides.
core::Status check_role_permissions(const json& permissions);

}  // namespace quillance::masterdata
