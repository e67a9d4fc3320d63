// The page layout read back from a page's own style text: the margins and the bottom-center
// counter box of its first page rule. The web view the shell prints with ignores both, so the
// shell applies what is read here itself.
#include "output/page_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillance::output {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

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
  const std::size_t head_end = find_ci(html, "</head>");
  const std::string_view head = html.substr(0, head_end);
  std::string css;
  std::size_t at = 0;
  while ((at = find_ci(head, "<style", at)) != std::string_view::npos) {
    const std::size_t open_end = head.find('>', at);
    if (open_end == std::string_view::npos) break;
    const std::size_t close = find_ci(head, "</style", open_end + 1);
    css.append(head.substr(open_end + 1, close == std::string_view::npos ? std::string_view::npos : close - open_end - 1));
    css += '\n';
    if (close == std::string_view::npos) break;
    at = close + 7;
  }
  return css;
}

// Skips a quoted string starting at `i` (the quote); answers the index after its closing quote.
std::size_t skip_string(std::string_view s, std::size_t i) {
  const char q = s[i++];
  while (i < s.size() && s[i] != q) i += s[i] == '\\' ? 2 : 1;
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
  int depth = 1;
  while (i < s.size()) {
    const char c = s[i];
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

struct Block {
  std::vector<std::pair<std::string, std::string>> declarations;  // name lower-cased, value trimmed
  std::vector<std::pair<std::string, std::string>> rules;         // at-rule name lower-cased, body
};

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
      b.rules.emplace_back(lower(trim(body.substr(i + 1, open - i - 1))), std::string(body.substr(open + 1, end - open - 2)));
      i = end;
      continue;
    }
    // A declaration runs to the next semicolon outside strings and brackets.
    std::size_t j = i;
    int depth = 0;
    while (j < body.size() && !(depth == 0 && body[j] == ';')) {
      if (body[j] == '"' || body[j] == '\'') {
        j = skip_string(body, j);
        continue;
      }
      if (body[j] == '(' || body[j] == '{') ++depth;
      if ((body[j] == ')' || body[j] == '}') && depth > 0) --depth;
      ++j;
    }
    const std::string_view decl = body.substr(i, j - i);
    const std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = trim(decl.substr(colon + 1));
      if (value.size() >= 10 && lower(value.substr(value.size() - 10)) == "!important") value = trim(value.substr(0, value.size() - 10));
      b.declarations.emplace_back(lower(trim(decl.substr(0, colon))), std::string(value));
    }
    i = j;
  }
  return b;
}

void append_utf8(std::string& out, std::uint32_t cp) {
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A CSS string starting at `i` (its quote), escapes resolved; nullopt when it is not closed.
std::optional<std::string> read_css_string(std::string_view s, std::size_t& i) {
  const char q = s[i++];
  std::string out;
  while (i < s.size()) {
    const char c = s[i];
    if (c == q) {
      ++i;
      return out;
    }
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
    if (hex_value(s[i]) < 0) {
      out += s[i++];
      continue;
    }
    std::uint32_t cp = 0;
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
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

// A length in millimetres (`in_points` false) or points; a bare 0 is allowed.
std::optional<double> read_length(std::string_view text, bool in_points) {
  text = trim(text);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || !std::isfinite(v) || v < 0) return std::nullopt;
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
    mm = v * 25.4 / 96;
  } else if (unit.empty() && v == 0) {
    mm = 0;
  } else {
    return std::nullopt;
  }
  return in_points ? mm * 72 / 25.4 : mm;
}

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

std::string family_list(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t comma = i;
    while (comma < text.size() && text[comma] != ',') {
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

void read_weight_or_style(std::string_view word, CounterBox& box) {
  const std::string w = lower(word);
  if (w == "bold" || w == "bolder" || w == "600" || w == "700" || w == "800" || w == "900") box.bold = true;
  if (w == "italic" || w == "oblique") box.italic = true;
}

// "font: [style] [variant] [weight] size[/line-height] family, …"
void read_font_shorthand(std::string_view value, CounterBox& box) {
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    const std::size_t start = i;
    while (i < value.size() && !is_space(value[i])) ++i;
    std::string_view word = value.substr(start, i - start);
    if (word.empty()) break;
    const std::size_t slash = word.find('/');
    if (auto size = read_length(word.substr(0, slash), true); size && *size > 0) {
      box.font_size_pt = *size;
      std::string_view rest = value.substr(i);
      if (slash == std::string_view::npos) {
        // A line height may follow as "/ 1.4".
        rest = trim(rest);
        if (!rest.empty() && rest.front() == '/') {
          rest = trim(rest.substr(1));
          const std::size_t sp = rest.find_first_of(" \t\n\r\f");
          rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
        }
      }
      box.font_family = family_list(rest);
      return;
    }
    read_weight_or_style(word, box);
  }
}

std::optional<std::uint32_t> read_color(std::string_view value) {
  value = trim(value);
  const std::string v = lower(value);
  if (v == "black") return 0x000000;
  if (v == "white") return 0xFFFFFF;
  if (v.size() != 4 && v.size() != 7) return std::nullopt;
  if (v[0] != '#') return std::nullopt;
  std::uint32_t rgb = 0;
  for (std::size_t k = 1; k < v.size(); ++k) {
    const int h = hex_value(v[k]);
    if (h < 0) return std::nullopt;
    rgb = rgb * 16 + static_cast<std::uint32_t>(h);
    if (v.size() == 4) rgb = rgb * 16 + static_cast<std::uint32_t>(h);  // #abc is #aabbcc
  }
  return rgb;
}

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

}  // namespace

bool CounterBox::has_both_counters() const {
  bool page = false, pages = false;
  for (const auto& p : content) {
    page = page || p.kind == Kind::Page;
    pages = pages || p.kind == Kind::Pages;
  }
  return page && pages;
}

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

PageLayout read_page_layout(std::string_view html) {
  PageLayout layout;
  const std::string css = without_comments(style_text(html));
  // The first page rule: "@page" and an optional selector, then its block.
  std::size_t at = 0;
  while ((at = find_ci(css, "@page", at)) != std::string_view::npos) {
    const std::size_t after = at + 5;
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
      margins = read_margin_shorthand(value);
    } else if (name == "margin-top" || name == "margin-right" || name == "margin-bottom" || name == "margin-left") {
      auto v = read_length(value, false);
      if (!v) continue;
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
    for (const std::string_view word : split_spaces(value)) layout.landscape = layout.landscape || lower(word) == "landscape";
  }
  for (const auto& [name, body] : page.rules) {
    if (name == "bottom-center") {
      layout.counter = read_counter_box(body);
      break;
    }
  }
  return layout;
}

}  // namespace quillance::output
