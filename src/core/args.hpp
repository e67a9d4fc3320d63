#pragma once
// Readers of handler arguments. Each answers one code without naming the field: "INVALID_INPUT",
// "INVALID_DATE" (dates.hpp) or "INACTIVE_REFERENCE".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::core {

inline constexpr std::size_t kMaxTextBytes = 2000;
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses a request's argument text. Invalid JSON, or arrays/objects nested deeper than 64
// levels, answer "INVALID_INPUT". Never throws.
Result<json> parse_json_args(std::string_view text);
// The same reader with another nesting limit, for envelopes that wrap an argument value.
Result<json> parse_json_limited(std::string_view text, std::size_t max_depth);

// Removes every Unicode White_Space character at both ends; the inside is untouched.
std::string trim_unicode(std::string_view s);
// A control character below U+0020 other than line feed, or U+007F..U+009F.
bool has_control_char(std::string_view s);

// A JSON string under `key`, trimmed, 1..2000 bytes, without control characters (line feed allowed).
Result<std::string> required_text(const json& args, std::string_view key);
// Missing or null → ""; a JSON string → trimmed, at most 2000 bytes (control characters kept).
Result<std::string> read_text_arg(const json& args, std::string_view key);
// Trimmed text of at most max_bytes, not empty when required, without control characters.
Result<std::string> bounded_text(std::string_view text, std::size_t max_bytes, bool required);

// A JSON integer within int64, written without fraction or exponent; floats (1000.0, 1e3),
// texts and unsigned values beyond INT64_MAX are refused. The one reader of a JSON integer:
// every other reader below is this one with a place to look or a text form added.
Result<std::int64_t> strict_integer(const json& value);
// Member `key` of a JSON object read by strict_integer; none when the value is no object, the
// member is absent, or it is not such an integer (null, a text, a fraction, a larger number).
std::optional<std::int64_t> integer_member(const json& object, std::string_view key);
std::optional<std::int64_t> integer_member(const ordered_json& object, std::string_view key);
// A JSON integer within int64, or a decimal text [+-]?[0-9]+ within int64.
Result<std::int64_t> json_to_i64(const json& value);
// integer_member under `key` as a result: "INVALID_INPUT" for whatever it refuses.
Result<std::int64_t> read_int_field(const json& obj, std::string_view key);
// 1 ..= INT64_MAX - 1, so that adding one cannot overflow.
Status check_revision(std::int64_t value);
// 32 hex digits; 8-4-4-4-12 with hyphens; that in braces; or "urn:uuid:" + 8-4-4-4-12. Either case.
Status parse_uuid_arg(std::string_view text);

// The master-data tables whose rows can be archived. Each maps to its own constant statement.
enum class ActiveTable { Roles, Clients, CatalogItems };
// Success when the row exists with active=1; "INACTIVE_REFERENCE" otherwise; storage codes on failure.
Status require_active(Connection& db, ActiveTable table, std::string_view id);

}  // namespace quillance::core
