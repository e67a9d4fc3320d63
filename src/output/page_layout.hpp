#pragma once
// The page layout read back from a page's own style text: the A4 margins, the orientation and
// the "Page n / m" counter box of its first page rule.
//
// The web view the shell prints with ignores the page rule's size and margins and draws no
// page-margin boxes, so the shell sets the margins and turns the paper itself, and stamps the
// counter on the PDF afterwards; all come from what `read_page_layout` finds in the page. Our pages write that
// rule in one known form (print_styles.cpp); a page without it prints with the web view's
// default margins and without a counter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillance::output {

struct PageMargins {
  double top_mm = 0, right_mm = 0, bottom_mm = 0, left_mm = 0;
  bool operator==(const PageMargins&) const = default;
};

// The bottom-center box of the page rule: what it says and how it looks.
struct CounterBox {
  enum class Kind { Text, Page, Pages };
  struct Piece {
    Kind kind;
    std::string text;  // Kind::Text only, CSS escapes resolved
    bool operator==(const Piece&) const = default;
  };
  std::vector<Piece> content;
  double font_size_pt = 12;  // CSS "medium"
  std::string font_family;   // the family list as written, quotes removed ("Arial, sans-serif")
  bool bold = false;
  bool italic = false;
  std::uint32_t color_rgb = 0;  // 0xRRGGBB
  bool rtl = false;             // "direction: rtl"

  bool has_both_counters() const;
  // The box's text on page `page` of `pages`.
  std::string text_for(int page, int pages) const;
};

struct PageLayout {
  std::optional<PageMargins> margins;  // absent: the page rule gives none
  std::optional<CounterBox> counter;   // absent: no readable bottom-center box
  bool landscape = false;              // the rule's size names "landscape" (a wide report)
};

// Reads the first `@page` rule of the page's style elements (inside its head).
PageLayout read_page_layout(std::string_view html);

}  // namespace quillance::output
