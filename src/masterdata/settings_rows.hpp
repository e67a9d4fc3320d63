#pragma once
// The rows of the settings table that this module owns ('company', 'preferences',
// 'commercial'). Private to this module.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace quillance::masterdata {

// The stored value text; "STORAGE_ERROR" when the row is missing or not text.
core::Result<std::string> read_setting(core::Connection& db, std::string_view key);

// Replaces the value of the existing row; anything but exactly one changed row is "STORAGE_ERROR".
core::Status update_setting(core::Connection& db, std::string_view key, std::string_view value);

}  // namespace quillance::masterdata
