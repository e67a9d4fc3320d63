// Argument records of the order operations, their checks and fingerprints.
#include "orders/arguments.hpp"

#include <array>
#include <set>

#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/line_amounts.hpp"
#include "core/requests.hpp"
#include "core/record_fields.hpp"

namespace quillance::orders {

namespace {

// The readers address fields by their position in these arrays: in read_draft_line, 2 is item_type
// and 8 is tax_bp. Moving or inserting a name means renumbering the calls in the matching reader,
// and it also changes the order that the array form of the argument must follow.
constexpr std::array<std::string_view, 9> kDraftLineFields = {
    "id", "item_id", "item_type", "description", "unit", "quantity_milli", "price_cents", "discount_bp", "tax_bp"};
constexpr std::array<std::string_view, 9> kDraftFields = {
    "request_id", "id", "expected_revision", "client_id", "date", "expected_date", "notes", "conditions", "lines"};
constexpr std::array<std::string_view, 2> kConvertFields = {"request_id", "quotation_id"};
constexpr std::array<std::string_view, 3> kConfirmFields = {"request_id", "id", "expected_revision"};
constexpr std::array<std::string_view, 9> kIndexFields = {"page",    "page_size", "search", "status",    "client_id",
                                                          "date_from", "date_to", "sort",   "descending"};

// Stops at the first field that fails and passes on its error. It checks types and presence;
// ranges, ids and the pairing of item_type with item_id are left to validate_order_draft.
core::Result<DraftLine> read_draft_line(const json& value) {
  // Every field of a line is declared without a default, so the array form needs all nine.
  auto f = core::RecordFields::open(value, kDraftLineFields, kDraftLineFields.size());
  if (!f) return core::pass(f);
  DraftLine line;
  auto id = f->optional_text(0);
  if (!id) return core::pass(id);
  auto item_id = f->optional_text(1);
  if (!item_id) return core::pass(item_id);
  auto item_type = f->text(2);
  if (!item_type) return core::pass(item_type);
  auto description = f->text(3);
  if (!description) return core::pass(description);
  auto unit = f->text(4);
  if (!unit) return core::pass(unit);
  auto quantity = f->integer(5);
  if (!quantity) return core::pass(quantity);
  auto price = f->integer(6);
  if (!price) return core::pass(price);
  auto discount = f->integer(7);
  if (!discount) return core::pass(discount);
  auto tax = f->integer(8);
  if (!tax) return core::pass(tax);
  // The values are matched to DraftLine by position. The last four are all 64-bit integers, so
  // swapping two of them would still compile and would, for instance, store a price as a discount.
  return DraftLine{std::move(*id),          std::move(*item_id), std::move(*item_type), std::move(*description),
                   std::move(*unit),        *quantity,           *price,                *discount,
                   *tax};
}

// Writes none as an explicit null, which keeps it distinct from an empty text in the serialised
// record.
ordered_json optional_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

}  // namespace

// Turns the JSON argument into a Draft without judging its content: a malformed date or an empty
// list of lines gets through here and is refused by validate_order_draft, which has to run on the
// result.
core::Result<Draft> read_draft(const json& args) {
  // `notes` and `conditions` have a default, but the array form still holds all nine elements.
  auto f = core::RecordFields::open(args, kDraftFields, kDraftFields.size());
  if (!f) return core::pass(f);
  Draft d;
  auto request_id = f->text(0);
  if (!request_id) return core::pass(request_id);
  auto id = f->optional_text(1);
  if (!id) return core::pass(id);
  auto revision = f->optional_integer(2);
  if (!revision) return core::pass(revision);
  auto client_id = f->text(3);
  if (!client_id) return core::pass(client_id);
  auto date = f->text(4);
  if (!date) return core::pass(date);
  auto expected_date = f->optional_text(5);
  if (!expected_date) return core::pass(expected_date);
  auto notes = f->text_or(6, "");
  if (!notes) return core::pass(notes);
  auto conditions = f->text_or(7, "");
  if (!conditions) return core::pass(conditions);
  const json* lines = f->at(8);
  // There is no default for the lines: an absent field is refused just like a value that is not an
  // array.
  if (lines == nullptr || !lines->is_array()) return core::fail("INVALID_INPUT");
  // The cap keeps an oversized argument from reserving memory by its own length: 10000 lines
  // reserve 501 places. It does not limit the reading; the count is checked in
  // validate_order_draft.
  d.lines.reserve(std::min<std::size_t>(lines->size(), kMaxOrderLines + 1));
  for (const json& value : *lines) {
    auto line = read_draft_line(value);
    if (!line) return core::pass(line);
    d.lines.push_back(std::move(*line));
  }
  d.request_id = std::move(*request_id);
  d.id = std::move(*id);
  d.expected_revision = *revision;
  d.client_id = std::move(*client_id);
  d.date = std::move(*date);
  d.expected_date = std::move(*expected_date);
  d.notes = std::move(*notes);
  d.conditions = std::move(*conditions);
  return d;
}

core::Result<Convert> read_convert(const json& args) {
  auto f = core::RecordFields::open(args, kConvertFields, kConvertFields.size());
  if (!f) return core::pass(f);
  auto request_id = f->text(0);
  if (!request_id) return core::pass(request_id);
  auto quotation_id = f->text(1);
  if (!quotation_id) return core::pass(quotation_id);
  return Convert{std::move(*request_id), std::move(*quotation_id)};
}

// The revision is required here, whereas a draft may leave it out.
core::Result<Confirm> read_confirm(const json& args) {
  auto f = core::RecordFields::open(args, kConfirmFields, kConfirmFields.size());
  if (!f) return core::pass(f);
  auto request_id = f->text(0);
  if (!request_id) return core::pass(request_id);
  auto id = f->text(1);
  if (!id) return core::pass(id);
  auto revision = f->integer(2);
  if (!revision) return core::pass(revision);
  return Confirm{std::move(*request_id), std::move(*id), *revision};
}

// Absent fields give page 1 of 25 rows, sorted by date, ascending, with no filter. Page numbers,
// dates and the sort name are not checked for sense here, so the caller receives them as sent.
core::Result<Index> read_index(const json& args) {
  // The array form must reach `date_to`; `sort` and `descending` may be left off its end.
  auto f = core::RecordFields::open(args, kIndexFields, 7);
  if (!f) return core::pass(f);
  Index x;
  // The defaults given to these readers repeat the member initialisers of Index; change both
  // together.
  auto page = f->integer_or(0, 1);
  if (!page) return core::pass(page);
  auto page_size = f->integer_or(1, 25);
  if (!page_size) return core::pass(page_size);
  auto search = f->text_or(2, "");
  if (!search) return core::pass(search);
  auto status = f->optional_text(3);
  if (!status) return core::pass(status);
  auto client_id = f->optional_text(4);
  if (!client_id) return core::pass(client_id);
  auto date_from = f->optional_text(5);
  if (!date_from) return core::pass(date_from);
  auto date_to = f->optional_text(6);
  if (!date_to) return core::pass(date_to);
  auto sort = f->text_or(7, "date");
  if (!sort) return core::pass(sort);
  auto descending = f->boolean_or(8, false);
  if (!descending) return core::pass(descending);
  x.page = *page;
  x.page_size = *page_size;
  x.search = std::move(*search);
  x.status = std::move(*status);
  x.client_id = std::move(*client_id);
  x.date_from = std::move(*date_from);
  x.date_to = std::move(*date_to);
  x.sort = std::move(*sort);
  x.descending = *descending;
  return x;
}

// The caller's field name becomes the whole field list, so one reader serves each operation that
// takes a single id. The text is returned unchecked, not parsed as a UUID.
core::Result<std::string> read_key(const json& args, std::string_view field) {
  const std::array<std::string_view, 1> fields = {field};
  auto f = core::RecordFields::open(args, fields, 1);
  if (!f) return core::pass(f);
  return f->text(0);
}

// Takes the draft by value and returns it with the bounded texts in place of those sent, so the
// caller must go on with the result and not with its own copy. The first fault found decides the
// error code: with both a bad date and no lines, the date is what gets reported.
core::Result<Draft> validate_order_draft(Draft d) {
  if (auto s = core::parse_uuid_arg(d.request_id); !s) return core::pass(s);
  if (auto s = core::parse_uuid_arg(d.client_id); !s) return core::pass(s);
  if (d.id) {
    if (auto s = core::parse_uuid_arg(*d.id); !s) return core::pass(s);
  }
  if (d.expected_revision) {
    if (auto s = core::check_revision(*d.expected_revision); !s) return core::pass(s);
  }
  if (auto s = core::parse_date_arg(d.date); !s) return core::pass(s);
  if (d.expected_date) {
    if (auto s = core::parse_date_arg(*d.expected_date); !s) return core::pass(s);
    // The dates are compared as text, which matches calendar order for year-first dates of fixed
    // width: "2027-01-09" sorts before "2027-01-10". Both have to pass parse_date_arg first. An
    // expected date equal to the order date is accepted.
    if (*d.expected_date < d.date) return core::fail("INVALID_DUE_DATE");
  }
  auto notes = core::bounded_text(d.notes, kMaxNotesBytes, false);
  if (!notes) return core::pass(notes);
  d.notes = std::move(*notes);
  auto conditions = core::bounded_text(d.conditions, kMaxNotesBytes, false);
  if (!conditions) return core::pass(conditions);
  d.conditions = std::move(*conditions);
  // From 1 to 500 lines are accepted; the 501st refuses the whole draft.
  if (d.lines.empty() || d.lines.size() > kMaxOrderLines) return core::fail("INVALID_INPUT");

  // Ids compare as sent: two spellings of one UUID are two ids here.
  std::set<std::string> seen;
  // The loop changes the lines in place, so the bounded descriptions and units end up in the
  // returned draft.
  for (DraftLine& line : d.lines) {
    if (line.id) {
      if (auto s = core::parse_uuid_arg(*line.id); !s) return core::pass(s);
      // insert reports false in `second` when the id was already there. Lines without an id skip
      // this test, so several new lines can stand in one draft.
      if (!seen.insert(*line.id).second) return core::fail("INVALID_INPUT");
    }
    if (line.item_id) {
      if (auto s = core::parse_uuid_arg(*line.item_id); !s) return core::pass(s);
    }
    auto description = core::bounded_text(line.description, core::kMaxDescriptionBytes, true);
    if (!description) return core::pass(description);
    line.description = std::move(*description);
    auto unit = core::bounded_text(line.unit, core::kMaxUnitBytes, true);
    if (!unit) return core::pass(unit);
    line.unit = std::move(*unit);
    const bool catalogue = line.item_type == "product" || line.item_type == "service";
    const bool descriptive = line.item_type == "descriptive";
    // Two pairings pass: product or service with an item_id, and descriptive without one. A
    // product with no item_id, a descriptive line with one, and an unknown type are all refused.
    // Whether the item exists is not tested here.
    if (!(catalogue && line.item_id) && !(descriptive && !line.item_id)) return core::fail("INVALID_REFERENCE");
    // The amounts are thrown away; the call is made to refuse a line whose figures cannot be
    // computed. It follows the text checks, so the copied record already holds the bounded
    // description and unit.
    if (auto amounts = core::compute_line_amounts(copy_draft_line(line)); !amounts) return core::pass(amounts);
  }
  return d;
}

// Leaves out id and item_type, which OrderLine has no place for. The values are matched by
// position, so their order must stay that of OrderLine's members.
OrderLine copy_draft_line(const DraftLine& line) {
  return OrderLine{line.item_id,  line.description, line.unit, line.quantity_milli, line.price_cents,
                   line.discount_bp, line.tax_bp};
}

// ordered_json keeps the keys in the order they are assigned, where plain json would sort them by
// name. The text is what request_fingerprint hashes, so renaming, moving or adding a key gives the
// same draft a different fingerprint. Lines are written in draft order, so swapping two of them
// changes it as well.
std::string serialize_order_draft(const Draft& d) {
  ordered_json lines = ordered_json::array();
  for (const DraftLine& l : d.lines) {
    ordered_json line;
    line["id"] = optional_json(l.id);
    line["item_id"] = optional_json(l.item_id);
    line["item_type"] = l.item_type;
    line["description"] = l.description;
    line["unit"] = l.unit;
    line["quantity_milli"] = l.quantity_milli;
    line["price_cents"] = l.price_cents;
    line["discount_bp"] = l.discount_bp;
    line["tax_bp"] = l.tax_bp;
    lines.push_back(std::move(line));
  }
  ordered_json o;
  o["request_id"] = d.request_id;
  o["id"] = optional_json(d.id);
  // A revision of 0 and no revision stay apart: one is written as 0, the other as null.
  o["expected_revision"] = d.expected_revision ? ordered_json(*d.expected_revision) : ordered_json(nullptr);
  o["client_id"] = d.client_id;
  o["date"] = d.date;
  o["expected_date"] = optional_json(d.expected_date);
  o["notes"] = d.notes;
  o["conditions"] = d.conditions;
  o["lines"] = std::move(lines);
  // Texts that passed their checks are valid UTF-8; the handler only keeps the writer from throwing.
  return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// For request r1 and quotation q1 this gives {"request_id":"r1","quotation_id":"q1"}. Since the
// request id is part of the text, converting the same quotation under another request id gives
// another fingerprint.
std::string serialize_convert(const Convert& c) {
  ordered_json o;
  o["request_id"] = c.request_id;
  o["quotation_id"] = c.quotation_id;
  return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The revision is written as a number, so confirming the same order at revision 3 and at revision
// 4 gives two different texts.
std::string serialize_confirm(const Confirm& c) {
  ordered_json o;
  o["request_id"] = c.request_id;
  o["id"] = c.id;
  o["expected_revision"] = c.expected_revision;
  return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Hashes the bytes as given, without normalising them: two requests match only if their serialised
// texts are identical, down to the spelling of their ids.
std::string request_fingerprint(std::string_view serialized) { return core::sha256_hex(serialized); }

}  // namespace quillance::orders
