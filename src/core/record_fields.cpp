/*
 * Reads a record's fields by index, whether it came as a JSON object or an array. open checks the
 * shape first; the typed getters then fetch through at, where nullptr means absent, and each
 * decides whether absence is refused, defaulted or returned as none.
 */
#include "core/record_fields.hpp"

#include <limits>

namespace quillance::core {

namespace {

std::unexpected<Error> invalid() { return fail("INVALID_INPUT"); }

}  // namespace

// min_array applies to arrays alone. An object lacking a field passes here and is refused later,
// by the getter that requires that field.
Result<RecordFields> RecordFields::open(const json& value, std::span<const std::string_view> names,
                                        std::size_t min_array) {
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      bool declared = false;
      for (auto n : names) declared = declared || n == item.key();
      if (!declared) return invalid();
    }
    return RecordFields(value, names);
  }
  if (value.is_array()) {
    if (value.size() < min_array || value.size() > names.size()) return invalid();
    return RecordFields(value, names);
  }
  return invalid();
}

// A field holding null gives a pointer to that null, not nullptr. For an object, field must be
// below the number of names; for an array, an index past its end counts as absent: with three
// names and [1,2], at(2) is nullptr.
const json* RecordFields::at(std::size_t field) const {
  if (value_->is_array()) return field < value_->size() ? &(*value_)[field] : nullptr;
  auto it = value_->find(names_[field]);
  return it == value_->end() ? nullptr : &*it;
}

Result<std::string> RecordFields::text(std::size_t field) const {
  const json* v = at(field);
  if (v == nullptr || !v->is_string()) return invalid();
  return v->get<std::string>();
}

Result<std::optional<std::string>> RecordFields::optional_text(std::size_t field) const {
  const json* v = at(field);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return invalid();
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::string> RecordFields::text_or(std::size_t field, std::string_view fallback) const {
  if (at(field) == nullptr) return std::string(fallback);
  // The value is present here, so a null reaches text and is refused instead of taking the
  // fallback.
  return text(field);
}

Result<std::int64_t> RecordFields::integer(std::size_t field) const {
  const json* v = at(field);
  if (v == nullptr) return invalid();
  return strict_integer(*v);
}

Result<std::optional<std::int64_t>> RecordFields::optional_integer(std::size_t field) const {
  const json* v = at(field);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  auto i = strict_integer(*v);
  if (!i) return pass(i);
  return std::optional<std::int64_t>(*i);
}

Result<std::int64_t> RecordFields::integer_or(std::size_t field, std::int64_t fallback) const {
  const json* v = at(field);
  if (v == nullptr) return fallback;
  return strict_integer(*v);
}

Result<bool> RecordFields::boolean_or(std::size_t field, bool fallback) const {
  const json* v = at(field);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) return invalid();
  return v->get<bool>();
}

}  // namespace quillance::core
