// The three argument records of this module's operations, read strictly: an object with only the
// record's keys, or an array of its values in field order. A client that sends a key we do not
// know, or a value of another type, gets "INVALID_INPUT" rather than a guess.
#include <array>
#include <limits>
#include <optional>
#include <span>

#include "core/args.hpp"
#include "delivery_invoices/handlers.hpp"

namespace quillance::delivery_invoices {

namespace {

// What a value may be in JSON. Text refuses an explicit null even for an optional field; only
// TextOrNull takes one.
enum class Type : std::uint8_t { Text, TextOrNull, TextList, Integer };

// required is about absence alone: a value that is there, null included, must still pass has_type.
struct Field {
  std::string_view name;
  Type type;
  bool required;
};

// The order is a contract twice over: clients may send the values as an array in this order, and
// read_create_args picks them by index, so a field inserted in the middle shifts both.
constexpr auto kCreateFields = std::to_array<Field>({
    {"request_id", Type::TextOrNull, false},
    {"delivery_ids", Type::TextList, true},
    {"date", Type::Text, true},
    {"due_date", Type::TextOrNull, false},
    {"notes", Type::Text, false},
    {"conditions", Type::Text, false},
});

constexpr auto kActionFields = std::to_array<Field>({
    {"request_id", Type::Text, true},
    {"invoice_id", Type::Text, true},
    {"expected_revision", Type::Integer, true},
    {"reason", Type::Text, false},
});

// Neither field is required, so {} and [] both pass and give two empty values.
constexpr auto kReadFields = std::to_array<Field>({
    {"invoice_id", Type::TextOrNull, false},
    {"order_id", Type::TextOrNull, false},
});

bool fits_int64(const json& v) { return core::strict_integer(v).has_value(); }

bool has_type(const json& v, Type type) {
  switch (type) {
    case Type::Text:
      return v.is_string();
    case Type::TextOrNull:
      return v.is_string() || v.is_null();
    case Type::TextList:
      // An empty list passes here; one element that is not text refuses the whole list.
      if (!v.is_array()) return false;
      for (const json& e : v) {
        if (!e.is_string()) return false;
      }
      return true;
    case Type::Integer:
      return fits_int64(v);
  }
  return false;
}

// The values of the fields in field order; an absent field is nullopt.
core::Result<std::vector<std::optional<json>>> read_fields(const json& args, std::span<const Field> fields) {
  std::vector<std::optional<json>> values(fields.size());
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != it.key()) ++i;
      if (i == fields.size()) return core::fail("INVALID_INPUT");
      values[i] = it.value();
    }
  } else if (args.is_array()) {
    // A shorter array is fine: the fields past its end count as absent. For kCreateFields three
    // values can be enough, while two fail because date, at index 2, is required.
    if (args.size() > fields.size()) return core::fail("INVALID_INPUT");
    for (std::size_t i = 0; i < args.size(); ++i) values[i] = args[i];
  } else {
    return core::fail("INVALID_INPUT");
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // An explicit null is a held value, not an absent one, so it goes on to the type check below.
    if (!values[i]) {
      if (fields[i].required) return core::fail("INVALID_INPUT");
      continue;
    }
    if (!has_type(*values[i], fields[i].type)) return core::fail("INVALID_INPUT");
  }
  return values;
}

// Absent and null come out the same. Anything else is text by now, as has_type ran first.
std::optional<std::string> text_or_null(const std::optional<json>& v) {
  if (!v || v->is_null()) return std::nullopt;
  return v->get<std::string>();
}

// For Text fields only: a null would make get throw, and read_fields refuses null for those.
std::string text_or_empty(const std::optional<json>& v) { return v ? v->get<std::string>() : std::string(); }

}  // namespace

core::Result<CreateArgs> read_create_args(const json& args) {
  auto v = read_fields(args, kCreateFields);
  if (!v) return core::pass(v);
  CreateArgs out;
  out.request_id = text_or_null((*v)[0]);
  // Dereferenced without a check because read_fields fails when a required field is absent; making
  // this one optional in kCreateFields would need a check here.
  for (const json& id : *(*v)[1]) out.delivery_ids.push_back(id.get<std::string>());
  out.date = (*v)[2]->get<std::string>();
  out.due_date = text_or_null((*v)[3]);
  out.notes = text_or_empty((*v)[4]);
  out.conditions = text_or_empty((*v)[5]);
  return out;
}

core::Result<ActionArgs> read_action_args(const json& args) {
  auto v = read_fields(args, kActionFields);
  if (!v) return core::pass(v);
  ActionArgs out;
  out.request_id = (*v)[0]->get<std::string>();
  out.invoice_id = (*v)[1]->get<std::string>();
  out.expected_revision = (*v)[2]->get<std::int64_t>();
  out.reason = text_or_empty((*v)[3]);
  return out;
}

core::Result<ReadArgs> read_read_args(const json& args) {
  auto v = read_fields(args, kReadFields);
  if (!v) return core::pass(v);
  return ReadArgs{text_or_null((*v)[0]), text_or_null((*v)[1])};
}

// A missing due date is written as null rather than left out, so the record has the same six keys
// whatever was given.
json create_record(const Create& create) {
  return json{{"conditions", create.conditions},
              {"date", create.date},
              {"delivery_ids", create.delivery_ids},
              {"due_date", create.due_date ? json(*create.due_date) : json(nullptr)},
              {"notes", create.notes},
              {"request_id", create.request_id}};
}

json action_record(const Action& action) {
  return json{{"expected_revision", action.expected_revision},
              {"invoice_id", action.invoice_id},
              {"reason", action.reason},
              {"request_id", action.request_id}};
}

}  // namespace quillance::delivery_invoices
