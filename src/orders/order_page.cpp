// The printable order form and the operations that serve it ("orders.render" for the preview,
// "orders.print" before printing or saving as PDF). Both only read.
#include "orders/order_page.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "core/args.hpp"
#include "core/int128.hpp"
#include "orders/detail.hpp"
#include "orders/handlers.hpp"
#include "output/output.hpp"

namespace quillance::orders {

namespace {

using output::html_escape;
using output::ltr_text;

// The fixed texts of the page in one language.
struct Texts {
  std::string_view title;
  std::string_view draft_number;
  std::string_view confirmed, draft, closed;
  std::string_view date, expected_date, source;
  std::string_view company, client;
  // One heading per cell of a line row. kOrderFormCss sets the column widths by position, so
  // moving a heading means moving its width rule too.
  std::array<std::string_view, 7> columns;
  std::array<std::string_view, 3> tax_columns;
  // These labels and the five amounts go to render_total_rows as two separate arrays, so only the
  // position ties a label to its amount.
  std::array<std::string_view, 5> amounts;
  std::string_view watermark_label, watermark_text;
  std::string_view conditions, notes;
  std::string_view provenance;
};

// The texts are matched to the fields of Texts by position. Nearly all of them have the same type,
// so two swapped texts still compile and just print under the wrong label.
constexpr Texts kFrench{
    "BON DE COMMANDE CLIENT",
    "Sans numéro définitif",
    "Confirmé",
    "Brouillon",
    "Clôturé",
    "Date",
    "Date prévue",
    "Devis d\u2019origine",
    "Entreprise",
    "Client",
    {"Description", "Quantité / unité", "Prix unitaire HT", "Remise", "Net HT", "TVA", "Total TTC"},
    {"TVA", "Base HT", "Montant TVA"},
    {"Brut HT", "Remise", "Net HT", "TVA", "Total TTC"},
    "Brouillon",
    "BROUILLON",
    "Conditions commerciales",
    "Notes",
    "Le type et la référence du catalogue ont été capturés lors de la conversion; les montants proviennent du devis.",
};

constexpr Texts kArabic{
    "طلب شراء العميل",
    "دون رقم نهائي",
    "مؤكد",
    "مسودة",
    "مغلق",
    "التاريخ",
    "التاريخ المتوقع",
    "عرض السعر الأصلي",
    "الشركة",
    "العميل",
    {"الوصف", "الكمية / الوحدة", "سعر الوحدة دون الضريبة", "الخصم", "الصافي", "الضريبة", "المجموع"},
    {"الضريبة", "الأساس دون الضريبة", "مبلغ الضريبة"},
    {"الإجمالي دون خصم", "الخصم", "الصافي دون الضريبة", "الضريبة", "المجموع شامل الضريبة"},
    "مسودة",
    "مسودة",
    "الشروط التجارية",
    "ملاحظات",
    "التُقط نوع ومرجع الكتالوج وقت التحويل وتعود المبالغ إلى عرض السعر.",
};

constexpr std::array<std::string_view, 5> kTotalKeys = {"gross_cents", "discount_cents", "net_cents", "tax_cents",
                                                        "total_cents"};

// Descriptions longer than this may be split by a page break; every other row stays whole.
constexpr std::size_t kLongRowBytes = 900;
// The limit itself is allowed: 500 lines make a page, 501 are refused.
constexpr std::size_t kMaxPageLines = 500;

// The seven column widths add up to 100 %: 31 + 11 + 14 + 7 + 13 + 7 + 17. When printing, the
// header, tables, sections and footer become positioned, so they are painted over the watermark
// that comes before them in the page.
constexpr std::string_view kOrderFormCss =
    ".order-watermark{position:fixed;inset-block-start:38%;inset-inline-start:10%;width:80%;text-align:center;"
    "font-size:60pt;font-weight:bold;color:rgba(120,120,120,.14);transform:rotate(-25deg);pointer-events:none;"
    "z-index:0}\n"
    ".order-long-row{break-inside:auto}\n"
    ".lines td:first-child{white-space:pre-wrap}\n"
    ".lines th:first-child{width:31%}\n"
    ".lines th:nth-child(2){width:11%}\n"
    ".lines th:nth-child(3){width:14%}\n"
    ".lines th:nth-child(4),.lines th:nth-child(6){width:7%}\n"
    ".lines th:nth-child(5){width:13%}\n"
    ".lines th:nth-child(7){width:17%}\n"
    ".lines .numeric{font-size:8pt}\n"
    ".lines td:nth-child(2)>bdi:not([dir]){overflow-wrap:normal;word-break:normal}\n"
    ".financial-area{break-inside:avoid}\n"
    ".tax-block{font-size:8pt}\n"
    ".tax-block td bdi{overflow-wrap:normal;word-break:normal}\n"
    ".note{overflow-wrap:anywhere}\n"
    "@media print{.order-watermark{z-index:0}header,table,section,footer{position:relative}}\n";

// Gives nullptr both for a missing key and for a value that is not an object, so lookups can be
// chained without a check in between. A key that holds JSON null gives a pointer to that null, not
// nullptr. The pointer leads into `object` and must not outlive it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_string_member(const json* v) { return v != nullptr && v->is_string(); }

// Call only after is_string_member said yes: a null pointer is dereferenced here, and get_ref
// throws on any other JSON type.
const std::string& text_of(const json* v) { return v->get_ref<const std::string&>(); }

const json& value_or_null(const json& object, std::string_view key) {
  // Static, because the function returns a reference and a missing key needs a null that outlives
  // the call.
  static const json null_value = nullptr;
  const json* v = member(object, key);
  return v == nullptr ? null_value : *v;
}

// A missing amount is read as JSON null and so refused, never counted as 0.
core::Result<std::int64_t> amount(const json& object, std::string_view key) {
  return parse_nonnegative_integer(value_or_null(object, key));
}

struct VatGroup {
  // One rate can collect 500 amounts of up to 2^63−1 each, which is more than 64 bits but less
  // than 2^72, so the sums cannot wrap at 128 bits.
  core::u128 net = 0;
  core::u128 tax = 0;
};

// The comparison is made before the cast, as a larger sum would lose its upper bits in it.
// 9223372036854775807 is the last value that passes.
core::Result<std::int64_t> within_64_bits(core::u128 sum) {
  if (sum > static_cast<core::u128>(std::numeric_limits<std::int64_t>::max())) return core::fail("AMOUNT_LIMIT");
  return static_cast<std::int64_t>(sum);
}

// Returns the table row and, as a side effect, adds the line to the sums of its tax rate.
// Everything that can be refused is read before the sums are touched, so a refused line adds
// nothing.
core::Result<std::string> render_line(const json& line, std::size_t n, bool keep_point,
                                      std::map<std::int64_t, VatGroup>& groups) {
  // Read apart from the six amounts below because the row has no cell for it; it only feeds the
  // tax sums.
  auto tax = amount(line, "tax_cents");
  if (!tax) return core::pass(tax);
  const json* description = member(line, "description");
  if (!is_string_member(description)) return core::fail("INVALID_INPUT");
  output::PricedLine cells{.description = text_of(description)};
  const std::pair<std::string_view, std::int64_t*> amounts[] = {
      {"quantity_milli", &cells.quantity_milli}, {"price_cents", &cells.price_cents},
      {"discount_bp", &cells.discount_bp},       {"net_cents", &cells.net_cents},
      {"tax_bp", &cells.tax_bp},                 {"total_cents", &cells.total_cents}};
  for (const auto& [key, target] : amounts) {
    auto v = amount(line, key);
    if (!v) return core::pass(v);
    *target = *v;
  }
  // The first line of a rate creates its group with zero sums. The map is ordered by rate, so 1400
  // (14 %) is later printed before 2000 (20 %) whatever the order of the lines.
  VatGroup& group = groups[cells.tax_bp];
  group.net += static_cast<core::u128>(cells.net_cents);
  group.tax += static_cast<core::u128>(*tax);

  const json* reference = member(line, "reference_snapshot");
  // An empty reference counts as none, so the row gets no note for it.
  const std::string reference_piece =
      is_string_member(reference) && !text_of(reference).empty() ? output::render_small_note(text_of(reference)) : "";
  cells.note_html = reference_piece;
  const json* unit = member(line, "unit");
  cells.unit = is_string_member(unit) ? std::string_view(text_of(unit)) : std::string_view();
  // The size is in bytes of UTF-8, not in letters. An Arabic letter takes two, so an Arabic
  // description gets the long class after about 450 letters.
  const std::string_view row_class = cells.description.size() > kLongRowBytes ? "order-long-row" : "";
  return "<tr data-order-line='" + std::to_string(n) + "' class='" + std::string(row_class) + "'>" +
         output::render_priced_line_cells(cells, keep_point) + "</tr>";
}

}  // namespace

core::Result<std::int64_t> parse_nonnegative_integer(const json& value) {
  auto v = core::json_to_i64(value);
  // The parser's own error is replaced, so a value that cannot be read and a negative one such as
  // "-5" are refused alike.
  if (!v || *v < 0) return core::fail("INVALID_INPUT");
  return *v;
}

std::string_view order_form_css() { return kOrderFormCss; }

// Reads and checks the parts of the detail first (status and number, snapshots, logo, dates,
// lines, tax sums, totals) and returns the first refusal. The body is put together only after
// that, so no half-built page can leave here.
core::Result<json> render_order_document(const json& detail, std::string_view language) {
  if (language != "fr" && language != "ar") return core::fail("INVALID_INPUT");
  const bool arabic = language == "ar";
  // Arabic pages keep the decimal point and the stored date, 1234.56 and 2027-01-10; French pages
  // print 1234,56 and 10/01/2027.
  const bool keep = arabic;  // keep_point and keep_iso
  const Texts& t = arabic ? kArabic : kFrench;
  // Without an order this is JSON null, which has no members, so the status check below refuses
  // it.
  const json& order = value_or_null(detail, "order");

  // Status and number.
  const json* status = member(order, "status");
  if (!is_string_member(status)) return core::fail("INVALID_INPUT");
  const json* number = member(order, "number");
  std::string number_cell;
  std::string_view status_label;
  bool draft = false;
  // Number and status must agree: confirmed and closed orders need a non-empty number, and a draft
  // must have none.
  if (text_of(status) == "confirmed" || text_of(status) == "closed") {
    if (!is_string_member(number) || text_of(number).empty()) return core::fail("INVALID_INPUT");
    number_cell = ltr_text(text_of(number));
    status_label = text_of(status) == "confirmed" ? t.confirmed : t.closed;
  } else if (text_of(status) == "draft") {
    // Only a missing or null number passes for a draft; even an empty text is refused.
    if (number != nullptr && !number->is_null()) return core::fail("INVALID_INPUT");
    number_cell = html_escape(t.draft_number);
    status_label = t.draft;
    draft = true;
  } else {
    return core::fail("INVALID_INPUT");
  }

  // An order form refuses a snapshot that is not an object; the other pages read one as a party
  // without texts. Order snapshots are written as objects only, so the stricter check stays.
  auto client = output::read_client_snapshot(value_or_null(order, "client_snapshot"), output::SnapshotShape::Object);
  if (!client) return core::pass(client);
  auto company = output::read_company_snapshot(value_or_null(order, "company_snapshot"), output::SnapshotShape::Object);
  if (!company) return core::pass(company);
  // An empty logo is allowed and prints nothing, but one that is not a complete PNG or JPEG
  // refuses the whole page.
  auto logo = output::required_company_logo(*company);
  if (!logo) return core::pass(logo);

  const json* date = member(order, "date");
  if (!is_string_member(date)) return core::fail("INVALID_INPUT");
  std::string metadata = output::render_labelled_line(t.date, output::date_html(text_of(date), keep));
  // Optional, unlike the order date: anything but a text just leaves the line out.
  if (const json* expected = member(order, "expected_date"); is_string_member(expected)) {
    metadata += output::render_labelled_line(t.expected_date, output::date_html(text_of(expected), keep));
  }

  std::string source;
  // A null source_quote, as a reader without the right to see quotations gets, leaves `source`
  // empty and the page without that section.
  if (const json* quote_number = member(value_or_null(detail, "source_quote"), "number"); is_string_member(quote_number)) {
    source = output::render_source_section(output::labelled(t.source, ltr_text(text_of(quote_number))));
  }

  const json* lines = member(detail, "lines");
  if (lines == nullptr || !lines->is_array() || lines->empty() || lines->size() > kMaxPageLines) {
    return core::fail("INVALID_INPUT");
  }
  std::map<std::int64_t, VatGroup> groups;
  std::string rows;
  std::size_t n = 0;
  for (const json& line : *lines) {
    // Counted up before the call, so the rows are numbered from 1.
    auto row = render_line(line, ++n, keep, groups);
    if (!row) return core::pass(row);
    rows += *row;
  }

  std::string vat_rows;
  // The limit is checked on the finished sum of each rate, so amounts that would be too large
  // together still pass when they belong to different rates.
  for (const auto& [rate, group] : groups) {
    auto net = within_64_bits(group.net);
    if (!net) return core::pass(net);
    auto tax = within_64_bits(group.tax);
    if (!tax) return core::pass(tax);
    vat_rows += output::render_vat_row(rate, *net, *tax, keep, /*numeric_cells=*/false);
  }

  const json& totals = value_or_null(detail, "totals");
  // The totals are printed as the detail gives them; they are neither recomputed from the lines
  // nor compared with the tax sums.
  std::array<std::int64_t, 5> total_cents{};
  for (std::size_t i = 0; i < total_cents.size(); ++i) {
    auto cents = amount(totals, output::total_keys[i]);
    if (!cents) return core::pass(cents);
    total_cents[i] = *cents;
  }

  std::string watermark;
  if (draft) {
    watermark = "<div class='order-watermark' aria-label='" + html_escape(t.watermark_label) + "'>" +
                html_escape(t.watermark_text) + "</div>";
  }
  std::string provenance;
  // Only this exact value brings the note; a hand-made order, marked "manual_draft", gets none.
  if (const json* p = member(detail, "catalogue_metadata_provenance");
      is_string_member(p) && text_of(p) == "conversion_time_not_historical") {
    provenance = "<p class='note'>" + html_escape(t.provenance) + "</p>";
  }

  // A company without a name prints an empty one instead of refusing the page.
  const std::string company_name = html_escape(company->identity.name.value_or(""));
  // The watermark has to come first: elements positioned at the same level are painted in page
  // order, so the tables after it stay on top.
  std::string body = watermark;
  body += output::render_document_head({.logo_html = *logo,
                                        .company_name_html = company_name,
                                        .title = t.title,
                                        .number_html = number_cell,
                                        .status = status_label,
                                        .metadata_html = metadata});
  body += output::render_parties("section", "identity",
                                 {t.company, output::render_party_block(company->identity, true)},
                                 {t.client, output::render_party_block(client->identity, true)});
  body += source;
  body += output::render_table("lines", "", output::render_column_heads(t.columns, true), rows);
  body += "<section class='financial-area'>" +
          output::render_table("tax-block", "", output::render_column_heads(t.tax_columns, false), vat_rows) +
          "<dl class='amounts'>" + output::render_total_rows(t.amounts, total_cents, keep) + "</dl></section>";
  body += "<div class='document-closing'><section class='note-section'><h2>" + html_escape(t.conditions) +
          "</h2><p class='note'>" + output::escaped_json_field(order, "conditions") + "</p><h2>" +
          html_escape(t.notes) + "</h2><p class='note'>" + output::escaped_json_field(order, "notes") +
          "</p></section>" + provenance + "<footer>" + html_escape(company->footer.value_or("")) + "</footer></div>";

  // The order form's rules come last, so they win over shared rules of equal specificity.
  const std::string stylesheet = output::document_css_rules() + output::delivery_print_css(output::page_word(arabic)) +
                                 std::string(kOrderFormCss);
  // The finished page can still be refused here with "PRINT_LIMIT" when it is too large, even if
  // its line count is within bounds.
  return output::bcbl_page_reply("order", language, t.title, stylesheet, body);
}

core::Result<json> order_render(state::AppState& state, const state::Actor& actor, const json& args) {
  // The session and the rights ("orders.view", then "documents.export" for printing) were
  // checked by the gateway before this runs.
  return output::serve_document_page(state.db, args, [&](const output::PageRequest& request) -> core::Result<json> {
    // The actor is passed on because the detail depends on their rights: the source quotation is
    // left out for those who may not see quotations. A failed load, such as "NOT_FOUND", is
    // returned as it is.
    auto detail = load_order_with_source(state.db, actor, request.id);
    if (!detail) return core::pass(detail);
    return render_order_document(*detail, request.language);
  });
}

}  // namespace quillance::orders
