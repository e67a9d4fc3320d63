// The page layout read back from the style text of our own pages and of pages written otherwise.
#include "output/page_layout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "output/page.hpp"

namespace quillance::output {
namespace {

using Piece = CounterBox::Piece;
using Kind = CounterBox::Kind;

TEST(PageLayout, ReadsTheCounterBoxOfBothFrames) {
  const std::string lri = "\xE2\x81\xA6", pdi = "\xE2\x81\xA9";
  const auto bcbl = read_page_layout(render_bcbl_page(true, "T", delivery_print_css(page_word(true)), "<p>x</p>"));
  ASSERT_TRUE(bcbl.margins);
  EXPECT_EQ(*bcbl.margins, (PageMargins{16, 12, 18, 12}));
  ASSERT_TRUE(bcbl.counter);
  EXPECT_EQ(bcbl.counter->content, (std::vector<Piece>{{Kind::Text, std::string(page_word(true)) + " " + lri},
                                                       {Kind::Page, ""},
                                                       {Kind::Text, " / "},
                                                       {Kind::Pages, ""},
                                                       {Kind::Text, pdi}}));
  EXPECT_DOUBLE_EQ(bcbl.counter->font_size_pt, 8);
  EXPECT_EQ(bcbl.counter->font_family, "Arial, Segoe UI, Tahoma, sans-serif");
  EXPECT_EQ(bcbl.counter->color_rgb, 0x52616au);
  EXPECT_FALSE(bcbl.counter->rtl);
  EXPECT_TRUE(bcbl.counter->has_both_counters());

  const auto doc = read_page_layout(render_html_page(false, "T", false, "<p>x</p>"));
  ASSERT_TRUE(doc.counter);
  EXPECT_EQ(doc.counter->text_for(2, 13), "Tavmir Quillance Vexa \xC2\xB7 Page " + lri + "2 / 13" + pdi);
  EXPECT_EQ(doc.counter->font_family, "Arial, sans-serif");
  EXPECT_EQ(*doc.margins, (PageMargins{16, 12, 18, 12}));
}

PageLayout layout_of(const std::string& css) {
  return read_page_layout("<html><head><style>" + css + "</style></head><body><style>@page{margin:1mm}</style></body></html>");
}

TEST(PageLayout, ReadsOnlyTheKnownFormAndLeavesEverythingElseWithoutACounter) {
  struct Case {
    std::string css;
    std::optional<std::string> text;  // the box's text on page 1 of 2, when it is readable
    std::optional<PageMargins> margins;
  };
  const Case cases[] = {
      // The style text of the body is not the page's: no page rule in the head, no layout.
      {"p { color: red }", std::nullopt, std::nullopt},
      {"@page { margin: 10mm }", std::nullopt, PageMargins{10, 10, 10, 10}},
      // Shorthand with two and four values, other units, and longhands after it.
      {"@page { margin: 1cm 0.5in; @bottom-center { content: counter(page) } }", "1", PageMargins{10, 12.7, 10, 12.7}},
      {"@page :first { margin: 72pt 0 96px 4q; margin-left: 2mm }", std::nullopt, PageMargins{25.4, 0, 25.4, 2}},
      // Escapes: six hex digits at most, one white space after them belongs to the escape, others stand for themselves.
      {R"(@page { @bottom-center { content: "a\2066 b\"c\\" counter(pages) '\41x' } })",
       "a\xE2\x81\xA6" "b\"c\\2Ax", std::nullopt},
      {"@page { @bottom-center { content: \"p\" counter( PAGE ) \"/\" counter(pages); color: #abc } }", "p1/2", std::nullopt},
      // A counter with a style, an attribute or an unclosed string is not what our pages write: no counter.
      {"@page { @bottom-center { content: counter(page, upper-roman) } }", std::nullopt, std::nullopt},
      {"@page { @bottom-center { content: attr(title) } }", std::nullopt, std::nullopt},
      {"@page { @bottom-center { content: \"open } }", std::nullopt, std::nullopt},
      {"@page { @bottom-center { color: red } }", std::nullopt, std::nullopt},
      // Other boxes are not the counter; a commented-out rule is no rule.
      {"@page { @top-center { content: counter(page) } }", std::nullopt, std::nullopt},
      {"/* @page { margin: 3mm } */ @page { margin: 4mm }", std::nullopt, PageMargins{4, 4, 4, 4}},
      // Braces inside strings do not end the block early.
      {"@page { @bottom-center { content: \"}\" counter(page) } margin: 5mm }", "}1", PageMargins{5, 5, 5, 5}},
  };
  for (const auto& c : cases) {
    const PageLayout l = layout_of(c.css);
    ASSERT_EQ(l.margins.has_value(), c.margins.has_value()) << c.css;
    if (c.margins) {
      EXPECT_NEAR(l.margins->top_mm, c.margins->top_mm, 1e-9) << c.css;
      EXPECT_NEAR(l.margins->right_mm, c.margins->right_mm, 1e-9) << c.css;
      EXPECT_NEAR(l.margins->bottom_mm, c.margins->bottom_mm, 1e-9) << c.css;
      EXPECT_NEAR(l.margins->left_mm, c.margins->left_mm, 1e-9) << c.css;
    }
    ASSERT_EQ(l.counter.has_value(), c.text.has_value()) << c.css;
    if (c.text) {
      EXPECT_EQ(l.counter->text_for(1, 2), *c.text) << c.css;
    }
  }
}

// The shell turns the paper when the page's own rule asks for it, since the web view ignores
// the size; only the first page rule of the head counts, as for the margins.
TEST(PageLayout, ReadsTheOrientationOfTheFirstPageRule) {
  struct Case {
    std::string css;
    bool landscape;
  };
  const Case cases[] = {
      {"@page { size: A4 landscape; }", true},
      {"@page { size: LANDSCAPE A4 }", true},  // keywords in any order and case
      {"@page { size: A4 portrait; }", false},
      {"@page { size: A4; }", false},
      {"@page { margin: 4mm }", false},
      // A later rule, or one inside a comment, is not the page's.
      {"@page { size: A4 } @page { size: A4 landscape }", false},
      {"/* @page { size: landscape } */ @page { size: portrait }", false},
      // The word in a counter's text is no size.
      {"@page { @bottom-center { content: \"landscape\" counter(page) } }", false},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_of(c.css).landscape, c.landscape) << c.css;

  // Our own page, turned: the same margins and counter, on landscape paper.
  const std::string portrait = render_html_page(true, "T", true, "<p>size: A4 portrait;</p>");
  const std::string turned = landscape_page(portrait);
  const PageLayout before = read_page_layout(portrait), after = read_page_layout(turned);
  EXPECT_FALSE(before.landscape);
  EXPECT_TRUE(after.landscape);
  EXPECT_EQ(after.margins, before.margins);
  ASSERT_TRUE(after.counter);
  EXPECT_EQ(after.counter->text_for(1, 3), before.counter->text_for(1, 3));
  // The body's text is left as written.
  EXPECT_NE(turned.find("<p>size: A4 portrait;</p>"), std::string::npos);
}

TEST(PageLayout, ReadsTheLooksOfTheBox) {
  const auto l = layout_of(
      "@page { @bottom-center { content: 'x'; font: italic bold 9pt/1.2 \"DejaVu Sans\", sans-serif; color: #123456; direction: rtl } }");
  ASSERT_TRUE(l.counter);
  EXPECT_DOUBLE_EQ(l.counter->font_size_pt, 9);
  EXPECT_EQ(l.counter->font_family, "DejaVu Sans, sans-serif");
  EXPECT_TRUE(l.counter->bold);
  EXPECT_TRUE(l.counter->italic);
  EXPECT_EQ(l.counter->color_rgb, 0x123456u);
  EXPECT_TRUE(l.counter->rtl);
  EXPECT_FALSE(l.counter->has_both_counters());

  const auto sized = layout_of("@page { @bottom-center { content: 'x'; font-size: 16px; font-family: 'Noto Sans'; } }");
  ASSERT_TRUE(sized.counter);
  EXPECT_DOUBLE_EQ(sized.counter->font_size_pt, 12);
  EXPECT_EQ(sized.counter->font_family, "Noto Sans");
  EXPECT_EQ(sized.counter->color_rgb, 0u);
}

}  // namespace
}  // namespace quillance::output
