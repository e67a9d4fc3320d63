/*
 * Turns query answers and loosely typed JSON into values a caller can test without catching
 * exceptions: a failed query stays an error, while a missing row or member becomes null.
 */
#include "delivery_invoices/reading.hpp"

#include <limits>

#include "core/query.hpp"
#include "core/storage_error.hpp"

namespace quillance::delivery_invoices {

core::Result<json> first_row(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params) {
  auto rows = core::query_json(db, sql, params);
  if (!rows) return core::pass(rows);
  if (rows->empty()) return json(nullptr);
  return std::move((*rows)[0]);
}

const std::string* text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

const json& member_or_null(const json& object, std::string_view key) {
  // One shared static null, so the returned reference outlives the call even when there is no
  // member.
  static const json none = nullptr;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

}  // namespace quillance::delivery_invoices
