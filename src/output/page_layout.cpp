// The page layout read back from a page's own style text: the margins and the bottom-center
// counter box of its first page rule. The web view the shell prints with ignores both, so the
// shell applies what is read here itself.
#include "output/page_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillance::output {

namespace {

// Changes only the 26 ASCII capitals and ignores the locale, so the bytes of a multi-byte UTF-8
// character pass through as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The white space characters of CSS and HTML. std::isspace would depend on the locale and also
// take the vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the caller's text, so it lives no longer than that text does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Only `hay` is folded, so `needle` has to be given in lower case or it can't match. A `from`
// beyond the end simply finds nothing.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The text of every style element before the end of the head.
std::string style_text(std::string_view html) {
  // Without a closing head tag this is npos, and the substr below then takes the whole page as the
  // head.
  const std::size_t head_end = find_ci(html, "</head>");
  const std::string_view head = html.substr(0, head_end);
  std::string css;
  std::size_t at = 0;
  while ((at = find_ci(head, "<style", at)) != std::string_view::npos) {
    const std::size_t open_end = head.find('>', at);
    if (open_end == std::string_view::npos) break;
    // If the element is never closed, the rest of the head counts as its text and the loop ends
    // after it.
    const std::size_t close = find_ci(head, "</style", open_end + 1);
    css.append(head.substr(open_end + 1, close == std::string_view::npos ? std::string_view::npos : close - open_end - 1));
    // Keeps the last token of one style element from running into the first of the next.
    css += '\n';
    if (close == std::string_view::npos) break;
    // 7 is the length of "</style". The search goes on behind it, so the closing tag isn't met
    // again.
    at = close + 7;
  }
  return css;
}

// Skips a quoted string starting at `i` (the quote); answers the index after its closing quote.
std::size_t skip_string(std::string_view s, std::size_t i) {
  // For the six characters "a\"b" with their outer quotes, the scan goes a, then the backslash and
  // the quote after it in one step, then b. It stops at the last quote and answers 6.
  const char q = s[i++];
  while (i < s.size() && s[i] != q) i += s[i] == '\\' ? 2 : 1;
  // A string that isn't closed, or a backslash as the last character, can push `i` past the end,
  // so the answer is held to the size and callers can use it as an index or a substr bound.
  return std::min(i + 1, s.size());
}

std::string without_comments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (std::size_t i = 0; i < css.size();) {
    if (css[i] == '"' || css[i] == '\'') {
      const std::size_t end = skip_string(css, i);
      out.append(css.substr(i, end - i));
      i = end;
    } else if (css.compare(i, 2, "/*") == 0) {
      const std::size_t end = css.find("*/", i + 2);
      // A comment that isn't closed swallows the rest of the sheet.
      i = end == std::string_view::npos ? css.size() : end + 2;
      out += ' ';
    } else {
      out += css[i++];
    }
  }
  return out;
}

// The index just after the brace that closes the block opened before `i`.
std::size_t block_end(std::string_view s, std::size_t i) {
  // Starts at 1 because the caller passes the index just after an opening brace. In "{a{b}c}" with
  // `i` at 1, depth goes 2, 1, 0 and the answer is 7, the index after the last brace.
  int depth = 1;
  while (i < s.size()) {
    const char c = s[i];
    // Braces inside a string, such as content: "}", must not change the depth.
    if (c == '"' || c == '\'') {
      i = skip_string(s, i);
      continue;
    }
    ++i;
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return i;
  }
  return s.size();
}

// One brace block taken apart. Both lists keep the source order and any duplicates, so a reader
// that walks the declarations and overwrites as it goes lets the later one win. The strings are
// copies and don't depend on the sheet's text.
struct Block {
  std::vector<std::pair<std::string, std::string>> declarations;  // name lower-cased, value trimmed
  std::vector<std::pair<std::string, std::string>> rules;         // at-rule name lower-cased, body
};

// Splits a block's body, without its outer braces, into declarations and nested at-rules. Nested
// bodies are stored unparsed; read_counter_box runs this function again on the one it needs.
Block read_block(std::string_view body) {
  Block b;
  std::size_t i = 0;
  while (i < body.size()) {
    while (i < body.size() && (is_space(body[i]) || body[i] == ';')) ++i;
    if (i >= body.size()) break;
    if (body[i] == '@') {
      const std::size_t open = body.find('{', i);
      if (open == std::string_view::npos) break;
      const std::size_t end = block_end(body, open + 1);
      // `end` is just after the closing brace, so the body is end - open - 2 long: for "@x{ab}",
      // open is 2, end is 6 and the body is the 2 characters "ab".
      b.rules.emplace_back(lower(trim(body.substr(i + 1, open - i - 1))), std::string(body.substr(open + 1, end - open - 2)));
      i = end;
      continue;
    }
    // A declaration runs to the next semicolon outside strings and brackets.
    std::size_t j = i;
    int depth = 0;
    // Semicolons inside brackets don't end the declaration, so a value like
    // url(data:image/png;base64,…) stays in one piece.
    while (j < body.size() && !(depth == 0 && body[j] == ';')) {
      if (body[j] == '"' || body[j] == '\'') {
        j = skip_string(body, j);
        continue;
      }
      if (body[j] == '(' || body[j] == '{') ++depth;
      // A stray closing bracket doesn't take the depth below zero; if it did, the next semicolon
      // would no longer count as the end of the declaration.
      if ((body[j] == ')' || body[j] == '}') && depth > 0) --depth;
      ++j;
    }
    const std::string_view decl = body.substr(i, j - i);
    // The first colon parts name from value, so colons later in the value are kept. Text without a
    // colon is dropped.
    const std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = trim(decl.substr(colon + 1));
      // 10 is the length of "!important". The marker is cut off so that the value readers see
      // "10mm" and not "10mm !important", which they would refuse.
      if (value.size() >= 10 && lower(value.substr(value.size() - 10)) == "!important") value = trim(value.substr(0, value.size() - 10));
      b.declarations.emplace_back(lower(trim(decl.substr(0, colon))), std::string(value));
    }
    // `j` is at the semicolon or the end. The skip at the top of the loop passes over the
    // semicolon.
    i = j;
  }
  return b;
}

// Appends one code point as one to four UTF-8 bytes. For U+20AC the three-byte branch gives E2,
// 82, AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  // Zero, surrogates and values above the Unicode range have no valid encoding here and become
  // U+FFFD, the replacement character. Both CSS escapes and HTML references rely on this check, as
  // they pass on whatever number was written.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of a hex digit in either case, or -1. Callers also use the sign as the test for "is a
// hex digit".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A CSS string starting at `i` (its quote), escapes resolved; nullopt when it is not closed.
std::optional<std::string> read_css_string(std::string_view s, std::size_t& i) {
  // `i` is the caller's index: on success it ends just after the closing quote, ready for the next
  // piece. On nullopt its position means nothing.
  const char q = s[i++];
  std::string out;
  while (i < s.size()) {
    const char c = s[i];
    if (c == q) {
      ++i;
      return out;
    }
    // A bare line break ends a CSS string as an error; only an escaped one may stand inside it.
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '\n') {  // an escaped line break continues the string
      ++i;
      continue;
    }
    // A backslash before a character that is no hex digit stands for that character itself, as in
    // \" or \\.
    if (hex_value(s[i]) < 0) {
      out += s[i++];
      continue;
    }
    std::uint32_t cp = 0;
    // An escape has at most six hex digits, so `cp` can't overflow. In "\41 B" the digits give
    // 0x41, the blank after them is swallowed, and the text is "AB".
    for (int n = 0; n < 6 && i < s.size() && hex_value(s[i]) >= 0; ++n) cp = cp * 16 + static_cast<std::uint32_t>(hex_value(s[i++]));
    // One white space after a hex escape belongs to the escape.
    if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') {
      i += 2;
    } else if (i < s.size() && is_space(s[i])) {
      ++i;
    }
    append_utf8(out, cp);
  }
  return std::nullopt;
}

// Turns a content value into pieces: "Page " counter(page) " / " counter(pages) gives Text, Page,
// Text, Pages. It is all or nothing: one part it can't read makes the whole value nullopt, so a
// counter is never shown with a piece left out.
std::optional<std::vector<CounterBox::Piece>> read_content(std::string_view value) {
  std::vector<CounterBox::Piece> pieces;
  std::size_t i = 0;
  while (i < value.size()) {
    if (is_space(value[i])) {
      ++i;
    } else if (value[i] == '"' || value[i] == '\'') {
      auto text = read_css_string(value, i);
      if (!text) return std::nullopt;
      pieces.push_back({CounterBox::Kind::Text, std::move(*text)});
    } else if (find_ci(value.substr(i, 8), "counter(") == 0) {
      const std::size_t close = value.find(')', i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string name = lower(trim(value.substr(i + 8, close - i - 8)));
      if (name == "page") {
        pieces.push_back({CounterBox::Kind::Page, {}});
      } else if (name == "pages") {
        pieces.push_back({CounterBox::Kind::Pages, {}});
      } else {
        return std::nullopt;  // another counter or a counter style: not what our pages write
      }
      i = close + 1;
    } else {
      return std::nullopt;
    }
  }
  // An empty or blank value gives no pieces and counts as unreadable, so a returned list has at
  // least one piece.
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

// A length in millimetres (`in_points` false) or points; a bare 0 is allowed.
std::optional<double> read_length(std::string_view text, bool in_points) {
  text = trim(text);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also accepts "inf" and "nan", hence the isfinite test. Negative lengths are refused
  // here; read_offset takes the sign off before it calls.
  if (ec != std::errc() || !std::isfinite(v) || v < 0) return std::nullopt;
  // The unit is everything after the number, so it must follow directly: "10 mm" leaves " mm",
  // which matches nothing.
  const std::string unit = lower(std::string_view(end, text.data() + text.size() - end));
  double mm = 0;
  if (unit == "mm") {
    mm = v;
  } else if (unit == "cm") {
    mm = v * 10;
  } else if (unit == "q") {
    mm = v / 4;
  } else if (unit == "in") {
    mm = v * 25.4;
  } else if (unit == "pt") {
    mm = v * 25.4 / 72;
  } else if (unit == "pc") {
    mm = v * 25.4 / 6;
  } else if (unit == "px") {
    // CSS fixes 96 px to the inch, as it does 72 pt and 6 pc. 12px is 12 * 25.4 / 96 = 3.175 mm,
    // and in points 3.175 * 72 / 25.4 = 9.
    mm = v * 25.4 / 96;
  } else if (unit.empty() && v == 0) {
    mm = 0;
  } else {
    return std::nullopt;
  }
  return in_points ? mm * 72 / 25.4 : mm;
}

// Splits at runs of white space and gives no empty parts. The parts are views into `s`, so the
// text behind it must outlive the result; don't pass a temporary string.
std::vector<std::string_view> split_spaces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Reads one to four lengths in CSS order. One unreadable part, such as "auto" or a percentage,
// makes the whole shorthand nullopt instead of a mix of read and guessed sides.
std::optional<PageMargins> read_margin_shorthand(std::string_view value) {
  const auto parts = split_spaces(value);
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<double> mm;
  for (auto p : parts) {
    auto v = read_length(p, false);
    if (!v) return std::nullopt;
    mm.push_back(*v);
  }
  // top, right, bottom, left, the missing ones copied from their opposite side.
  const double top = mm[0];
  const double right = mm.size() > 1 ? mm[1] : top;
  const double bottom = mm.size() > 2 ? mm[2] : top;
  const double left = mm.size() > 3 ? mm[3] : right;
  return PageMargins{top, right, bottom, left};
}

// Rewrites a font-family value as bare names joined by ", ": "Noto Sans" in quotes followed by
// Arial becomes Noto Sans, Arial. Empty entries are left out.
std::string family_list(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  // `i` may equal the size, for empty text or after a trailing comma; that round finds an empty
  // name. The last round sets `i` to size + 1, which ends the loop.
  while (i <= text.size()) {
    std::size_t comma = i;
    while (comma < text.size() && text[comma] != ',') {
      // A comma inside a quoted name is part of the name, so strings are stepped over whole.
      comma = (text[comma] == '"' || text[comma] == '\'') ? skip_string(text, comma) : comma + 1;
    }
    std::string_view name = trim(text.substr(i, comma - i));
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    if (!name.empty()) {
      if (!out.empty()) out += ", ";
      out += name;
    }
    i = comma + 1;
  }
  return out;
}

template <class Box>
void read_weight_or_style(std::string_view word, Box& box) {
  const std::string w = lower(word);
  // Weights from 600 up are folded into a single bold flag.
  if (w == "bold" || w == "bolder" || w == "600" || w == "700" || w == "800" || w == "900") box.bold = true;
  if (w == "italic" || w == "oblique") box.italic = true;
}

// "font: [style] [variant] [weight] size[/line-height] family, …"
template <class Box>
void read_font_shorthand(std::string_view value, Box& box) {
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    const std::size_t start = i;
    while (i < value.size() && !is_space(value[i])) ++i;
    std::string_view word = value.substr(start, i - start);
    if (word.empty()) break;
    const std::size_t slash = word.find('/');
    // The first word that reads as a positive length is the size; words before it are weight or
    // style. In "italic 700 10pt/1.4 Arial", 700 has no unit and isn't zero, so read_length
    // refuses it and it is taken as a weight. The part after the slash is left to
    // font_shorthand_line_height.
    if (auto size = read_length(word.substr(0, slash), true); size && *size > 0) {
      box.font_size_pt = *size;
      std::string_view rest = value.substr(i);
      if (slash == std::string_view::npos) {
        // A line height may follow as "/ 1.4".
        rest = trim(rest);
        if (!rest.empty() && rest.front() == '/') {
          rest = trim(rest.substr(1));
          const std::size_t sp = rest.find_first_of(" \t\n\r\f");
          // For "10pt / 1.4 Arial" the rest is now "1.4 Arial"; cutting at the first blank leaves
          // " Arial" as the family list.
          rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
        }
      }
      box.font_family = family_list(rest);
      return;
    }
    read_weight_or_style(word, box);
  }
}

// Black, white, #rgb or #rrggbb as 0xRRGGBB; nullopt for other colours, which lets callers keep
// what they had.
std::optional<std::uint32_t> read_color(std::string_view value) {
  value = trim(value);
  const std::string v = lower(value);
  if (v == "black") return 0x000000;
  if (v == "white") return 0xFFFFFF;
  // Checked before v[0] is read, so an empty value never gets that far.
  if (v.size() != 4 && v.size() != 7) return std::nullopt;
  if (v[0] != '#') return std::nullopt;
  std::uint32_t rgb = 0;
  for (std::size_t k = 1; k < v.size(); ++k) {
    const int h = hex_value(v[k]);
    if (h < 0) return std::nullopt;
    rgb = rgb * 16 + static_cast<std::uint32_t>(h);
    // In the short form each digit goes in twice: for #abc, rgb runs 0xA, 0xAA, 0xAAB, 0xAABB and
    // so on to 0xAABBCC.
    if (v.size() == 4) rgb = rgb * 16 + static_cast<std::uint32_t>(h);  // #abc is #aabbcc
  }
  return rgb;
}

// Reads the body of a margin box rule. Declarations are applied in order, and a size or color that
// can't be read leaves the earlier value. The content is different: missing or unreadable, it
// makes the whole box nullopt, as there would be nothing to print.
std::optional<CounterBox> read_counter_box(std::string_view body) {
  const Block b = read_block(body);
  CounterBox box;
  bool has_content = false;
  for (const auto& [name, value] : b.declarations) {
    if (name == "content") {
      auto pieces = read_content(value);
      if (!pieces) return std::nullopt;
      box.content = std::move(*pieces);
      has_content = true;
    } else if (name == "font") {
      read_font_shorthand(value, box);
    } else if (name == "font-size") {
      if (auto s = read_length(value, true); s && *s > 0) box.font_size_pt = *s;
    } else if (name == "font-family") {
      box.font_family = family_list(value);
    } else if (name == "font-weight" || name == "font-style") {
      read_weight_or_style(value, box);
    } else if (name == "color") {
      if (auto c = read_color(value)) box.color_rgb = *c;
    } else if (name == "direction") {
      box.rtl = lower(value) == "rtl";
    }
  }
  if (!has_content) return std::nullopt;
  return box;
}

// ---- the watermark ----

// Calls `fn(selector, body)` for every style rule at the top and inside "@media print" blocks,
// in order; other at-rules are passed over.
template <class Fn>
void for_each_rule(std::string_view css, Fn&& fn) {
  std::size_t i = 0;
  while (i < css.size()) {
    while (i < css.size() && (is_space(css[i]) || css[i] == ';' || css[i] == '}')) ++i;
    if (i >= css.size()) break;
    std::size_t open = i;
    // A semicolon ends the prelude only when it started with "@"; statements like @import have no
    // block. For a style rule just the opening brace counts.
    while (open < css.size() && css[open] != '{' && !(css[i] == '@' && css[open] == ';')) {
      open = (css[open] == '"' || css[open] == '\'') ? skip_string(css, open) : open + 1;
    }
    if (open >= css.size()) break;
    if (css[open] == ';') {  // "@import …;" and the like
      i = open + 1;
      continue;
    }
    const std::size_t end = block_end(css, open + 1);
    // Lower-cased once here, so callers compare selectors such as "body" directly. `prelude` lives
    // for one round only: `fn` must copy the selector if it keeps it, while `body` points into
    // `css` and lasts as long as that does.
    const std::string prelude = lower(trim(css.substr(i, open - i)));
    const std::string_view body = css.substr(open + 1, end - open - 2);
    if (!prelude.empty() && prelude[0] == '@') {
      // The nested rules are handed to the same `fn` at their place in the sheet, so a print rule
      // further down still comes after the general one it overrides.
      if (prelude.starts_with("@media") && prelude.find("print") != std::string::npos) for_each_rule(body, fn);
    } else {
      fn(std::string_view(prelude), body);
    }
    i = end;
  }
}

// Admits one plain class name only. Compound selectors such as ".a .b", ".a:hover" or ".a, .b"
// hold characters outside this set and are refused.
bool is_class_name(std::string_view s) {
  if (s.empty()) return false;
  // The cast is needed because std::isalnum is undefined for negative values, which bytes above
  // 0x7F have where char is signed.
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

std::optional<double> read_number(std::string_view text) {
  text = trim(text);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must fill the whole text. Callers depend on this to tell "1.4" from "14pt", which
  // has to fail here and be read as a length.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A number, or a percentage as a fraction.
std::optional<double> read_fraction(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.back() == '%') {
    auto v = read_number(text.substr(0, text.size() - 1));
    if (!v) return std::nullopt;
    // "50%" gives 0.5 and so does "0.5". The range isn't checked; callers that need 0 to 1 clamp
    // the result.
    return *v / 100;
  }
  return read_number(text);
}

// The first member of the result is a fraction, from a percentage, and the second is points; at
// most one of them is set. "50%" gives {0.5, 0}, and "-1in" gives {0, -72}.
std::optional<Watermark::Offset> read_offset(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.back() == '%') {
    auto v = read_fraction(text);
    if (!v) return std::nullopt;
    return Watermark::Offset{*v, 0};
  }
  auto v = read_number(text);  // a bare 0
  if (v && *v == 0) return Watermark::Offset{};
  // read_length takes no negative length; an offset may be one.
  const bool negative = !text.empty() && text.front() == '-';
  auto length = read_length(negative ? text.substr(1) : text, true);
  if (!length) return std::nullopt;
  return Watermark::Offset{0, negative ? -*length : *length};
}

struct Rgba {
  std::uint32_t rgb = 0;
  double alpha = 1;
};

// "#rgb", "#rrggbb", black, white, transparent, "rgb(…)" and "rgba(…)" with commas or blanks.
std::optional<Rgba> read_rgba(std::string_view value) {
  value = trim(value);
  const std::string v = lower(value);
  if (v == "transparent") return Rgba{0, 0};
  if (auto hex = read_color(value)) return Rgba{*hex, 1};
  // The alpha is told by the number of parts, not by the function name, so rgb() with four values
  // and rgba() with three are both read.
  if (!(v.starts_with("rgb(") || v.starts_with("rgba(")) || v.back() != ')') return std::nullopt;
  const std::size_t open = v.find('(');
  std::string inside = v.substr(open + 1, v.size() - open - 2);
  for (char& c : inside) {
    // Once commas and the slash are blanks, "255, 0, 0, 0.5" and "255 0 0 / 50%" split into the
    // same kind of four parts.
    if (c == ',' || c == '/') c = ' ';
  }
  const auto parts = split_spaces(inside);
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  Rgba out;
  for (std::size_t k = 0; k < 3; ++k) {
    std::optional<double> c = parts[k].back() == '%' ? read_fraction(parts[k]) : read_number(parts[k]);
    if (!c) return std::nullopt;
    // A percentage is a share of 255: 50% is 127.5, which lround makes 128. Clamping before the
    // shift keeps a value like 300 from spilling into the neighbouring channel.
    const double channel = parts[k].back() == '%' ? *c * 255 : *c;
    out.rgb = out.rgb << 8 | static_cast<std::uint32_t>(std::lround(std::clamp(channel, 0.0, 255.0)));
  }
  if (parts.size() == 4) {
    auto a = read_fraction(parts[3]);
    if (!a) return std::nullopt;
    out.alpha = std::clamp(*a, 0.0, 1.0);
  }
  return out;
}

// "rotate(<angle>)" alone; anything else turns nothing.
double read_rotation(std::string_view value) {
  const std::string v = lower(trim(value));
  if (!v.starts_with("rotate(") || v.back() != ')') return 0;
  // 7 is the length of "rotate(", and 8 adds the closing bracket: "rotate(-45deg)" has 14
  // characters, so 6 are taken, "-45deg", and the answer is -45.
  const std::string_view angle = trim(std::string_view(v).substr(7, v.size() - 8));
  for (const auto& [unit, degrees] : {std::pair<std::string_view, double>{"deg", 1}, {"grad", 0.9}, {"rad", 180 / std::numbers::pi},
                                      {"turn", 360}}) {
    if (angle.ends_with(unit)) {
      // "grad" also ends with "rad": the longer unit is tried first.
      auto n = read_number(angle.substr(0, angle.size() - unit.size()));
      return n ? *n * degrees : 0;
    }
  }
  return 0;  // a bare number is no angle
}

// A line height: a bare number or a percentage of the font size, or a length; nullopt for
// "normal" and anything else.
struct LineHeight {
  std::optional<double> ratio;
  std::optional<double> css_pt;
};
LineHeight read_line_height(std::string_view value) {
  value = trim(value);
  // Tried before the length, so a bare number counts as a ratio: "1.4" and "140%" are both ratio
  // 1.4, while "14pt" fails here and becomes 14 points.
  if (auto r = read_fraction(value)) return {*r, std::nullopt};
  if (auto l = read_length(value, true)) return {std::nullopt, *l};
  return {};
}

// The line height written after the size in a font shorthand ("10pt/1.4 Arial").
LineHeight font_shorthand_line_height(std::string_view value) {
  // A companion to read_font_shorthand, which steps over the line height without keeping it.
  // Callers run both on the same value.
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view rest = trim(value.substr(slash + 1));
  const std::size_t sp = rest.find_first_of(" \t\n\r\f");
  // Without a blank `sp` is npos and the whole rest is taken.
  return read_line_height(rest.substr(0, sp));
}

// What the watermark takes from the body when its own rule is silent.
struct Inherited {
  CounterBox font;  // size, family, weight and style, as the counter's are read
  bool has_color = false;
  std::uint32_t color_rgb = 0;
  LineHeight line_height;
};

void read_body_rule(std::string_view body, Inherited& in) {
  for (const auto& [name, value] : read_block(body).declarations) {
    if (name == "font") {
      read_font_shorthand(value, in.font);
      // A shorthand without a line height leaves the one already read in place.
      if (auto lh = font_shorthand_line_height(value); lh.ratio || lh.css_pt) in.line_height = lh;
    } else if (name == "font-size") {
      if (auto v = read_length(value, true); v && *v > 0) in.font.font_size_pt = *v;
    } else if (name == "font-family") {
      in.font.font_family = family_list(value);
    } else if (name == "line-height") {
      in.line_height = read_line_height(value);
    } else if (name == "color") {
      if (auto c = read_color(value)) {
        in.has_color = true;
        in.color_rgb = *c;
      }
    }
  }
}

// Turns HTML character references into UTF-8. What it decodes isn't scanned again, so "&amp;lt;"
// becomes "&lt;" and not "<". Anything it doesn't know stays as written.
std::string decode_references(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    // A lone "&" in running text could otherwise pair with a semicolon far away. Only the "&" is
    // copied, and scanning goes on with the next character.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += text[i++];
      continue;
    }
    const std::string name(text.substr(i + 1, semi - i - 1));
    std::optional<std::uint32_t> cp;
    if (name == "amp") cp = '&';
    else if (name == "lt") cp = '<';
    else if (name == "gt") cp = '>';
    else if (name == "quot") cp = '"';
    else if (name == "apos") cp = '\'';
    else if (name == "nbsp") cp = 0xA0;
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::uint32_t v = 0;
      const char* first = name.data() + (hex ? 2 : 1);
      const auto [end, ec] = std::from_chars(first, name.data() + name.size(), v, hex ? 16 : 10);
      // The digits must fill the name: "&#12x;", "&#x;" and numbers too big for 32 bits are left
      // as text. Numbers that fit but aren't valid code points become U+FFFD in append_utf8.
      if (ec == std::errc() && end == name.data() + name.size() && end != first) cp = v;
    }
    if (!cp) {
      out += text[i++];
      continue;
    }
    append_utf8(out, *cp);
    i = semi + 1;
  }
  return out;
}

// The value of attribute `name` in the start tag `tag` (from "<" to ">"), or nullopt.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::size_t i = 1;
  while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>') ++i;  // the element's name
  while (i < tag.size()) {
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t start = i;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '>') ++i;
    // The key is lower-cased, so `name` must be passed in lower case.
    const std::string key = lower(tag.substr(start, i - start));
    // An empty key means the closing ">", the end of the tag or a stray "="; the break also keeps
    // the loop from standing still there.
    if (key.empty()) break;
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char q = tag[i++];
        const std::size_t close = tag.find(q, i);
        value = std::string(tag.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i));
        i = close == std::string_view::npos ? tag.size() : close + 1;
      } else {
        const std::size_t vs = i;
        while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>') ++i;
        value = std::string(tag.substr(vs, i - vs));
      }
    }
    // The first attribute of that name wins. One without a value gives an empty string, which
    // differs from nullopt for a missing one.
    if (key == name) return decode_references(value);
  }
  return std::nullopt;
}

// The start tag beginning at `at` ("<" to its ">", quotes respected).
std::string_view start_tag(std::string_view html, std::size_t at) {
  std::size_t i = at + 1;
  while (i < html.size() && html[i] != '>') i = (html[i] == '"' || html[i] == '\'') ? skip_string(html, i) : i + 1;
  return html.substr(at, std::min(i + 1, html.size()) - at);
}

// The text of the first element of the body whose class list holds `class_name`, up to its first
// child tag; nullopt when there is none.
std::optional<std::string> element_text(std::string_view html, std::string_view class_name) {
  std::size_t at = find_ci(html, "<body");
  if (at == std::string_view::npos) return std::nullopt;
  // Starting at at + 1 passes over the body tag itself, so only elements inside it are looked at.
  while ((at = html.find('<', at + 1)) != std::string_view::npos) {
    // Closing tags, comments and declarations have no letter after the "<" and are skipped.
    if (at + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[at + 1]))) continue;
    const std::string_view tag = start_tag(html, at);
    const auto classes = attribute(tag, "class");
    if (!classes) continue;
    const auto words = split_spaces(*classes);
    // Whole words are compared, so looking for "mark" doesn't match class="mark-small".
    if (std::find(words.begin(), words.end(), class_name) == words.end()) continue;
    const std::size_t text_start = at + tag.size();
    const std::size_t text_end = html.find('<', text_start);
    return decode_references(html.substr(text_start, text_end == std::string_view::npos ? std::string_view::npos : text_end - text_start));
  }
  return std::nullopt;
}

// Looks at the dir attribute of the html element alone; without the element or the attribute the
// page counts as left to right.
bool page_is_rtl(std::string_view html) {
  const std::size_t at = find_ci(html, "<html");
  if (at == std::string_view::npos) return false;
  const auto dir = attribute(start_tag(html, at), "dir");
  return dir && lower(trim(*dir)) == "rtl";
}

// Works in two passes. The first walks the rules, gathers what body passes on and picks as the
// watermark the first single-class selector with "position: fixed". The second applies that
// class's rules over the inherited values. Nullopt when no such class exists, or when no element
// carries it with text of its own.
std::optional<Watermark> read_watermark(std::string_view html, std::string_view css) {
  Inherited inherited;
  std::string class_name;
  // These are views into `css`, which the caller has to keep alive through this call.
  std::vector<std::string_view> bodies;  // the watermark's rules, in order
  for_each_rule(css, [&](std::string_view selector, std::string_view body) {
    if (selector == "body") {
      read_body_rule(body, inherited);
      return;
    }
    if (selector.size() < 2 || selector[0] != '.' || !is_class_name(selector.substr(1))) return;
    if (class_name.empty()) {
      for (const auto& [name, value] : read_block(body).declarations) {
        if (name == "position" && lower(value) == "fixed") class_name = std::string(selector.substr(1));
      }
    }
    // Comes after the choice above, so the rule that just named the class is collected too.
    if (!class_name.empty() && selector.substr(1) == class_name) bodies.push_back(body);
  });
  if (class_name.empty()) return std::nullopt;
  auto text = element_text(html, class_name);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;

  Watermark w;
  w.class_name = class_name;
  w.text = std::string(trimmed);
  // Must be set before the declarations are read, as it decides whether "left" or "right" is the
  // inline start.
  w.rtl = page_is_rtl(html);
  // A copy to write over: what the watermark's rules don't mention keeps the body's value.
  CounterBox font = inherited.font;
  std::optional<Rgba> colour;
  double opacity = 1;
  LineHeight line_height = inherited.line_height;
  for (std::string_view body : bodies) {
    for (const auto& [name, value] : read_block(body).declarations) {
      if (name == "inset-block-start" || name == "top") {
        if (auto o = read_offset(value)) w.block_start = *o;
      } else if (name == "inset-inline-start" || name == (w.rtl ? "right" : "left")) {
        if (auto o = read_offset(value)) w.inline_start = *o;
      } else if (name == "width") {
        // Unlike the two offsets above, this takes the result as it is, including nullopt.
        w.width = read_offset(value);
      } else if (name == "text-align") {
        w.centred = lower(value) == "center";
      } else if (name == "font") {
        read_font_shorthand(value, font);
        if (auto lh = font_shorthand_line_height(value); lh.ratio || lh.css_pt) line_height = lh;
      } else if (name == "font-size") {
        if (auto v = read_length(value, true); v && *v > 0) font.font_size_pt = *v;
      } else if (name == "font-family") {
        font.font_family = family_list(value);
      } else if (name == "font-weight" || name == "font-style") {
        read_weight_or_style(value, font);
      } else if (name == "line-height") {
        // "normal" gives an empty LineHeight, which replaces an inherited one, so Watermark's own
        // default stays in force.
        line_height = read_line_height(value);
      } else if (name == "color") {
        colour = read_rgba(value);
      } else if (name == "opacity") {
        if (auto o = read_fraction(value)) opacity = std::clamp(*o, 0.0, 1.0);
      } else if (name == "transform") {
        w.rotate_deg = read_rotation(value);
      }
    }
  }
  w.font_size_pt = font.font_size_pt;
  w.font_family = font.font_family;
  w.bold = font.bold;
  w.italic = font.italic;
  if (colour) {
    w.color_rgb = colour->rgb;
    // The colour's alpha and the opacity multiply: rgba(0, 0, 0, 0.5) with opacity 0.4 gives 0.2.
    w.alpha = colour->alpha * opacity;
  } else {
    w.color_rgb = inherited.has_color ? inherited.color_rgb : 0;
    w.alpha = opacity;
  }
  if (line_height.ratio) w.line_height = *line_height.ratio;
  else if (line_height.css_pt) w.line_height = *line_height.css_pt / w.font_size_pt;
  return w;
}

}  // namespace

// Repeats don't help: two page counters without a total still answer false.
bool CounterBox::has_both_counters() const {
  bool page = false, pages = false;
  for (const auto& p : content) {
    page = page || p.kind == Kind::Page;
    pages = pages || p.kind == Kind::Pages;
  }
  return page && pages;
}

// Joins the pieces in their order with no separator: for Text "Page ", Page, Text " / ", Pages,
// text_for(2, 5) gives "Page 2 / 5". The numbers are written as passed, without a range check.
std::string CounterBox::text_for(int page, int pages) const {
  std::string out;
  for (const auto& p : content) {
    switch (p.kind) {
      case Kind::Text:
        out += p.text;
        break;
      case Kind::Page:
        out += std::to_string(page);
        break;
      case Kind::Pages:
        out += std::to_string(pages);
        break;
    }
  }
  return out;
}

// Collects the head's styles, strips the comments and reads two independent things from them: the
// watermark and the first page rule. Whatever is missing or unreadable stays at PageLayout's
// default, and the early returns still carry a watermark that was found.
PageLayout read_page_layout(std::string_view html) {
  PageLayout layout;
  // Owns the text that the views in read_watermark and below point into, so it has to stay a local
  // for the whole function.
  const std::string css = without_comments(style_text(html));
  layout.watermark = read_watermark(html, css);
  // The first page rule: "@page" and an optional selector, then its block.
  std::size_t at = 0;
  while ((at = find_ci(css, "@page", at)) != std::string_view::npos) {
    const std::size_t after = at + 5;
    // A letter, digit or hyphen right after "@page" means a longer at-rule name, so the search
    // goes on. "@page {" and "@page :first {" both pass.
    if (after < css.size() && (std::isalnum(static_cast<unsigned char>(css[after])) || css[after] == '-')) {
      at = after;
      continue;
    }
    break;
  }
  if (at == std::string_view::npos) return layout;
  const std::size_t open = css.find('{', at);
  if (open == std::string_view::npos) return layout;
  const std::size_t end = block_end(css, open + 1);
  const Block page = read_block(std::string_view(css).substr(open + 1, end - open - 2));

  std::optional<PageMargins> margins;
  for (const auto& [name, value] : page.declarations) {
    if (name == "margin") {
      // Declarations apply in source order: "margin: 10mm; margin-top: 20mm" ends with 20 at the
      // top and 10 on the other sides, while the reverse order ends with 10 all round.
      margins = read_margin_shorthand(value);
    } else if (name == "margin-top" || name == "margin-right" || name == "margin-bottom" || name == "margin-left") {
      auto v = read_length(value, false);
      if (!v) continue;
      // A single side is enough to give the page margins; the sides not named keep the defaults of
      // PageMargins.
      if (!margins) margins = PageMargins{};
      if (name == "margin-top") margins->top_mm = *v;
      if (name == "margin-right") margins->right_mm = *v;
      if (name == "margin-bottom") margins->bottom_mm = *v;
      if (name == "margin-left") margins->left_mm = *v;
    }
  }
  layout.margins = margins;
  for (const auto& [name, value] : page.declarations) {
    if (name != "size") continue;
    // "landscape" may stand alone or beside a paper name, as in "A4 landscape", so each word is
    // tested. The paper name itself isn't used.
    for (const std::string_view word : split_spaces(value)) layout.landscape = layout.landscape || lower(word) == "landscape";
  }
  for (const auto& [name, body] : page.rules) {
    if (name == "bottom-center") {
      layout.counter = read_counter_box(body);
      // Only the first bottom-center box counts, even when read_counter_box can't read it.
      break;
    }
  }
  return layout;
}

}  // namespace quillance::output
