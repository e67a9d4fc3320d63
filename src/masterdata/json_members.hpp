#pragma once
// Reading one member of a request's JSON object without throwing, whatever the request holds:
// the settings, records, tax rates and import operations all take their arguments this way.
#include <string_view>

#include "core/json.hpp"

namespace quillance::masterdata {

// The member `key` of `obj`, or null when `obj` is not an object or has no such member.
inline const json& member_or_null(const json& obj, std::string_view key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// The member `key` of `obj`, or nullptr when `obj` is not an object or has no such member.
inline const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace quillance::masterdata
