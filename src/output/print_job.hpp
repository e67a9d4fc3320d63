#pragma once
// What the desktop shell needs to run a print or PDF job, without any GTK: which print operation
// a document command runs, how the page is marked so that the print window recognises it, the
// readiness probe the window runs in it, and the script that cuts long tables at page ends. The
// margins and the page counter the job prints with are read from the page by
// `read_page_layout` (page_layout.hpp).
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "output/page_layout.hpp"  // IWYU pragma: export

namespace quillance::output {

// The print operation a document command runs and the arguments it passes to it.
struct DocumentOutputCall {
  std::string operation;
  json engine_args;
};

// "orders.print", "deliveries.print", "commercial.print" or "reports.print" by the members
// `document_type` and `report`; the engine arguments are `args` without the members that only
// the command reads (`path`, and `document_type` and `orientation` where they chose the
// operation). "INVALID_INPUT" for a non-object or a mix the operation would misread,
// "INVALID_DOCUMENT_TYPE" for an unknown or non-text type.
core::Result<DocumentOutputCall> parse_document_output_args(const json& args);

// True exactly when `orientation` is the text "landscape".
bool landscape_requested(const json& args);

// `<meta name="tavmir-document" content="LABEL"></head>`: the label goes in as it is; labels
// are made by the shell ("document-" and a UUID) and never carry a quote.
std::string document_marker(std::string_view label);
// The page with the marker in front of every "</head>". A page without one carries none, and
// the print window never reports it ready.
std::string mark_page(std::string_view html, std::string_view label);
// "data:text/html;charset=utf-8;base64," and the standard Base64 of the marked page: the only
// address beside "about:blank" that the print window may show.
std::string page_data_url(std::string_view marked_page);
// Admits "about:blank" and the page's own data URL, byte for byte; nothing else.
bool allow_print_navigation(std::string_view address, std::string_view page_data_url);

// One expression evaluated in the loaded page: true when the page carries this label's marker
// (and, for a page that asks for page counters, a bottom-center box with both counters), the
// text "pagination-unsupported" when such a page lacks the box, false otherwise.
std::string print_readiness_script(std::string_view label);
// The three results of the probe, as JSON text.
inline constexpr std::string_view kProbeReady = "true";
inline constexpr std::string_view kProbeUnsupported = "\"pagination-unsupported\"";

// ---- tables over several pages ----
//
// The web view prints a page by laying it out once at the printed width and cutting it into
// pages: a table's heading row is not repeated on the following pages, and a row of two text
// lines can be cut between them, since only single lines are kept whole. So before printing, the
// print window runs a script that measures the page at the printed width and cuts each long table
// itself: the rows that would cross a page's end go into a copy of the table, with its heading
// row, that starts a new page. A row taller than a whole page is still cut by the web view.
// First, an amount too wide for its numeric cell is set smaller (to 70 % at most) so that it
// keeps its currency on its line.

// The printed area of one sheet in the web view's layout pixels: the web view lays a printed page
// out 1.25 times wider than the area's width in points (its smallest shrink factor), and its
// height in the same ratio.
struct PrintArea {
  double width_px = 0;
  double height_px = 0;
};
PrintArea print_area(double paper_width_mm, double paper_height_mm, const PageMargins& margins);

// One expression evaluated in the loaded page before it prints: cuts its long tables as above
// for pages of `area`, and answers the number of table copies it made.
std::string print_pagination_script(const PrintArea& area);

}  // namespace quillance::output
