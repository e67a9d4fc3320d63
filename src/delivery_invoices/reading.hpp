#pragma once
// Small readers this module's files share: the first row of a query and typed members of the row
// objects query_json gives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::delivery_invoices {

// The first row of a query, or null.
core::Result<json> first_row(core::Connection& db, std::string_view sql, const std::vector<core::SqlValue>& params);

// The member as text, nullptr when absent or not a text.
const std::string* text_member(const json& object, std::string_view key);
// The member as a JSON integer that fits 64 bits; nothing for a missing member, null, a text, a
// floating-point number or a larger integer.
using core::integer_member;
// The member, or null when absent; a reference into the object, for comparing members without
// copying them.
const json& member_or_null(const json& object, std::string_view key);

}  // namespace quillance::delivery_invoices
