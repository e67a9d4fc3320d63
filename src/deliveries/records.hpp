#pragma once
// The argument records of the delivery operations, their field checks and the fingerprints of
// the idempotent writes. Everything here runs before any transaction and touches no stored data;
// every refusal is "INVALID_INPUT", except dates ("INVALID_DATE").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::deliveries {

// One record read from a JSON object of declared keys, or from a JSON array of the values in
// declaration order. An array must hold at least `min_array` and at most all the fields; the
// fields it leaves off count as absent.
class RecordFields {
 public:
  static core::Result<RecordFields> open(const json& value, std::span<const std::string_view> names,
                                         std::size_t min_array);

  // The field's value, or nullptr when it is absent.
  const json* at(std::size_t field) const;

  // Present and a text.
  core::Result<std::string> text(std::size_t field) const;
  // Absent or null: none; otherwise a text.
  core::Result<std::optional<std::string>> optional_text(std::size_t field) const;
  // Absent: the fallback; otherwise a text (null refused).
  core::Result<std::string> text_or(std::size_t field, std::string_view fallback) const;
  // Present and a JSON integer (no fraction, no exponent) within int64.
  core::Result<std::int64_t> integer(std::size_t field) const;
  core::Result<std::optional<std::int64_t>> optional_integer(std::size_t field) const;
  core::Result<std::int64_t> integer_or(std::size_t field, std::int64_t fallback) const;
  core::Result<bool> boolean_or(std::size_t field, bool fallback) const;

 private:
  RecordFields(const json& value, std::span<const std::string_view> names) : value_(&value), names_(names) {}
  const json* value_;
  std::span<const std::string_view> names_;
};

// A JSON integer within int64; floats (1000.0, 1e3) and texts are refused.
core::Result<std::int64_t> json_integer(const json& value);

struct Line {
  std::optional<std::string> id;
  std::string order_line_id;
  std::int64_t quantity_milli = 0;
};

struct Draft {
  std::string request_id;
  std::optional<std::string> id;
  std::optional<std::int64_t> expected_revision;
  std::string order_id;
  std::string date;
  std::string recipient_name;
  std::optional<std::string> received_date;
  std::string recipient_capacity;
  std::string recipient_reference;
  std::string notes;
  std::vector<Line> lines;
};

struct Action {
  std::string request_id;
  std::string id;
  std::int64_t expected_revision = 0;
  std::optional<std::string> recipient_name;
  std::optional<std::string> received_date;
  std::optional<std::string> recipient_capacity;
  std::optional<std::string> recipient_reference;
  std::optional<std::string> notes;
  std::optional<std::string> reason;
};

struct Key {
  std::string id;
};

core::Result<Draft> read_draft(const json& args);
core::Result<Action> read_action(const json& args);
core::Result<Key> read_key(const json& args);

// Identifiers, revision, dates, texts (trimmed in place) and lines, in that order.
core::Status validate_delivery_draft(Draft& draft);
// An update carries id and expected_revision; a create neither, and no line id.
core::Status check_draft_shape(bool update, const Draft& draft);
// The confirmation's recipient fields, or the reason of the three other actions (trimmed in place).
core::Status check_delivery_action(bool confirm, Action& action);

// Lower-case hex SHA-256 of the compact record, keys in declaration order, none as null.
std::string fingerprint_delivery_draft(const Draft& draft);
std::string fingerprint_delivery_action(const Action& action);

inline constexpr std::size_t kMaxRecipientBytes = 200;
inline constexpr std::size_t kMaxNotesBytes = 2000;
inline constexpr std::size_t kMaxDraftLines = 500;
inline constexpr std::int64_t kMaxQuantityMilli = 1'000'000'000;

}  // namespace quillance::deliveries
