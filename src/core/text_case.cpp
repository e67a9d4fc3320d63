#include "core/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <new>

namespace quillance::core {

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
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
  try {
    const std::string lowered = lower_text(std::string_view(bytes, static_cast<std::size_t>(size)));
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
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

DbStatus register_text_functions(Connection& db) {
  const int rc = sqlite3_create_function_v2(db.get(), kLowerFunctionName, 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                            sql_unicode_lower, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db.last_failure(rc));
  return {};
}

}  // namespace quillance::core
