// Text helpers of the printed pages: escaping, left-to-right isolates, the display forms of
// dates, quantities and amounts, and the small blocks (amount rows, party identity, address
// lines, header cells) that several pages share.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/page.hpp"

namespace quillance::output {
namespace {

// The text value of `key`, or nullptr when `object` is not an object or the value is not a
// text: party objects come from stored JSON that nothing forces into shape.
const std::string* text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  // The pointer leads into `object` itself, so it stays usable only while that JSON value lives
  // and is not modified.
  return &it->get_ref<const std::string&>();
}

// Tests single bytes against ASCII, so the bytes of a multi-byte UTF-8 digit such as an
// Arabic-Indic one fail.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The magnitude as an unsigned value: negating INT64_MIN as a signed value would overflow.
unsigned long long magnitude(std::int64_t value) {
  // Unsigned subtraction wraps modulo 2^64: INT64_MIN converts to 2^63, and 0 - 2^63 is 2^63
  // again, its true magnitude.
  return value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
}

}  // namespace

std::string_view page_language(bool arabic) { return arabic ? "ar" : "fr"; }
std::string_view page_direction(bool arabic) { return arabic ? "rtl" : "ltr"; }
std::string_view page_word(bool arabic) { return arabic ? "صفحة" : "Page"; }

// Expects raw text and must run once per text: a second pass would turn "&amp;" into "&amp;amp;".
// UTF-8 letters pass through unchanged, since none of their bytes equals one of the five ASCII
// characters replaced here.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// An absent key, a value that is not a text and an empty text all give "", so a caller cannot tell
// them apart.
std::string escaped_json_field(const json& object, std::string_view key) {
  const std::string* text = text_member(object, key);
  return text != nullptr ? html_escape(*text) : std::string();
}

// Escapes its argument itself, so callers pass raw text. The isolate keeps the order of numbers,
// phone numbers and references intact inside a right-to-left page.
std::string ltr_text(std::string_view text) { return "<bdi dir='ltr'>" + html_escape(text) + "</bdi>"; }

std::string format_display_date(std::string_view text, bool keep_iso) {
  // The length test, in bytes, must come first: the fixed indexes below reach up to 9.
  if (keep_iso || text.size() != 10) return std::string(text);
  const bool shaped = text[4] == '-' && text[7] == '-' && is_digit(text[0]) && is_digit(text[1]) &&
                      is_digit(text[2]) && is_digit(text[3]) && is_digit(text[5]) && is_digit(text[6]) &&
                      is_digit(text[8]) && is_digit(text[9]);
  if (!shaped) return std::string(text);
  std::string out;
  out.reserve(10);
  // "2024-03-07" gives "07" from offset 8, "03" from 5 and "2024" from 0, hence "07/03/2024". Only
  // the shape was checked, not the calendar.
  out.append(text.substr(8, 2)).append("/").append(text.substr(5, 2)).append("/").append(text.substr(0, 4));
  return out;
}

std::string localize_decimal(std::string_view text, bool keep_point) {
  std::string out(text);
  if (!keep_point) {
    for (char& c : out) {
      if (c == '.') c = ',';
    }
  }
  return out;
}

std::string format_quantity_milli(std::int64_t value, bool keep_point) {
  const unsigned long long m = magnitude(value);
  const unsigned remainder = static_cast<unsigned>(m % 1000);
  // Three digits with their leading zeros: 1010 leaves remainder 10, so "010", which the loop
  // below trims to "01" for "1.01". For 1000 nothing is left, and the point is omitted too.
  std::string fraction{static_cast<char>('0' + remainder / 100), static_cast<char>('0' + remainder / 10 % 10),
                       static_cast<char>('0' + remainder % 10)};
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // The sign comes from `value`, because the whole part can be zero: -1 must read "-0.001".
  std::string text = value < 0 ? "-" : "";
  text += std::to_string(m / 1000);
  if (!fraction.empty()) text += "." + fraction;
  return localize_decimal(text, keep_point);
}

// Unlike quantities, both decimals are kept: 5 gives "0.05" and 2000 with "%" gives "20.00%",
// before the point is localized.
std::string format_hundredths(std::int64_t value, bool keep_point, std::string_view suffix) {
  const unsigned long long m = magnitude(value);
  const unsigned remainder = static_cast<unsigned>(m % 100);
  std::string text = value < 0 ? "-" : "";
  text += std::to_string(m / 100);
  text += '.';
  text += static_cast<char>('0' + remainder / 10);
  text += static_cast<char>('0' + remainder % 10);
  // Added before the conversion, so a point inside the suffix would become a comma as well.
  text += suffix;
  return localize_decimal(text, keep_point);
}

// Both texts are inserted as they are: the caller must have escaped them, which lets a value carry
// markup such as an isolate.
std::string render_amount_row(std::string_view label_html, std::string_view value_html, bool emphasis) {
  std::string out = "<div class='amount-row";
  // The class attribute is still open here; the leading space separates the two class names, and
  // the next append closes the quote.
  if (emphasis) out += " emphasis";
  out.append("'><dt>").append(label_html).append("</dt><dd>").append(value_html).append("</dd></div>");
  return out;
}

// Results follow the order of `keys`, but skipped entries leave no gap, so an index in the result
// does not match an index in `keys`.
std::vector<std::string> collect_escaped_texts(const json& object, std::span<const std::string_view> keys) {
  std::vector<std::string> out;
  for (const std::string_view key : keys) {
    const std::string* text = text_member(object, key);
    if (text != nullptr && !text->empty()) out.push_back(html_escape(*text));
  }
  return out;
}

// With no `dir` given, the isolate takes its direction from the name itself, so a Latin name sits
// correctly on an Arabic page and the reverse.
std::string render_company_name(const PartyIdentity& party) {
  return "<strong class='company-name'><bdi>" + html_escape(party.name.value_or("")) + "</bdi></strong>";
}

std::string render_party_block(const PartyIdentity& party, bool include_name) {
  // An absent value and an empty one count the same, so neither leaves an empty line or a lone
  // label.
  const auto filled = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  std::string out;
  if (include_name) out += render_company_name(party);
  for (const auto* text : {&party.legal_form, &party.address}) {
    if (filled(*text)) out += "<div><bdi>" + html_escape(**text) + "</bdi></div>";
  }
  std::string place;
  for (const auto* text : {&party.city, &party.country}) {
    if (!filled(*text)) continue;
    // The separator goes in only once something precedes it: "Rabat · Maroc" with both, plain
    // "Maroc" without a city.
    if (!place.empty()) place += " · ";
    place += html_escape(**text);
  }
  if (!place.empty()) out += "<div>" + place + "</div>";
  // The identifiers keep their French abbreviations on Arabic pages too: they are the names
  // the administration prints on the registrations themselves.
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 4> legal{
      {{"ICE", &party.ice}, {"IF", &party.if_number}, {"RC", &party.rc}, {"CNSS", &party.cnss}}};
  for (const auto& [label, text] : legal) {
    if (!filled(*text)) continue;
    // The trailing space is part of the output: it keeps neighbouring inline items apart, and it
    // follows the last one too.
    out.append("<span class='legal-item'>").append(label).append(" ").append(ltr_text(**text)).append("</span> ");
  }
  for (const auto* text : {&party.phone, &party.email, &party.website}) {
    if (filled(*text)) out += "<div>" + ltr_text(**text) + "</div>";
  }
  return out;
}

// Converts first and then shares the layout above, so stored JSON and a ready identity print
// alike.
std::string render_party_block(const json& party, bool include_name) {
  return render_party_block(read_party_identity(party), include_name);
}

std::string render_address_lines(const json& object, std::span<const std::string_view> keys) {
  std::string out;
  for (const std::string_view key : keys) {
    const std::string* text = text_member(object, key);
    // An empty text still prints its line here, whereas collect_escaped_texts drops it.
    if (text != nullptr) out += "<div><bdi>" + html_escape(*text) + "</bdi></div>";
  }
  return out;
}

std::string render_address_lines(const PartyIdentity& party, std::span<const std::string_view> keys) {
  std::string out;
  for (const std::string_view key : keys) {
    const std::optional<std::string>* text = party.find(key);
    // Two levels to check: the pointer from the lookup, then the optional it leads to. As in the
    // JSON overload, a present but empty text keeps its line.
    if (text != nullptr && text->has_value()) out += "<div><bdi>" + html_escape(**text) + "</bdi></div>";
  }
  return out;
}

// Labels go in unescaped, so they must already be HTML, for example "Qté &amp; U".
std::string render_header_cells(std::span<const std::string> labels_html) {
  std::string out;
  for (const std::string& label : labels_html) out += "<th scope='col'>" + label + "</th>";
  return out;
}

// Takes raw text, unlike the label parameters above; the leading break puts the note under
// whatever the caller printed before it.
std::string render_small_note(std::string_view text) { return "<br><small>" + ltr_text(text) + "</small>"; }

}  // namespace quillance::output
