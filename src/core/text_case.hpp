#pragma once
// Lower-casing by full Unicode rules (ICU, root locale), in C++ and as one SQL function of the
// application's own connection, so that a search typed "élodie" finds a stored "Élodie".
#include <string>
#include <string_view>

#include "core/sqlite.hpp"

namespace quillance::core {

// The SQL name of the lower-casing function: unicode_lower(text) → text, NULL for NULL.
inline constexpr const char* kLowerFunctionName = "unicode_lower";

// Full lower-case mapping of the root locale ("É" → "é", "ΣΑ" → "σα"); ill-formed UTF-8 comes
// back with U+FFFD in its place. ASCII-only text takes a fast path with the same result.
std::string lower_text(std::string_view text);

// Registers unicode_lower on this connection only. It is deterministic and may be called from
// top-level statements only (never from a view or trigger), so no stored schema can depend on
// it and a database file stays readable by any other connection.
DbStatus register_text_functions(Connection& db);

}  // namespace quillance::core
