#pragma once
// What happens to the web view's PDF before anyone sees it. The web view lays out no page-margin
// boxes and prints a fixed element on one page only, so the page's bottom-center counter ("Page
// 2 / 4") and its draft watermark are drawn here: Pango shapes them (Arabic and the isolates
// around the numbers included) on a cairo PDF page of the same size, and that page is laid over
// the web view's page as a form XObject, without re-rendering the page: its text stays text and
// its content stays as it was. Then the embedded fonts, which the web view
// embeds whole, are cut down to the glyphs the pages use (font_subset.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "output/print_job.hpp"

namespace quillance::shell {

struct FinishOptions {
  bool subset_fonts = true;
};

// The finished PDF: the counter stamped on every page when there is one (centred in the bottom
// margin, between the left and right ones: the margins the page was printed with), the watermark
// on every page when there is one (where the page's rule places it in the area inside those
// margins, in its colour, opacity, size and angle), fonts subset. "PDF_ERROR" when the input
// cannot be read or the result cannot be written.
core::Result<std::string> finish_printed_pdf(std::string_view pdf, const std::optional<output::CounterBox>& counter,
                                             const std::optional<output::Watermark>& watermark,
                                             const output::PageMargins& margins, FinishOptions options = {});

// The footer pages alone: one page per (width, height) in points with the box's text for that
// page, as a PDF. Exposed for the tests.
struct PageSize {
  double width_pt = 0, height_pt = 0;
};
core::Result<std::string> render_counter_pages(const std::vector<PageSize>& pages, const output::CounterBox& box,
                                               const output::PageMargins& margins);
// The same with either or both of the counter and the watermark (null: not drawn).
core::Result<std::string> render_stamp_pages(const std::vector<PageSize>& pages, const output::CounterBox* counter,
                                             const output::Watermark* watermark, const output::PageMargins& margins);

}  // namespace quillance::shell
