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

// The flag `active`: absent → 1; the JSON integer 0 or 1 → itself; anything else present (a
// boolean, a text, null, another number) → "INVALID_INPUT".
core::Result<std::int64_t> read_active_flag(const json& record);

// A permission list of a role: an array of texts that are permission names, each with the
// companions it needs. "INVALID_INPUT", "PERMISSION_DEPENDENCY" or "INVALID_PERMISSION"; the
// first element that breaks a rule decides.
core::Status check_role_permissions(const json& permissions);

}  // namespace quillance::masterdata
