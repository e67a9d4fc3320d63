#pragma once
// The pieces every printed page is made of. A printed document is one self-contained HTML
// page built here as text: the print window loads it under a policy that forbids every
// external resource, so styles travel in one style element, the logo as a data URL, and
// there is no script. Quotations, invoices, credit notes and reports use `render_html_page`;
// order forms and delivery notes use the BC/BL frame, `render_bcbl_page`.
//
// Pages are French (lang "fr", dir "ltr", dates DD/MM/YYYY, decimal comma) or Arabic
// (lang "ar", dir "rtl", dates kept as YYYY-MM-DD, decimal point). The `keep_iso` and
// `keep_point` flags below are set by callers for Arabic pages. Numbers, dates, identifiers
// and amounts always stand in a left-to-right isolate (`ltr_text`) so that an Arabic line
// never reorders their digits.
//
// Every helper returns text and never fails: a missing or non-text input gives an empty
// piece. Refusing a page (bad input, an unusable logo, a page too large) is the caller's call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "output/snapshots.hpp"

namespace quillance::output {

// The largest page the print window accepts, in bytes of UTF-8; callers answer "PRINT_LIMIT"
// above it.
inline constexpr std::size_t max_print_page_bytes = 1'900'000;

// ---- language of a page ----

std::string_view page_language(bool arabic);   // "fr" or "ar"
std::string_view page_direction(bool arabic);  // "ltr" or "rtl"
std::string_view page_word(bool arabic);       // "Page" or "صفحة", printed in the page counter

// ---- text ----

// & < > " ' become &amp; &lt; &gt; &quot; &#39;; every other byte is copied.
std::string html_escape(std::string_view text);

// The escaped text value of `key` in `object`; empty when `object` is not an object or the
// value is absent, null, a number or any other non-text.
std::string escaped_json_field(const json& object, std::string_view key);

// "<bdi dir='ltr'>" + escaped text + "</bdi>".
std::string ltr_text(std::string_view text);

// A stored date YYYY-MM-DD shown as DD/MM/YYYY unless `keep_iso`; any text of another length
// or shape comes back unchanged. Day and month are not validated: printing what is stored is
// better than hiding it.
std::string format_display_date(std::string_view text, bool keep_iso);

// Every "." becomes "," unless `keep_point`.
std::string localize_decimal(std::string_view text, bool keep_point);

// Thousandths as a plain decimal: "-" for negatives, whole units without grouping, then "."
// and the thousandths without trailing zeros when any are left; localised. 1500 → "1,5",
// 1000 → "1", 1 → "0,001".
std::string format_quantity_milli(std::int64_t value, bool keep_point);

// Hundredths (cents or basis points) as "-" for negatives, whole units without grouping, ".",
// exactly two digits, then `suffix` (" MAD" or "%"); localised, not escaped.
// 123456 with " MAD" → "1234,56 MAD"; 2000 with "%" → "20,00%".
std::string format_hundredths(std::int64_t value, bool keep_point, std::string_view suffix);

// ---- blocks ----

// "<div class='amount-row[ emphasis]'><dt>label</dt><dd>value</dd></div>"; both are HTML
// already (the label escaped by the caller).
std::string render_amount_row(std::string_view label_html, std::string_view value_html, bool emphasis);

// The escaped values of `keys` that hold a non-empty text, in key order.
std::vector<std::string> collect_escaped_texts(const json& object, std::span<const std::string_view> keys);

// The identity block of a company or client: name (when `include_name`), legal form,
// address, "city · country", the legal identifiers ICE, IF, RC, CNSS, then phone, e-mail and
// website. Absent, empty and non-text values print nothing (the name excepted). The JSON form
// reads `party` as `read_party_identity` does.
std::string render_party_block(const PartyIdentity& party, bool include_name);
std::string render_party_block(const json& party, bool include_name);

// "<strong class='company-name'><bdi>" + escaped name + "</bdi></strong>", the empty name too.
std::string render_company_name(const PartyIdentity& party);

// "<img class='company-logo' alt='' src='…'>" when the object's "logo" is a data URL of a
// complete PNG or JPEG image; empty otherwise. A caller that finds a non-empty logo text and
// an empty piece refuses the page ("INVALID_ASSET") rather than printing without it.
std::string render_company_logo(const CompanySnapshot& company);
std::string render_company_logo(const json& company);

// "<div><bdi>" + escaped value + "</bdi></div>" for each key whose value is a text (the
// empty text included), concatenated in key order.
std::string render_address_lines(const json& object, std::span<const std::string_view> keys);
std::string render_address_lines(const PartyIdentity& party, std::span<const std::string_view> keys);

// "<th scope='col'>" + label + "</th>" per label (labels already escaped).
std::string render_header_cells(std::span<const std::string> labels_html);

// "<br><small>" + ltr_text(text) + "</small>".
std::string render_small_note(std::string_view text);

// ---- parts of a document page ----
//
// The pieces that quotations, invoices, credit notes, order forms and delivery notes share.
// Labels and titles are plain text and escaped here; pieces named `…_html` are HTML already.

// Escaped label + ": " + value.
std::string labelled(std::string_view label, std::string_view value_html);

// "<p>" + labelled(label, value) + "</p>": one line of a page's metadata.
std::string render_labelled_line(std::string_view label, std::string_view value_html);

// "<section class='source'>" + body + "</section>": where the document comes from.
std::string render_source_section(std::string_view body_html);

// Amounts, rates, quantities and dates in the page's language, each in a left-to-right isolate.
std::string money_html(std::int64_t cents, bool keep_point);     // "1234,56 MAD"
std::string rate_html(std::int64_t basis_points, bool keep_point);  // "20,00%"
std::string quantity_html(std::int64_t milli, bool keep_point);  // "1,5"
std::string date_html(std::string_view date, bool keep_iso);     // "14/03/2025"

// The head of a document: the brand (logo and company name) beside the heading (title, number,
// the status line when there is one, the metadata lines).
struct DocumentHead {
  std::string_view logo_html;
  std::string_view company_name_html;
  std::string_view title;
  std::string_view number_html;
  std::optional<std::string_view> status;
  std::string_view metadata_html;
};
std::string render_document_head(const DocumentHead& head);

// The company and the client side by side, each under its heading, each column in
// "<tag class='…'>" (no class attribute when `column_class` is empty).
struct PartyColumn {
  std::string_view heading;
  std::string_view body_html;
};
std::string render_parties(std::string_view column_tag, std::string_view column_class, const PartyColumn& company,
                           const PartyColumn& client);

// One column heading: "<th scope='col' class='numeric'>", without the scope when `scoped` is
// clear and without the class when `numeric` is.
std::string render_column_head(std::string_view label, bool scoped, bool numeric);
std::string render_column_heads(std::span<const std::string_view> labels, bool scoped);

// "<table class='…'>" (plain "<table>" for an empty class), the column group, the heading row
// and the body rows.
std::string render_table(std::string_view table_class, std::string_view colgroup_html, std::string_view head_cells_html,
                         std::string_view rows_html);

// The seven cells of a priced line: description (with a note after it, such as a catalogue
// reference), quantity over unit, unit price, discount, net, tax rate and total.
struct PricedLine {
  std::string_view description;
  std::string_view note_html;
  std::int64_t quantity_milli = 0;
  std::string_view unit;
  std::int64_t price_cents = 0, discount_bp = 0, net_cents = 0, tax_bp = 0, total_cents = 0;
};
std::string render_priced_line_cells(const PricedLine& line, bool keep_point);

// One row of the tax breakdown: rate, base and tax, the cells classed numeric when asked.
std::string render_vat_row(std::int64_t tax_bp, std::int64_t net_cents, std::int64_t tax_cents, bool keep_point,
                           bool numeric_cells);

// The document totals, in this order; the last one is emphasised.
inline constexpr std::array<std::string_view, 5> total_keys{"gross_cents", "discount_cents", "net_cents", "tax_cents",
                                                            "total_cents"};
std::string render_total_rows(std::span<const std::string_view, 5> labels, std::span<const std::int64_t, 5> cents,
                              bool keep_point);

// ---- frames and style sheets ----

// The whole page of a commercial document (`report` clear) or a report (`report` set): the
// head with the content-security policy, the title (plain text, escaped here) and the
// document style sheet with the page word of the language, then `body_html` unchanged.
std::string render_html_page(bool arabic, std::string_view title, bool report, std::string_view body_html);

// The whole page of an order form or a delivery note (the BC/BL frame): the head carries the
// pagination marker and the stricter policy, the title (plain text, escaped here), and
// `stylesheet` (built by the caller, always holding `delivery_print_css`) in place of the
// document style sheet.
std::string render_bcbl_page(bool arabic, std::string_view title, std::string_view stylesheet,
                             std::string_view body_html);

// The stored style sheets, placeholders included ("__PAGE__", "__BCBL_PAGE__").
std::string_view document_stylesheet();
std::string_view bcbl_stylesheet();

// `bcbl_stylesheet` with every "__BCBL_PAGE__" replaced by `word` (`page_word` of the language).
std::string delivery_print_css(std::string_view word);

// `document_stylesheet` without its page rule: from its first "* {" to its end.
std::string document_css_rules();

// A page of `render_html_page` turned landscape: its page rule's size says so, which the shell
// reads to turn the paper (the web view ignores the size itself), and on screen its body takes
// the width of a landscape line (297 mm less the 12 mm margins).
std::string landscape_page(std::string page);

}  // namespace quillance::output
