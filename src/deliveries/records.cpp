// Argument records of the delivery operations: reading, field checks and fingerprints.
#include "deliveries/records.hpp"

#include <array>
#include <set>

#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/requests.hpp"

namespace quillance::deliveries {

namespace {

// Turns the JSON arguments of delivery writes and lookups into typed records, checks them and
// reduces them to fingerprints. A reader opens the value against a fixed list of field names and
// takes each field by its position in that list, stopping at the first error. The checks then test
// formats and ranges and trim texts in place, so a caller that wants surrounding blanks ignored
// must take the fingerprint after them. No state is kept between calls; all results travel in the
// records and return values. This helper is the shared refusal for rules tested directly here.
std::unexpected<core::Error> invalid() { return core::fail("INVALID_INPUT"); }

// The readers address fields by index, so the order of names in these lists is part of the code:
// moving a name without renumbering the reads would put one field's value into another.
constexpr auto kLineFields = std::to_array<std::string_view>({"id", "order_line_id", "quantity_milli"});
constexpr auto kDraftFields =
    std::to_array<std::string_view>({"request_id", "id", "expected_revision", "order_id", "date", "recipient_name",
                                     "received_date", "recipient_capacity", "recipient_reference", "notes", "lines"});
// Positions 3 to 8 must stay in step with the pointer array in read_action.
constexpr auto kActionFields =
    std::to_array<std::string_view>({"request_id", "id", "expected_revision", "recipient_name", "received_date",
                                     "recipient_capacity", "recipient_reference", "notes", "reason"});
constexpr auto kKeyFields = std::to_array<std::string_view>({"id"});

// Reads types only; the UUID format and the quantity range are left to validate_delivery_draft.
// The id is optional because a line not yet stored has none.
core::Result<Line> read_line(const json& value) {
  auto f = RecordFields::open(value, kLineFields, kLineFields.size());
  if (!f) return core::pass(f);
  Line line;
  auto id = f->optional_text(0);
  if (!id) return core::pass(id);
  line.id = std::move(*id);
  auto order_line = f->text(1);
  if (!order_line) return core::pass(order_line);
  line.order_line_id = std::move(*order_line);
  auto quantity = f->integer(2);
  if (!quantity) return core::pass(quantity);
  line.quantity_milli = *quantity;
  return line;
}

// A text field checked by bounded_text and replaced by its trimmed copy.
core::Status trim_into(std::string& text, std::size_t max_bytes, bool required) {
  // The text is replaced only on success, so a refused value stays as it was given.
  auto t = core::bounded_text(text, max_bytes, required);
  if (!t) return core::pass(t);
  text = std::move(*t);
  return {};
}
// An absent value passes even when required is true. Callers that need the field must test for its
// presence first, as check_delivery_action does.
core::Status trim_into(std::optional<std::string>& text, std::size_t max_bytes, bool required) {
  if (!text) return {};
  return trim_into(*text, max_bytes, required);
}

// Keeps the key in the record with a null, so an absent value and an empty text give different
// fingerprints.
ordered_json json_text_or_null(const std::optional<std::string>& t) { return t ? ordered_json(*t) : ordered_json(nullptr); }

}  // namespace

// Id and revision are optional because creates and updates share this record; check_draft_shape
// decides later whether they had to be there.
core::Result<Draft> read_draft(const json& args) {
  auto f = RecordFields::open(args, kDraftFields, kDraftFields.size());
  if (!f) return core::pass(f);
  Draft d;
  auto request_id = f->text(0);
  if (!request_id) return core::pass(request_id);
  d.request_id = std::move(*request_id);
  auto id = f->optional_text(1);
  if (!id) return core::pass(id);
  d.id = std::move(*id);
  auto revision = f->optional_integer(2);
  if (!revision) return core::pass(revision);
  d.expected_revision = *revision;
  auto order_id = f->text(3);
  if (!order_id) return core::pass(order_id);
  d.order_id = std::move(*order_id);
  auto date = f->text(4);
  if (!date) return core::pass(date);
  d.date = std::move(*date);
  // A text left out becomes "", so leaving it out and sending an empty one give the same draft and
  // the same fingerprint. The received date has no such default and stays absent.
  auto name = f->text_or(5, "");
  if (!name) return core::pass(name);
  d.recipient_name = std::move(*name);
  auto received = f->optional_text(6);
  if (!received) return core::pass(received);
  d.received_date = std::move(*received);
  auto capacity = f->text_or(7, "");
  if (!capacity) return core::pass(capacity);
  d.recipient_capacity = std::move(*capacity);
  auto reference = f->text_or(8, "");
  if (!reference) return core::pass(reference);
  d.recipient_reference = std::move(*reference);
  auto notes = f->text_or(9, "");
  if (!notes) return core::pass(notes);
  d.notes = std::move(*notes);
  // The field must be present and an array. An empty array passes here and is refused by
  // validate_delivery_draft.
  const json* lines = f->at(10);
  if (lines == nullptr || !lines->is_array()) return invalid();
  d.lines.reserve(lines->size());
  for (const auto& l : *lines) {
    // One unreadable line refuses the whole draft; no partial record is returned.
    auto line = read_line(l);
    if (!line) return core::pass(line);
    d.lines.push_back(std::move(*line));
  }
  return d;
}

// Reads the fields of the confirmation and of the actions with a reason alike, without judging
// which belong together. Unlike a draft, an action must name an id and a revision.
core::Result<Action> read_action(const json& args) {
  auto f = RecordFields::open(args, kActionFields, kActionFields.size());
  if (!f) return core::pass(f);
  Action a;
  auto request_id = f->text(0);
  if (!request_id) return core::pass(request_id);
  a.request_id = std::move(*request_id);
  auto id = f->text(1);
  if (!id) return core::pass(id);
  a.id = std::move(*id);
  auto revision = f->integer(2);
  if (!revision) return core::pass(revision);
  a.expected_revision = *revision;
  // Listed in the order of kActionFields from position 3, so index 0 reads recipient_name and
  // index 5 reads field 8, the reason.
  std::optional<std::string>* optional_texts[] = {&a.recipient_name,      &a.received_date, &a.recipient_capacity,
                                                  &a.recipient_reference, &a.notes,         &a.reason};
  for (std::size_t i = 0; i < std::size(optional_texts); ++i) {
    auto t = f->optional_text(3 + i);
    if (!t) return core::pass(t);
    *optional_texts[i] = std::move(*t);
  }
  return a;
}

// Only makes sure that the id is a text; its format is not checked here.
core::Result<Key> read_key(const json& args) {
  auto f = RecordFields::open(args, kKeyFields, kKeyFields.size());
  if (!f) return core::pass(f);
  auto id = f->text(0);
  if (!id) return core::pass(id);
  return Key{std::move(*id)};
}

// The first failure decides the code returned: with both a bad date and a bad line id, the date is
// reported, as lines come last. A refusal in the lines leaves the texts already trimmed.
core::Status validate_delivery_draft(Draft& d) {
  if (auto s = core::parse_uuid_arg(d.request_id); !s) return s;
  if (auto s = core::parse_uuid_arg(d.order_id); !s) return s;
  if (d.id) {
    if (auto s = core::parse_uuid_arg(*d.id); !s) return s;
  }
  if (d.expected_revision) {
    if (auto s = core::check_revision(*d.expected_revision); !s) return s;
  }
  if (auto s = core::parse_date_arg(d.date); !s) return s;
  if (d.received_date) {
    if (auto s = core::parse_date_arg(*d.received_date); !s) return s;
  }
  if (auto s = trim_into(d.recipient_name, kMaxRecipientBytes, false); !s) return s;
  if (auto s = trim_into(d.recipient_capacity, kMaxRecipientBytes, false); !s) return s;
  if (auto s = trim_into(d.recipient_reference, kMaxRecipientBytes, false); !s) return s;
  if (auto s = trim_into(d.notes, kMaxNotesBytes, false); !s) return s;
  // From 1 to 500 lines.
  if (d.lines.empty() || d.lines.size() > kMaxDraftLines) return invalid();
  // The sets hold views into the strings of d.lines, so those strings must not change while the
  // loop runs.
  std::set<std::string_view> ids;
  std::set<std::string_view> order_lines;
  for (const auto& line : d.lines) {
    if (auto s = core::parse_uuid_arg(line.order_line_id); !s) return s;
    if (line.id) {
      if (auto s = core::parse_uuid_arg(*line.id); !s) return s;
      if (!ids.insert(*line.id).second) return invalid();
    }
    // An order line may appear once in a draft. Two lines of 1000 for the same one are refused,
    // not added up to 2000.
    if (!order_lines.insert(line.order_line_id).second) return invalid();
    if (line.quantity_milli < 1 || line.quantity_milli > kMaxQuantityMilli) return invalid();
  }
  return {};
}

// The two presence tests work both ways: for a create, update is false and a given id makes true
// != false, a refusal; for an update, a missing id makes false != true, also a refusal.
core::Status check_draft_shape(bool update, const Draft& d) {
  if (d.id.has_value() != update) return invalid();
  if (d.expected_revision.has_value() != update) return invalid();
  // An update may mix lines with and without an id, so only a create is checked.
  if (!update) {
    for (const auto& line : d.lines) {
      if (line.id) return invalid();
    }
  }
  return {};
}

// Also rejects fields that belong to the other kind of action instead of ignoring them. Presence
// is what counts, so even an empty reason refuses a confirmation.
core::Status check_delivery_action(bool confirm, Action& a) {
  if (auto s = core::parse_uuid_arg(a.request_id); !s) return s;
  if (auto s = core::parse_uuid_arg(a.id); !s) return s;
  if (auto s = core::check_revision(a.expected_revision); !s) return s;
  if (confirm) {
    if (a.reason) return invalid();
    // Tested before trimming, because trim_into lets an absent value through. Capacity, reference
    // and notes have no such test and may be left out.
    if (!a.recipient_name) return invalid();
    if (auto s = trim_into(a.recipient_name, kMaxRecipientBytes, true); !s) return s;
    if (!a.received_date) return invalid();
    if (auto s = core::parse_date_arg(*a.received_date); !s) return s;
    if (auto s = trim_into(a.recipient_capacity, kMaxRecipientBytes, false); !s) return s;
    if (auto s = trim_into(a.recipient_reference, kMaxRecipientBytes, false); !s) return s;
    return trim_into(a.notes, kMaxNotesBytes, false);
  }
  if (a.recipient_name || a.received_date || a.recipient_capacity || a.recipient_reference || a.notes) {
    return invalid();
  }
  if (!a.reason) return invalid();
  // The reason shares the byte limit of the notes, 2000, and unlike them is passed as required.
  return trim_into(a.reason, kMaxNotesBytes, true);
}

// Insertion order is kept by ordered_json, so the order of the assignments below is part of the
// result: swapping two would change the fingerprint of an identical draft. Line order counts too,
// so the same lines rearranged give another value.
std::string fingerprint_delivery_draft(const Draft& d) {
  ordered_json lines = ordered_json::array();
  for (const auto& line : d.lines) {
    ordered_json l = ordered_json::object();
    l["id"] = json_text_or_null(line.id);
    l["order_line_id"] = line.order_line_id;
    l["quantity_milli"] = line.quantity_milli;
    lines.push_back(std::move(l));
  }
  ordered_json record = ordered_json::object();
  record["request_id"] = d.request_id;
  record["id"] = json_text_or_null(d.id);
  // Both branches are wrapped because the conditional needs one common type for a number and a
  // null.
  record["expected_revision"] = d.expected_revision ? ordered_json(*d.expected_revision) : ordered_json(nullptr);
  record["order_id"] = d.order_id;
  record["date"] = d.date;
  record["recipient_name"] = d.recipient_name;
  record["received_date"] = json_text_or_null(d.received_date);
  record["recipient_capacity"] = d.recipient_capacity;
  record["recipient_reference"] = d.recipient_reference;
  record["notes"] = d.notes;
  record["lines"] = std::move(lines);
  return core::json_fingerprint(record);
}

// Fields that don't apply are written as null, so a cancellation with a reason still has all nine
// keys. Which action was called is not part of the record.
std::string fingerprint_delivery_action(const Action& a) {
  ordered_json record = ordered_json::object();
  record["request_id"] = a.request_id;
  record["id"] = a.id;
  record["expected_revision"] = a.expected_revision;
  record["recipient_name"] = json_text_or_null(a.recipient_name);
  record["received_date"] = json_text_or_null(a.received_date);
  record["recipient_capacity"] = json_text_or_null(a.recipient_capacity);
  record["recipient_reference"] = json_text_or_null(a.recipient_reference);
  record["notes"] = json_text_or_null(a.notes);
  record["reason"] = json_text_or_null(a.reason);
  return core::json_fingerprint(record);
}

}  // namespace quillance::deliveries
