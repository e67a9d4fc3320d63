#pragma once
// The argument records of the order operations, their checks and their request fingerprints.
// Everything here runs before an operation opens a transaction and reads no stored data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::orders {

inline constexpr std::size_t kMaxOrderLines = 500;
inline constexpr std::size_t kMaxNotesBytes = 2000;

// One line of an order draft, fields in declaration order.
struct DraftLine {
  std::optional<std::string> id;
  std::optional<std::string> item_id;
  std::string item_type;
  std::string description;
  std::string unit;
  std::int64_t quantity_milli = 0;
  std::int64_t price_cents = 0;
  std::int64_t discount_bp = 0;
  std::int64_t tax_bp = 0;
};

// The argument of "orders.create", "orders.update" and "orders.preview".
struct Draft {
  std::string request_id;
  std::optional<std::string> id;
  std::optional<std::int64_t> expected_revision;
  std::string client_id;
  std::string date;
  std::optional<std::string> expected_date;
  std::string notes;
  std::string conditions;
  std::vector<DraftLine> lines;
};

// The line record the amounts are computed from, made of copies of the draft line's fields.
struct OrderLine {
  std::optional<std::string> item_id;
  std::string description;
  std::string unit;
  std::int64_t quantity_milli = 0;
  std::int64_t price_cents = 0;
  std::int64_t discount_bp = 0;
  std::int64_t tax_bp = 0;
};

// "orders.from_quotation".
struct Convert {
  std::string request_id;
  std::string quotation_id;
};

// "orders.confirm".
struct Confirm {
  std::string request_id;
  std::string id;
  std::int64_t expected_revision = 0;
};

// "orders.index".
struct Index {
  std::int64_t page = 1;
  std::int64_t page_size = 25;
  std::string search;
  std::optional<std::string> status;
  std::optional<std::string> client_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::string sort = "date";
  bool descending = false;
};

// Readers: "INVALID_INPUT" for any shape or type fault.
core::Result<Draft> read_draft(const json& args);
core::Result<Convert> read_convert(const json& args);
core::Result<Confirm> read_confirm(const json& args);
core::Result<Index> read_index(const json& args);
// A one-field record {<field>} or [text]: the id of "orders.detail", the quotation id of
// "quotations.conversion_state".
core::Result<std::string> read_key(const json& args, std::string_view field);

// Checks every field in the documented order and trims the free texts, descriptions and units.
// "INVALID_INPUT", "INVALID_DATE", "INVALID_DUE_DATE", "INVALID_REFERENCE" or "AMOUNT_LIMIT".
core::Result<Draft> validate_order_draft(Draft draft);

OrderLine copy_draft_line(const DraftLine& line);

// Compact JSON of the record, keys in declaration order, every key present (none as null).
std::string serialize_order_draft(const Draft& draft);
std::string serialize_convert(const Convert& convert);
std::string serialize_confirm(const Confirm& confirm);

// Lower-case hex SHA-256 of the serialised record.
std::string request_fingerprint(std::string_view serialized);

}  // namespace quillance::orders
