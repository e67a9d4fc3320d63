/*
 * Appends rows to audit_logs, each under a new id and with its values bound as parameters. Both
 * writers run a single INSERT on the connection they are given and return its status. They neither
 * begin nor commit a transaction, so the caller decides whether the row lasts.
 */
#include "core/audit.hpp"

#include "core/ids.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"

namespace quillance::core {

Status write_audit(Connection& db, std::string_view actor_id, std::string_view action, std::string_view entity_id,
                   std::optional<std::string_view> entity_type) {
  const std::string id = new_id();
  // Without a type the column is left out of the statement, which lets the table's default apply;
  // binding a null would override that default.
  if (entity_type) {
    return execute_texts(db, "INSERT INTO audit_logs(id,actor_id,action,entity_id,entity_type) VALUES(?1,?2,?3,?4,?5)",
                      {id, actor_id, action, entity_id, *entity_type});
  }
  return execute_texts(db, "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES(?1,?2,?3,?4)",
                    {id, actor_id, action, entity_id});
}

Status write_audit_with_context(Connection& db, std::string_view actor_id, std::string_view action,
                                std::string_view entity_type, std::string_view entity_id, const json& context) {
  const std::string id = new_id();
  // Replacing ill-formed UTF-8 instead of throwing: the record must be writable whatever text
  // a caller put in its context.
  const std::string text = context.dump(-1, ' ', false, json::error_handler_t::replace);
  return execute_texts(db,
                    "INSERT INTO audit_logs(id,actor_id,action,entity_id,entity_type,context) VALUES(?1,?2,?3,?4,?5,?6)",
                    {id, actor_id, action, entity_id, entity_type, text});
}

}  // namespace quillance::core
