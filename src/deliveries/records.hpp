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
#include "core/record_fields.hpp"

namespace quillance::deliveries {

using core::RecordFields;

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
