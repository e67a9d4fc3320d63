// The argument records of quotation and invoice drafts. They only decode: every range, text and
// reference rule is applied by the operation that uses them. Keys a record does not declare are
// skipped, because the interface sends stored rows back with all their columns.
#include <limits>

#include "commercial/commercial.hpp"
#include "core/record_fields.hpp"

namespace quillance::commercial {

namespace {

std::unexpected<core::Error> refused() { return core::fail("INVALID_INPUT"); }

// A JSON integer within int64: never a number written with a fraction or exponent, a text or a
// boolean.
core::Status read_integer(const json& v, std::int64_t& out) {
  auto n = core::strict_integer(v);
  if (!n) return refused();
  out = *n;
  return {};
}

core::Status read_text(const json& v, std::string& out) {
  if (!v.is_string()) return refused();
  out = v.get<std::string>();
  return {};
}

core::Status read_optional_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return refused();
  out = v.get<std::string>();
  return {};
}

// The fields of a Line in declaration order, which is also the order of its array form.
enum LineField { ItemId, Description, Quantity, Unit, Price, Discount, Tax, kLineFields };
constexpr std::string_view kLineKeys[kLineFields] = {"item_id", "description", "quantity_milli", "unit",
                                                     "price_cents", "discount_bp", "tax_bp"};

core::Status read_line_field(Line& line, int field, const json& v) {
  switch (field) {
    case ItemId: return read_optional_text(v, line.item_id);
    case Description: return read_text(v, line.description);
    case Quantity: return read_integer(v, line.quantity_milli);
    case Unit: return read_text(v, line.unit);
    case Price: return read_integer(v, line.price_cents);
    case Discount: return read_integer(v, line.discount_bp);
    case Tax: return read_integer(v, line.tax_bp);
    default: return refused();
  }
}

}  // namespace

core::Result<Line> decode_line(const json& value) {
  Line line;
  if (value.is_array()) {
    if (value.size() != kLineFields) return refused();
    for (int f = 0; f < kLineFields; ++f) {
      if (auto r = read_line_field(line, f, value[static_cast<std::size_t>(f)]); !r) return core::pass(r);
    }
    return line;
  }
  if (!value.is_object()) return refused();
  bool seen[kLineFields] = {};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (int f = 0; f < kLineFields; ++f) {
      if (it.key() != kLineKeys[f]) continue;
      if (auto r = read_line_field(line, f, it.value()); !r) return core::pass(r);
      seen[f] = true;
    }
  }
  // item_id is the only optional field.
  for (int f = Description; f < kLineFields; ++f) {
    if (!seen[f]) return refused();
  }
  return line;
}

core::Result<std::vector<Line>> decode_lines(const json& value) {
  if (!value.is_array()) return refused();
  std::vector<Line> lines;
  lines.reserve(value.size());
  for (const auto& element : value) {
    auto line = decode_line(element);
    if (!line) return core::pass(line);
    lines.push_back(std::move(*line));
  }
  return lines;
}

core::Result<Document> decode_document(const json& value) {
  if (!value.is_object()) return refused();
  Document doc;
  bool kind = false, client = false, date = false, lines = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    core::Status r;
    if (key == "id") {
      r = read_optional_text(v, doc.id);
    } else if (key == "kind") {
      r = read_text(v, doc.kind);
      kind = true;
    } else if (key == "client_id") {
      r = read_text(v, doc.client_id);
      client = true;
    } else if (key == "date") {
      r = read_text(v, doc.date);
      date = true;
    } else if (key == "due_date") {
      r = read_optional_text(v, doc.due_date);
    } else if (key == "notes") {
      r = read_text(v, doc.notes);
    } else if (key == "conditions") {
      r = read_text(v, doc.conditions);
    } else if (key == "lines") {
      auto decoded = decode_lines(v);
      if (!decoded) return core::pass(decoded);
      doc.lines = std::move(*decoded);
      lines = true;
    }
    if (!r) return core::pass(r);
  }
  if (!kind || !client || !date || !lines) return refused();
  return doc;
}

}  // namespace quillance::commercial
