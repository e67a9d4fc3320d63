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

// The page's fixed element, its draft watermark, as its own rule and the body's place it. The web
// view prints a fixed element on one page only, so the print window hides it and the shell draws
// it on every page in the same place and look. Lengths are CSS points, which the printed page
// shows `kPrintedPointsPerCssPoint` times larger; a place is a fraction of the page area (inside
// the margins) plus a length.
struct Watermark {
  struct Offset {
    double fraction = 0;
    double css_pt = 0;
    bool operator==(const Offset&) const = default;
  };
  std::string class_name;  // the element's class: letters, digits, "-" and "_" only
  std::string text;        // its text, character references resolved, trimmed
  double font_size_pt = 12;
  std::string font_family;  // its own family list, else the body's
  bool bold = false;
  bool italic = false;
  std::uint32_t color_rgb = 0;  // its own colour, else the body's
  double alpha = 1;             // the colour's alpha times the element's opacity
  double line_height = 1.2;     // times the font size
  Offset block_start;           // from the area's top
  Offset inline_start;          // from the area's left, or its right on a right-to-left page
  std::optional<Offset> width;  // absent: as wide as its text
  bool centred = false;         // text-align: center
  double rotate_deg = 0;        // clockwise, about the element's centre
  bool rtl = false;             // the page's direction
  bool operator==(const Watermark&) const = default;
};

// The web view lays a printed page out 1.25 times wider than its area in points: one CSS pixel
// prints as 0.8 pt, so one CSS point as 16/15 pt.
inline constexpr double kPrintedPointsPerCssPoint = 4.0 / 3.0 / 1.25;

struct PageLayout {
  std::optional<PageMargins> margins;  // absent: the page rule gives none
  std::optional<CounterBox> counter;   // absent: no readable bottom-center box
  bool landscape = false;              // the rule's size names "landscape" (a wide report)
  std::optional<Watermark> watermark;  // absent: no fixed element with a text in the body
};

// Reads the first `@page` rule of the page's style elements (inside its head), and the
// watermark: the first single-class rule with "position: fixed" and the first element of the
// body with that class.
PageLayout read_page_layout(std::string_view html);

}  // namespace quillance::output
