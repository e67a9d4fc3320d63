#include "core/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>
#include <new>
#include <optional>

#include "core/utf8.hpp"

namespace quillance::core {

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

// The root locale's case map, opened once; mapping through it only reads it.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapDeleter> m(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) m.reset();
    return m;
  }();
  return map.get();
}

// Straight from UTF-8 to UTF-8, without a UTF-16 copy: this runs once per row of a search.
std::optional<std::string> lower_utf8(std::string_view text) {
  const UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  // Lower-casing rarely grows a text; the one retry has the exact size.
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// The same mapping through a UTF-16 string, should the case map be unavailable.
std::string lower_utf16(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

void sql_unicode_lower(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (bytes == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const int size = sqlite3_value_bytes(argv[0]);
  const std::string_view text(bytes, static_cast<std::size_t>(size));
  if (is_ascii(text)) {
    // Most rows: lowered straight into the buffer SQLite keeps, with no copy.
    auto* out = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size) + 1));
    if (out == nullptr) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    for (int i = 0; i < size; ++i) {
      const char c = bytes[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    sqlite3_result_text64(ctx, out, static_cast<sqlite3_uint64>(size), sqlite3_free, SQLITE_UTF8);
    return;
  }
  try {
    const std::string lowered = lower_text(text);
    sqlite3_result_text64(ctx, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (...) {
    sqlite3_result_error(ctx, "unicode_lower failed", -1);
  }
}

}  // namespace

std::string lower_text(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Ill-formed bytes become U+FFFD first, so every path maps the same text.
  const std::string valid = is_valid_utf8(text) ? std::string() : sanitize_utf8(text);
  const std::string_view source = valid.empty() ? text : std::string_view(valid);
  if (auto lowered = lower_utf8(source)) return std::move(*lowered);
  return lower_utf16(source);
}

DbStatus register_text_functions(Connection& db) {
  const int rc = sqlite3_create_function_v2(db.get(), kLowerFunctionName, 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                            sql_unicode_lower, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db.last_failure(rc));
  return {};
}

}  // namespace quillance::core
