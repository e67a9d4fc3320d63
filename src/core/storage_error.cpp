#include "core/storage_error.hpp"

namespace quillance::core {

Error map_storage_error(const DbFailure& failure) {
  if (!failure.has_message) return Error("STORAGE_ERROR");
  const std::string& m = failure.message;
  auto has = [&](std::string_view needle) { return m.find(needle) != std::string::npos; };
  if (has("UNIQUE constraint failed: quotation_routes.quote_id")) return Error("QUOTATION_ROUTE_CONFLICT");
  if (has("UNIQUE")) return Error("DUPLICATE_REFERENCE");
  if (has("FOREIGN KEY")) return Error("INVALID_REFERENCE");
  // Answer the code we matched, never the message: a message that merely contains a code (a
  // CHECK text, a column name) must not carry free text to the interface.
  for (std::string_view code : kPassThroughCodes) {
    if (has(code)) return Error(std::string(code));
  }
  return Error("STORAGE_ERROR");
}

Error storage_error() { return Error("STORAGE_ERROR"); }

}  // namespace quillance::core
