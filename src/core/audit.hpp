#pragma once
// Audit rows: written on the caller's connection, inside its transaction when one is open, so
// the event and the change commit or roll back together. created_at is the database's.
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::core {

// INSERT INTO audit_logs(id,actor_id,action,entity_id) with a new id; entity_type and context
// keep their defaults unless an entity type is given.
Status write_audit(Connection& db, std::string_view actor_id, std::string_view action, std::string_view entity_id,
                   std::optional<std::string_view> entity_type = std::nullopt);

// Same with entity type and a JSON context written compactly (keys ascending, UTF-8 as is).
// Note the argument order: entity type before entity id.
Status write_audit_with_context(Connection& db, std::string_view actor_id, std::string_view action,
                                std::string_view entity_type, std::string_view entity_id, const json& context);

}  // namespace quillance::core
