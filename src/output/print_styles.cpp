// The two print style sheets, one rule per line. Each begins with its A4 page rule, whose
// bottom-center box holds the page counter; the program reads that box back from the page to
// stamp "Page n / m" on the PDF, since the web view draws no page-margin boxes itself. The
// counter's numbers sit between U+2066 and U+2069 so that "2 / 4" keeps its order on Arabic
// pages. The body fonts name an Arabic face before the generic family: without it Arabic text
// falls to whatever sans-serif face the system picks, which shapes Arabic poorly or not at all.
// A number or amount in a table's numeric cell (a left-to-right isolate) is never cut between
// its digits, which would read as two other figures; it leaves its cell rather than break.
// A report's table goes further: a document number, a date or an amount never breaks, a word
// wraps only at its spaces, never inside itself, and every cell of the body has one type size,
// so that no figure reads smaller than its neighbour. The columns are wide enough for that
// because a report too wide for a portrait line is printed landscape (`landscape_page`).
#include <string>
#include <string_view>

#include "output/page.hpp"
#include "output/replace_all.hpp"

namespace quillance::output {
namespace {

constexpr std::string_view document_sheet = R"css(@page {
  size: A4 portrait;
  margin: 16mm 12mm 18mm;
  @bottom-center {
    content: "Tavmir Quillance Vexa · __PAGE__ \2066" counter(page) " / " counter(pages) "\2069";
    font: 8pt Arial, sans-serif;
    color: #52616a;
    direction: ltr;
  }
}
* { box-sizing: border-box; }
body { margin: 0; color: #203239; background: white; font: 10pt/1.4 Arial, "Noto Sans Arabic", sans-serif; }
h1 { font-size: 22pt; line-height: 1.15; margin: 0 0 3mm; color: #176b58; }
h2, h3 { font-size: 11pt; margin: 0 0 2mm; }
p { margin: 2mm 0; }
bdi { unicode-bidi: isolate; overflow-wrap: anywhere; }
.document-head { display: flex; justify-content: space-between; align-items: start; gap: 8mm; border-bottom: 1.5pt solid #176b58; padding-bottom: 3mm; margin-bottom: 4mm; }
.brand { max-width: 55%; }
.company-logo { display: block; max-width: 42mm; max-height: 18mm; width: auto; height: auto; object-fit: contain; margin-bottom: 3mm; }
.company-name { display: block; font-size: 12pt; margin-bottom: 2mm; }
.document-heading { max-width: 45%; text-align: end; }
.document-number { font-size: 12pt; font-weight: bold; }
.metadata { font-size: 9pt; color: #43565d; }
.metadata p { margin-block: 1mm; }
.parties { display: grid; grid-template-columns: 1fr 1fr; gap: 8mm; margin-bottom: 5mm; }
.identity { font-size: 9pt; overflow-wrap: anywhere; }
.identity h2 { color: #176b58; }
.identity .company-name { font-size: 10.5pt; }
.legal-item { display: inline-block; margin-inline-end: 2mm; }
.source { border-inline-start: 2pt solid #176b58; padding: 2mm 3mm; margin-bottom: 5mm; overflow-wrap: anywhere; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; font-size: 9pt; }
thead { display: table-header-group; }
th, td { text-align: start; vertical-align: top; padding: 1.5mm 1.3mm; border-bottom: .5pt solid #ced7d7; overflow-wrap: anywhere; }
th { font-weight: bold; color: #203239; background: #edf3f1; font-size: 8.5pt; }
tr { break-inside: avoid; }
.numeric { text-align: end; font-variant-numeric: tabular-nums; }
.numeric bdi[dir='ltr'] { overflow-wrap: normal; }
.lines th:first-child { width: 34%; }
.lines th:nth-child(2) { width: 9%; }
.lines th:nth-child(3), .lines th:nth-child(5) { width: 13%; }
.lines th:nth-child(4), .lines th:nth-child(6) { width: 8%; }
.lines th:nth-child(7) { width: 15%; }
.lines th:not(:first-child), .tax-block th { text-align: end; }
.financial-area { display: grid; grid-template-columns: 1fr 1fr; gap: 8mm; margin-top: 4mm; align-items: start; }
.amounts, .tax-block, .status-domains { break-inside: avoid; }
dl { margin: 0; }
.amount-row { display: flex; justify-content: space-between; align-items: baseline; gap: 3mm; border-bottom: .5pt solid #dae1df; padding: 1mm 0; font-size: 9pt; }
dt { flex: 1; }
dd { margin: 0; text-align: end; max-width: 56%; font-variant-numeric: tabular-nums; }
.emphasis { font-size: 11pt; font-weight: bold; border-bottom: 1pt solid #176b58; color: #145341; }
.settlement { max-width: 90mm; margin-inline-start: auto; margin-top: 3mm; }
.status-domains { display: flex; flex-wrap: wrap; gap: 3mm 5mm; padding-block: 3mm; margin-bottom: 3mm; border-bottom: .5pt solid #ced7d7; font-size: 9pt; }
.status-domains span { display: block; }
.note-section { margin-top: 3mm; }
.note-section h2 { margin-bottom: 1mm; }
.note-section p { margin-block: 1mm; }
.note { white-space: pre-wrap; overflow-wrap: anywhere; orphans: 3; widows: 3; }
footer { margin-top: 4mm; padding-top: 2mm; border-top: .5pt solid #ced7d7; font-size: 9pt; overflow-wrap: anywhere; }
footer p { margin-block: 1mm; }
.note-section h2 { break-after: avoid; }
footer { break-inside: avoid; break-before: avoid; }
.report-summary { display: grid; grid-template-columns: 1fr 1fr; gap: 0 8mm; margin-block: 5mm; }
.report-table { font-size: 8.5pt; }
.report-table th { font-size: 8pt; }
.report-table th, .report-table td { padding: 2mm 1mm; }
.report-table th { overflow-wrap: normal; word-break: normal; }
.report-table td.numeric, .report-table td.date-cell { white-space: nowrap; font-size: 7.5pt; }
.report-table td.numeric bdi, .report-table td.date-cell bdi { overflow-wrap: normal; }
.empty-report { padding-block: 8mm; text-align: center; }
.report-filters { border-bottom: .5pt solid #ced7d7; padding-bottom: 3mm; }
.report-filters p { margin: 1mm 0; }
.report-table th, .report-table td, .report-table bdi { overflow-wrap: normal; word-break: normal; hyphens: manual; }
.report-table td, .report-table td.numeric, .report-table td.date-cell { font-size: 8pt; }
.report-table bdi[dir='ltr'], .report-summary bdi[dir='ltr'], .report-filters bdi[dir='ltr'] { white-space: nowrap; }
@media screen { body { max-width: 186mm; padding: 6mm; margin-inline: auto; } }
)css";

// The order form and the delivery note print their product name in their own footer, so the
// counter holds only the page word and the numbers.
constexpr std::string_view bcbl_sheet = R"css(/* BC/BL only. Physical-page counters belong to Chromium's paged layout, not DOM rows. */
@page {
  size: A4 portrait;
  margin: 16mm 12mm 18mm;
  @bottom-center {
    content: "__BCBL_PAGE__ \2066" counter(page) " / " counter(pages) "\2069";
    font: 8pt Arial, "Segoe UI", Tahoma, sans-serif;
    color: #52616a;
    direction: ltr;
    unicode-bidi: isolate;
    vertical-align: middle;
  }
}
* { box-sizing: border-box; }
body { margin: 0; font: 10pt/1.4 Arial, "Segoe UI", Tahoma, "Noto Sans Arabic", sans-serif; color: #203239; background: white; }
.document-head { display: flex; align-items: start; justify-content: space-between; gap: 6mm; border-bottom: 1.5pt solid #176b58; padding-bottom: 3mm; margin-bottom: 4mm; break-inside: avoid; }
.brand { flex: 0 1 35%; min-width: 0; overflow-wrap: anywhere; font-size: 11pt; font-weight: bold; }
.document-heading { flex: 1 1 60%; min-width: 0; max-width: 60%; text-align: end; }
h1 { margin: 0 0 2mm; font-size: 17pt; line-height: 1.2; color: #176b58; }
.document-number { font-size: 12pt; font-weight: bold; overflow-wrap: anywhere; }
.metadata { font-size: 9pt; color: #43565d; }
.metadata p { margin: 1mm 0; }
.document-status { display: inline-block; border: .5pt solid #ced7d7; padding: 1mm 2mm; margin-block: 1mm; font-size: 8.5pt; color: #43565d; }
.company-logo { display: block; max-width: 42mm; max-height: 18mm; width: auto; height: auto; object-fit: contain; margin-bottom: 2mm; }
.parties { display: grid; grid-template-columns: 1fr 1fr; gap: 8mm; margin-bottom: 4mm; break-inside: avoid; }
.parties > section { min-width: 0; font-size: 9pt; overflow-wrap: anywhere; }
.parties h2 { color: #176b58; font-size: 10pt; margin: 0 0 2mm; }
table { width: 100%; table-layout: fixed; border-collapse: collapse; font-size: 9pt; }
thead { display: table-header-group; }
th, td { text-align: start; vertical-align: top; padding: 1.8mm 1.2mm; border-bottom: .5pt solid #ced7d7; }
th { color: #203239; background: #edf3f1; font-size: 8pt; }
tr { break-inside: avoid; }
.numeric { text-align: end; font-variant-numeric: tabular-nums; }
.numeric bdi { overflow-wrap: normal; word-break: normal; }
bdi { unicode-bidi: isolate; }
.description { white-space: pre-wrap; overflow-wrap: anywhere; }
.unit { overflow-wrap: normal; word-break: normal; }
.note-section { margin-top: 3mm; }
.note-section h2 { font-size: 10pt; margin: 2mm 0 1mm; break-after: avoid; }
.note-section p { margin: 1mm 0; white-space: pre-wrap; overflow-wrap: anywhere; orphans: 3; widows: 3; }
.document-closing { break-inside: avoid; }
@media print { body { max-width: none; padding: 0; } }
)css";

}  // namespace

std::string_view document_stylesheet() { return document_sheet; }
std::string_view bcbl_stylesheet() { return bcbl_sheet; }

std::string delivery_print_css(std::string_view word) {
  std::string css(bcbl_sheet);
  replace_all(css, "__BCBL_PAGE__", word);
  return css;
}

std::string landscape_page(std::string page) {
  // The head comes first, so the first occurrence of each is the page's own style text.
  constexpr std::string_view portrait = "size: A4 portrait;", landscape = "size: A4 landscape;";
  if (const std::size_t at = page.find(portrait); at != std::string::npos) page.replace(at, portrait.size(), landscape);
  constexpr std::string_view screen = "@media screen { body { max-width: 186mm;",
                             wide = "@media screen { body { max-width: 273mm;";
  if (const std::size_t at = page.find(screen); at != std::string::npos) page.replace(at, screen.size(), wide);
  return page;
}

std::string document_css_rules() {
  const std::size_t first_rule = document_sheet.find("* {");
  return std::string(document_sheet.substr(first_rule == std::string_view::npos ? 0 : first_rule));
}

}  // namespace quillance::output
