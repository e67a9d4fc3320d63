// The parts that the document pages share: the head with its brand, the parties, the tables of
// lines and tax, the totals. Each page keeps its own texts and refusals; the markup of a part is
// written once, here.
#include <cstddef>
#include <string>
#include <string_view>

#include "output/page.hpp"

namespace quillance::output {

// The label is plain text and is escaped here; the value goes in as it stands, so it must already
// be markup with its text escaped. A label "A & B" comes out as "A &amp; B", while a value holding
// a `<bdi>` element keeps it.
std::string labelled(std::string_view label, std::string_view value_html) {
  std::string out = html_escape(label);
  out.append(": ").append(value_html);
  return out;
}

std::string render_labelled_line(std::string_view label, std::string_view value_html) {
  return "<p>" + labelled(label, value_html) + "</p>";
}

std::string render_source_section(std::string_view body_html) {
  std::string out = "<section class='source'>";
  out.append(body_html).append("</section>");
  return out;
}

// The currency suffix goes through the formatter rather than being appended afterwards, so amount
// and currency sit in one `ltr_text` run and stay together on a right-to-left page.
std::string money_html(std::int64_t cents, bool keep_point) {
  return ltr_text(format_hundredths(cents, keep_point, " MAD"));
}

// A basis point is a hundredth of a percent, so the formatter for cents serves rates too: 2000 is
// 20 percent, 550 is 5.5 percent.
std::string rate_html(std::int64_t basis_points, bool keep_point) {
  return ltr_text(format_hundredths(basis_points, keep_point, "%"));
}

// Quantities are counted in thousandths, not hundredths like money and rates: 1500 stands for 1.5.
std::string quantity_html(std::int64_t milli, bool keep_point) {
  return ltr_text(format_quantity_milli(milli, keep_point));
}

std::string date_html(std::string_view date, bool keep_iso) { return ltr_text(format_display_date(date, keep_iso)); }

// Only the title and the status are escaped here. The fields ending in `_html` are copied as
// markup, so their texts must be escaped by whoever fills the head. Without a status its div is
// left out altogether; a status that is set but empty still writes the div.
std::string render_document_head(const DocumentHead& head) {
  std::string out = "<header class='document-head'><div class='brand'>";
  out.append(head.logo_html).append(head.company_name_html);
  out.append("</div><div class='document-heading'><h1>").append(html_escape(head.title));
  out.append("</h1><div class='document-number'>").append(head.number_html).append("</div>");
  if (head.status) out.append("<div class='document-status'>").append(html_escape(*head.status)).append("</div>");
  out.append("<div class='metadata'>").append(head.metadata_html).append("</div></div></header>");
  return out;
}

// The company's column comes first, then the client's. `column_tag` is written into both the
// opening and the closing tag, so it must be a bare element name without attributes. The class
// stands between single quotes and is not escaped, so it must hold no single quote. An empty class
// drops the attribute.
std::string render_parties(std::string_view column_tag, std::string_view column_class, const PartyColumn& company,
                           const PartyColumn& client) {
  std::string out = "<section class='parties'>";
  for (const PartyColumn* column : {&company, &client}) {
    out.append("<").append(column_tag);
    if (!column_class.empty()) out.append(" class='").append(column_class).append("'");
    out.append("><h2>").append(html_escape(column->heading)).append("</h2>").append(column->body_html);
    out.append("</").append(column_tag).append(">");
  }
  out += "</section>";
  return out;
}

std::string render_column_head(std::string_view label, bool scoped, bool numeric) {
  std::string out = "<th";
  if (scoped) out += " scope='col'";
  if (numeric) out += " class='numeric'";
  out.append(">").append(html_escape(label)).append("</th>");
  return out;
}

// These heads all lack the numeric class; a table that needs it on a column builds that head with
// `render_column_head` itself.
std::string render_column_heads(std::span<const std::string_view> labels, bool scoped) {
  std::string out;
  for (const std::string_view label : labels) out += render_column_head(label, scoped, false);
  return out;
}

// The head cells are wrapped in a row here, but `rows_html` must bring its own `<tr>` elements. An
// empty `colgroup_html` simply adds nothing.
std::string render_table(std::string_view table_class, std::string_view colgroup_html, std::string_view head_cells_html,
                         std::string_view rows_html) {
  std::string out = "<table";
  if (!table_class.empty()) out.append(" class='").append(table_class).append("'");
  out.append(">").append(colgroup_html).append("<thead><tr>").append(head_cells_html);
  out.append("</tr></thead><tbody>").append(rows_html).append("</tbody></table>");
  return out;
}

namespace {

void append_numeric_cell(std::string& out, std::string_view html) {
  out.append("<td class='numeric'>").append(html).append("</td>");
}

}  // namespace

// Returns seven cells without a `<tr>`, which the caller adds. Their order must match the table's
// heads: description with note, quantity with unit, price, discount, net, tax rate, total. Nothing
// is calculated here; net and total are shown as the line carries them. The `<bdi>` elements keep
// a description or unit in one script from reordering text in the other.
std::string render_priced_line_cells(const PricedLine& line, bool keep_point) {
  std::string out = "<td><bdi>" + html_escape(line.description) + "</bdi>";
  out.append(line.note_html).append("</td>");
  append_numeric_cell(out, quantity_html(line.quantity_milli, keep_point) + "<br><bdi>" + html_escape(line.unit) +
                               "</bdi>");
  append_numeric_cell(out, money_html(line.price_cents, keep_point));
  append_numeric_cell(out, rate_html(line.discount_bp, keep_point));
  append_numeric_cell(out, money_html(line.net_cents, keep_point));
  append_numeric_cell(out, rate_html(line.tax_bp, keep_point));
  append_numeric_cell(out, money_html(line.total_cents, keep_point));
  return out;
}

// Unlike the priced line, this is a whole row with its own `<tr>`: rate, net, then tax.
std::string render_vat_row(std::int64_t tax_bp, std::int64_t net_cents, std::int64_t tax_cents, bool keep_point,
                           bool numeric_cells) {
  const std::string_view open = numeric_cells ? "<td class='numeric'>" : "<td>";
  std::string out = "<tr>";
  for (const std::string& cell :
       {rate_html(tax_bp, keep_point), money_html(net_cents, keep_point), money_html(tax_cents, keep_point)}) {
    out.append(open).append(cell).append("</td>");
  }
  out += "</tr>";
  return out;
}

// Labels and amounts are paired by position, and the fixed extent of five on both spans keeps
// their counts equal. The last argument of `render_amount_row` is true for the fifth row alone.
std::string render_total_rows(std::span<const std::string_view, 5> labels, std::span<const std::int64_t, 5> cents,
                              bool keep_point) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    out += render_amount_row(html_escape(labels[i]), money_html(cents[i], keep_point), i + 1 == labels.size());
  }
  return out;
}

}  // namespace quillance::output
