#include "masterdata/csv_search.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <climits>

#include "core/storage_error.hpp"

namespace quillance::masterdata {

namespace {

constexpr const char* kProbe = "SELECT " QUILLANCE_EXPORT_SEARCH_LOWER "('')";

void sql_search_lower(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  if (bytes == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  try {
    const std::string lowered = search_lower(std::string_view(bytes, static_cast<std::size_t>(size)));
    sqlite3_result_text64(ctx, lowered.data(), lowered.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    // Nothing may unwind through SQLite's C frames.
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

std::string search_lower(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

core::Status ensure_export_search_lower(core::Connection& db) {
  // A statement that names the function prepares only once it exists; the cached probe keeps
  // later calls to one lookup, and a registration is never repeated (it would expire every
  // prepared statement of the connection).
  if (db.prepare_cached(kProbe)) return {};
  const int rc = sqlite3_create_function_v2(db.get(), QUILLANCE_EXPORT_SEARCH_LOWER, 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                            sql_search_lower, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return core::fail("STORAGE_ERROR");
  return {};
}

}  // namespace quillance::masterdata
