#pragma once
// Turns database failures into the codes the interface translates. Only codes ever leave: the
// message SQLite gave is inspected here and dropped.
#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace quillance::core {

// Trigger and handler codes that reach the interface as themselves, tested in this order.
inline constexpr std::array<std::string_view, 13> kPassThroughCodes = {
    "OVERPAYMENT",      "IMMUTABLE_RECORD",   "INVALID_CREDIT",         "EMPTY_DOCUMENT",      "YEAR_MISMATCH",
    "INVALID_SOURCE",   "CREDIT_LIMIT",       "CREDIT_CHANGED",         "QUOTATION_ROUTE_CONFLICT",
    "ROUNDING_CONFLICT", "INVALID_TRANSITION", "INVALID_NUMBERING",     "NUMBERING_LIMIT"};

// "QUOTATION_ROUTE_CONFLICT" for the route's unique key, "DUPLICATE_REFERENCE" for any other
// UNIQUE failure, "INVALID_REFERENCE" for FOREIGN KEY, a pass-through code the message contains,
// otherwise "STORAGE_ERROR".
Error map_storage_error(const DbFailure& failure);

// "STORAGE_ERROR": for stored JSON that does not read back, and other impossible states of data.
Error storage_error();

// The same mapping applied to a database result, leaving a success untouched.
template <class T>
  requires(!std::is_void_v<T>)
Result<T> map_db(DbResult<T>&& r) {
  if (!r) return std::unexpected(map_storage_error(r.error()));
  return std::move(*r);
}
inline Status map_db(const DbStatus& r) {
  if (!r) return std::unexpected(map_storage_error(r.error()));
  return {};
}

// Passes a database failure on as the code it maps to, one line per step:
// `if (!st) return core::pass_db(st);`.
template <class T>
std::unexpected<Error> pass_db(const DbResult<T>& failed) {
  return std::unexpected(map_storage_error(failed.error()));
}

}  // namespace quillance::core
