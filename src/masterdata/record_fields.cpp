// The master-data kinds and the rule of every field they carry.
#include <algorithm>

#include "core/args.hpp"
#include "masterdata/records.hpp"
#include "state/sessions.hpp"
#include "masterdata/json_members.hpp"

namespace quillance::masterdata {

namespace {

// The order is the binding order: the first field goes to ?2, since ?1 is the id, and the
// sixteenth, "active", to ?17. Moving a name means rewriting both clients statements.
constexpr std::array<std::string_view, 16> kClientFields = {
    "code", "type", "name",    "ice",   "if_number", "rc",     "cnss",  "address",
    "city", "country", "contact", "email", "phone",  "mobile", "notes", "active"};
constexpr std::array<std::string_view, 10> kItemFields = {"reference",   "type",   "name",        "description",
                                                          "unit",        "price_cents", "tax_bp", "discount_bp",
                                                          "notes",       "active"};
// The fields fill ?2 to ?5 only, so an insert needs one more value, the hash, for ?6; the update
// leaves the hash untouched.
constexpr std::array<std::string_view, 4> kUserFields = {"username", "name", "role_id", "active"};
constexpr std::array<std::string_view, 3> kRoleFields = {"name", "permissions", "active"};

// Insert and update number the fields alike, so one list of values fits both. Callers receive
// pointers and spans into this array, which lives as long as the program.
const std::array<EntityDescriptor, 4> kDescriptors = {{
    {Entity::Clients, "clients", kClientFields, "clients.view", "clients.manage",
     "INSERT INTO clients(id,code,type,name,ice,if_number,rc,cnss,address,city,country,contact,email,phone,mobile,"
     "notes,active) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
     "UPDATE clients SET code=?2,type=?3,name=?4,ice=?5,if_number=?6,rc=?7,cnss=?8,address=?9,city=?10,country=?11,"
     "contact=?12,email=?13,phone=?14,mobile=?15,notes=?16,active=?17 WHERE id=?1",
     "SELECT * FROM clients ORDER BY name"},
    {Entity::CatalogItems, "catalog_items", kItemFields, "catalog.view", "catalog.manage",
     "INSERT INTO catalog_items(id,reference,type,name,description,unit,price_cents,tax_bp,discount_bp,notes,active) "
     "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
     "UPDATE catalog_items SET reference=?2,type=?3,name=?4,description=?5,unit=?6,price_cents=?7,tax_bp=?8,"
     "discount_bp=?9,notes=?10,active=?11 WHERE id=?1",
     "SELECT * FROM catalog_items ORDER BY name"},
    // Password hashes never leave the database: users are listed by five columns.
    {Entity::Users, "users", kUserFields, "users.manage", "users.manage",
     "INSERT INTO users(id,username,name,role_id,active,password_hash) VALUES(?1,?2,?3,?4,?5,?6)",
     "UPDATE users SET username=?2,name=?3,role_id=?4,active=?5 WHERE id=?1",
     "SELECT id,username,name,role_id,active FROM users ORDER BY name"},
    {Entity::Roles, "roles", kRoleFields, "roles.manage", "roles.manage",
     "INSERT INTO roles(id,name,permissions,active) VALUES(?1,?2,?3,?4)",
     "UPDATE roles SET name=?2,permissions=?3,active=?4 WHERE id=?1", "SELECT * FROM roles ORDER BY name"},
}};

enum class Rule { RequiredText, OptionalText, Amount, Rate, Flag, Permissions };

// Chooses by name alone, so "name" is required in every kind. An unlisted name such as "phone"
// falls through to optional text; a new field that must be present or numeric has to be added
// here.
Rule rule_of(std::string_view field) {
  for (std::string_view f : {"code", "type", "unit", "reference", "username", "role_id", "name"}) {
    if (f == field) return Rule::RequiredText;
  }
  if (field == "price_cents") return Rule::Amount;
  if (field == "tax_bp" || field == "discount_bp") return Rule::Rate;
  if (field == "active") return Rule::Flag;
  if (field == "permissions") return Rule::Permissions;
  return Rule::OptionalText;
}

// A JSON integer (never a number with a fraction or a numeric text) within [low, high].
core::Result<std::int64_t> bounded_integer(const json& record, std::string_view key, std::int64_t low,
                                           std::int64_t high) {
  // An absent member fails too, so prices and rates have no default.
  auto v = core::read_int_field(record, key);
  if (!v) return core::pass(v);
  // Both ends are allowed: a tax_bp of 10000 passes and 10001 is refused.
  if (*v < low || *v > high) return core::fail("INVALID_INPUT");
  return *v;
}

bool is_permission_name(std::string_view name) {
  return std::find(state::ALL_PERMISSIONS.begin(), state::ALL_PERMISSIONS.end(), name) != state::ALL_PERMISSIONS.end();
}

core::Result<core::SqlValue> read_field(std::string_view field, const json& record) {
  switch (rule_of(field)) {
    case Rule::RequiredText: {
      auto t = core::required_text(record, field);
      if (!t) return core::pass(t);
      return core::SqlValue(std::move(*t));
    }
    case Rule::OptionalText: {
      // Absent text becomes an empty string rather than a failure, so its placeholder still has a
      // value.
      auto t = core::read_text_arg(record, field);
      if (!t) return core::pass(t);
      return core::SqlValue(std::move(*t));
    }
    case Rule::Amount: {
      auto v = bounded_integer(record, field, 0, 1'000'000'000'000);
      if (!v) return core::pass(v);
      return core::SqlValue(*v);
    }
    case Rule::Rate: {
      auto v = bounded_integer(record, field, 0, 10'000);
      if (!v) return core::pass(v);
      return core::SqlValue(*v);
    }
    case Rule::Flag: {
      // Takes the record without the field: read_active_flag looks up "active" itself, the only
      // name rule_of maps to Flag.
      auto v = read_active_flag(record);
      if (!v) return core::pass(v);
      return core::SqlValue(*v);
    }
    case Rule::Permissions: {
      const json* list = member(record, field);
      // Unlike "active", permissions have no default: leaving them out is refused, while an empty
      // array passes.
      if (list == nullptr) return core::fail("INVALID_INPUT");
      if (auto ok = check_role_permissions(*list); !ok) return core::pass(ok);
      // Kept as compact JSON text, such as ["clients.view"], with the order and any duplicates of
      // the list.
      return core::SqlValue(list->dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
  return core::fail("INVALID_INPUT");
}

}  // namespace

std::span<const EntityDescriptor> entity_descriptors() { return kDescriptors; }

// Compares whole words, case included. The pointer leads into kDescriptors, so the caller must not
// free it.
core::Result<const EntityDescriptor*> parse_record_entity(std::string_view word) {
  for (const auto& d : kDescriptors) {
    if (d.word == word) return &d;
  }
  return core::fail("INVALID_INPUT");
}

core::Result<std::string_view> entity_permissions(std::string_view word, bool manage) {
  auto d = parse_record_entity(word);
  if (!d) return core::pass(d);
  return manage ? (*d)->manage_permission : (*d)->view_permission;
}

// Gives one value per field in descriptor order, without the id, which has to be bound separately
// as ?1. The first field that fails ends the reading and its error is returned.
core::Result<std::vector<core::SqlValue>> read_record_fields(const EntityDescriptor& descriptor, const json& record) {
  std::vector<core::SqlValue> values;
  values.reserve(descriptor.fields.size());
  for (std::string_view field : descriptor.fields) {
    auto v = read_field(field, record);
    if (!v) return core::pass(v);
    values.push_back(std::move(*v));
  }
  return values;
}

// Expects the values read_record_fields made with the same descriptor: they are found by position
// and taken as text, and std::get throws on any other type.
core::Status check_record_formats(const EntityDescriptor& descriptor, const std::vector<core::SqlValue>& values) {
  if (descriptor.entity != Entity::Clients) return {};
  auto text_at = [&](std::string_view field) -> const std::string& {
    // "ice" is at position 3 and "email" at 11. A name outside the list would give the position
    // past the last value.
    const auto at = std::find(descriptor.fields.begin(), descriptor.fields.end(), field) - descriptor.fields.begin();
    return std::get<std::string>(values[static_cast<std::size_t>(at)]);
  };
  if (!is_valid_ice(text_at("ice"))) return core::fail("INVALID_ICE");
  if (!is_valid_email(text_at("email"))) return core::fail("INVALID_EMAIL");
  return {};
}

core::Result<std::int64_t> read_active_flag(const json& record) {
  const json* v = member(record, "active");
  // An absent member means 1, not whatever the database holds.
  if (v == nullptr) return 1;
  auto n = core::strict_integer(*v);
  if (!n || (*n != 0 && *n != 1)) return core::fail("INVALID_INPUT");
  return *n;
}

// Tests the shape first, then the client dependency, then each name in list order. A list that
// breaks several rules gets the code of the first one met, so reordering the steps changes the
// answers.
core::Status check_role_permissions(const json& permissions) {
  if (!permissions.is_array()) return core::fail("INVALID_INPUT");
  for (const auto& p : permissions) {
    // All elements must be known to be text before holds runs, because get_ref throws on another
    // type.
    if (!p.is_string()) return core::fail("INVALID_INPUT");
  }
  auto holds = [&](std::string_view name) {
    return std::any_of(permissions.begin(), permissions.end(),
                       [&](const json& p) { return p.get_ref<const std::string&>() == name; });
  };
  // Drafting quotations and invoices means choosing their client.
  if ((holds("invoices.manage") || holds("quotations.manage")) && !holds("clients.view")) {
    return core::fail("PERMISSION_DEPENDENCY");
  }
  for (const auto& p : permissions) {
    const auto& name = p.get_ref<const std::string&>();
    // A credit note is made from an invoice, which its author must be able to see.
    if (name == "credits.manage" && !holds("invoices.view")) return core::fail("PERMISSION_DEPENDENCY");
    if (!is_permission_name(name)) return core::fail("INVALID_PERMISSION");
    // Every right of an area that has a view right needs it.
    const std::string view = name.substr(0, name.find('.')) + ".view";
    // "deliveries.invoice" gives "deliveries.view", a known right the list must then hold.
    // "users.manage" gives "users.view", which is no known right, so nothing more is asked. A view
    // right gives itself and passes.
    if (is_permission_name(view) && !holds(view)) return core::fail("PERMISSION_DEPENDENCY");
  }
  return {};
}

}  // namespace quillance::masterdata
