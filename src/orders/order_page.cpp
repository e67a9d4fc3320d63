// The printable order form and the operations that serve it ("orders.render" for the preview,
// "orders.print" before printing or saving as PDF). Both only read.
#include "orders/order_page.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/int128.hpp"
#include "core/sqlite.hpp"
#include "core/storage_error.hpp"
#include "orders/detail.hpp"
#include "orders/handlers.hpp"
#include "core/record_fields.hpp"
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
  std::array<std::string_view, 7> columns;
  std::array<std::string_view, 3> tax_columns;
  std::array<std::string_view, 5> amounts;
  std::string_view watermark_label, watermark_text;
  std::string_view conditions, notes;
  std::string_view provenance;
};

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
constexpr std::size_t kMaxPageLines = 500;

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

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const json* v) { return v != nullptr && v->is_string(); }

const std::string& text_of(const json* v) { return v->get_ref<const std::string&>(); }

const json& value_or_null(const json& object, std::string_view key) {
  static const json null_value = nullptr;
  const json* v = member(object, key);
  return v == nullptr ? null_value : *v;
}

struct VatGroup {
  core::u128 net = 0;
  core::u128 tax = 0;
};

core::Result<std::string> money(const json& object, std::string_view key, bool keep_point, std::string_view suffix) {
  return format_money_cell(value_or_null(object, key), keep_point, suffix);
}

core::Result<std::string> money_of(core::u128 sum, bool keep_point, std::string_view suffix) {
  if (sum > static_cast<core::u128>(std::numeric_limits<std::int64_t>::max())) return core::fail("AMOUNT_LIMIT");
  return format_money_cell(json(static_cast<std::int64_t>(sum)), keep_point, suffix);
}

core::Result<std::string> render_line(const json& line, std::size_t n, bool keep_point,
                                      std::map<std::int64_t, VatGroup>& groups) {
  auto tax_bp = parse_nonnegative_integer(value_or_null(line, "tax_bp"));
  if (!tax_bp) return core::pass(tax_bp);
  auto net = parse_nonnegative_integer(value_or_null(line, "net_cents"));
  if (!net) return core::pass(net);
  auto tax = parse_nonnegative_integer(value_or_null(line, "tax_cents"));
  if (!tax) return core::pass(tax);
  VatGroup& group = groups[*tax_bp];
  group.net += static_cast<core::u128>(*net);
  group.tax += static_cast<core::u128>(*tax);

  const json* description = member(line, "description");
  if (!is_text(description)) return core::fail("INVALID_INPUT");
  const std::string_view row_class = text_of(description).size() > kLongRowBytes ? "order-long-row" : "";
  const json* reference = member(line, "reference_snapshot");
  const std::string reference_piece =
      is_text(reference) && !text_of(reference).empty() ? output::render_small_note(text_of(reference)) : "";

  auto quantity = format_quantity_cell(value_or_null(line, "quantity_milli"), keep_point);
  if (!quantity) return core::pass(quantity);
  const std::string unit = output::escaped_json_field(line, "unit");
  std::string row = "<tr data-order-line='" + std::to_string(n) + "' class='" + std::string(row_class) +
                    "'><td><bdi>" + html_escape(text_of(description)) + "</bdi>" + reference_piece +
                    "</td><td class='numeric'>" + *quantity + "<br><bdi>" + unit + "</bdi></td>";
  const std::array<std::pair<std::string_view, std::string_view>, 5> cells = {{{"price_cents", " MAD"},
                                                                                 {"discount_bp", "%"},
                                                                                 {"net_cents", " MAD"},
                                                                                 {"tax_bp", "%"},
                                                                                 {"total_cents", " MAD"}}};
  for (const auto& [key, suffix] : cells) {
    auto cell = money(line, key, keep_point, suffix);
    if (!cell) return core::pass(cell);
    row += "<td class='numeric'>" + *cell + "</td>";
  }
  row += "</tr>";
  return row;
}

}  // namespace

core::Result<std::int64_t> parse_nonnegative_integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return core::fail("INVALID_INPUT");
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return core::fail("INVALID_INPUT");
    return v;
  }
  if (!value.is_string()) return core::fail("INVALID_INPUT");
  std::string_view text = value.get_ref<const std::string&>();
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return core::fail("INVALID_INPUT");
  std::uint64_t v = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const char c : text) {
    if (c < '0' || c > '9') return core::fail("INVALID_INPUT");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (kMax - digit) / 10) return core::fail("INVALID_INPUT");
    v = v * 10 + digit;
  }
  // Only zero may carry a minus sign.
  if (negative && v != 0) return core::fail("INVALID_INPUT");
  return static_cast<std::int64_t>(v);
}

core::Result<std::string> format_money_cell(const json& value, bool keep_point, std::string_view suffix) {
  auto v = parse_nonnegative_integer(value);
  if (!v) return core::pass(v);
  return ltr_text(output::format_hundredths(*v, keep_point, suffix));
}

core::Result<std::string> format_quantity_cell(const json& value, bool keep_point) {
  auto v = parse_nonnegative_integer(value);
  if (!v) return core::pass(v);
  return ltr_text(output::format_quantity_milli(*v, keep_point));
}

core::Result<json> parse_snapshot_object(const json& value) {
  if (!value.is_string()) return core::fail("INVALID_INPUT");
  json parsed = json::parse(value.get_ref<const std::string&>(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return core::fail("INVALID_INPUT");
  return parsed;
}

std::string_view order_form_css() { return kOrderFormCss; }

core::Result<json> render_order_document(const json& detail, std::string_view language) {
  if (language != "fr" && language != "ar") return core::fail("INVALID_INPUT");
  const bool arabic = language == "ar";
  const bool keep = arabic;  // keep_point and keep_iso
  const Texts& t = arabic ? kArabic : kFrench;
  const json& order = value_or_null(detail, "order");

  // Status and number.
  const json* status = member(order, "status");
  if (!is_text(status)) return core::fail("INVALID_INPUT");
  const json* number = member(order, "number");
  std::string number_cell;
  std::string_view status_label;
  bool draft = false;
  if (text_of(status) == "confirmed" || text_of(status) == "closed") {
    if (!is_text(number) || text_of(number).empty()) return core::fail("INVALID_INPUT");
    number_cell = ltr_text(text_of(number));
    status_label = text_of(status) == "confirmed" ? t.confirmed : t.closed;
  } else if (text_of(status) == "draft") {
    if (number != nullptr && !number->is_null()) return core::fail("INVALID_INPUT");
    number_cell = html_escape(t.draft_number);
    status_label = t.draft;
    draft = true;
  } else {
    return core::fail("INVALID_INPUT");
  }

  auto client = parse_snapshot_object(value_or_null(order, "client_snapshot"));
  if (!client) return core::pass(client);
  auto company = parse_snapshot_object(value_or_null(order, "company_snapshot"));
  if (!company) return core::pass(company);

  // A logo that cannot be shown refuses the page: printing without it would pass unnoticed.
  const std::string logo = output::render_company_logo(*company);
  if (const json* l = member(*company, "logo"); is_text(l) && !text_of(l).empty() && logo.empty()) {
    return core::fail("INVALID_ASSET");
  }

  const json* date = member(order, "date");
  if (!is_text(date)) return core::fail("INVALID_INPUT");
  std::string metadata = "<p>" + html_escape(t.date) + ": " + ltr_text(output::format_display_date(text_of(date), keep)) +
                         "</p>";
  if (const json* expected = member(order, "expected_date"); is_text(expected)) {
    metadata += "<p>" + html_escape(t.expected_date) + ": " +
                ltr_text(output::format_display_date(text_of(expected), keep)) + "</p>";
  }

  std::string source;
  if (const json* quote_number = member(value_or_null(detail, "source_quote"), "number"); is_text(quote_number)) {
    source = "<section class='source'>" + html_escape(t.source) + ": " + ltr_text(text_of(quote_number)) + "</section>";
  }

  const json* lines = member(detail, "lines");
  if (lines == nullptr || !lines->is_array() || lines->empty() || lines->size() > kMaxPageLines) {
    return core::fail("INVALID_INPUT");
  }
  std::map<std::int64_t, VatGroup> groups;
  std::string rows;
  std::size_t n = 0;
  for (const json& line : *lines) {
    auto row = render_line(line, ++n, keep, groups);
    if (!row) return core::pass(row);
    rows += *row;
  }

  std::string vat_rows;
  for (const auto& [rate, group] : groups) {
    auto rate_cell = format_money_cell(json(rate), keep, "%");
    if (!rate_cell) return core::pass(rate_cell);
    auto net_cell = money_of(group.net, keep, " MAD");
    if (!net_cell) return core::pass(net_cell);
    auto tax_cell = money_of(group.tax, keep, " MAD");
    if (!tax_cell) return core::pass(tax_cell);
    vat_rows += "<tr><td>" + *rate_cell + "</td><td>" + *net_cell + "</td><td>" + *tax_cell + "</td></tr>";
  }

  const json& totals = value_or_null(detail, "totals");
  std::string amount_rows;
  for (std::size_t i = 0; i < kTotalKeys.size(); ++i) {
    auto cell = money(totals, kTotalKeys[i], keep, " MAD");
    if (!cell) return core::pass(cell);
    amount_rows += output::render_amount_row(html_escape(t.amounts[i]), *cell, kTotalKeys[i] == "total_cents");
  }

  std::string watermark;
  if (draft) {
    watermark = "<div class='order-watermark' aria-label='" + html_escape(t.watermark_label) + "'>" +
                html_escape(t.watermark_text) + "</div>";
  }
  std::string provenance;
  if (const json* p = member(detail, "catalogue_metadata_provenance");
      is_text(p) && text_of(p) == "conversion_time_not_historical") {
    provenance = "<p class='note'>" + html_escape(t.provenance) + "</p>";
  }

  std::vector<std::string> columns;
  columns.reserve(t.columns.size());
  for (std::string_view c : t.columns) columns.push_back(html_escape(c));

  std::string body = watermark;
  body += "<header class='document-head'><div class='brand'>" + logo + output::escaped_json_field(*company, "name") +
          "</div><div class='document-heading'><h1>" + html_escape(t.title) + "</h1><div class='document-number'>" +
          number_cell + "</div><div class='document-status'>" + html_escape(status_label) +
          "</div><div class='metadata'>" + metadata + "</div></div></header>";
  body += "<section class='parties'><section class='identity'><h2>" + html_escape(t.company) + "</h2>" +
          output::render_party_block(*company, true) + "</section><section class='identity'><h2>" +
          html_escape(t.client) + "</h2>" + output::render_party_block(*client, true) + "</section></section>";
  body += source;
  body += "<table class='lines'><thead><tr>" + output::render_header_cells(columns) + "</tr></thead><tbody>" + rows +
          "</tbody></table>";
  body += "<section class='financial-area'><table class='tax-block'><thead><tr><th>" + html_escape(t.tax_columns[0]) +
          "</th><th>" + html_escape(t.tax_columns[1]) + "</th><th>" + html_escape(t.tax_columns[2]) +
          "</th></tr></thead><tbody>" + vat_rows + "</tbody></table><dl class='amounts'>" + amount_rows +
          "</dl></section>";
  body += "<div class='document-closing'><section class='note-section'><h2>" + html_escape(t.conditions) +
          "</h2><p class='note'>" + output::escaped_json_field(order, "conditions") + "</p><h2>" +
          html_escape(t.notes) + "</h2><p class='note'>" + output::escaped_json_field(order, "notes") +
          "</p></section>" + provenance + "<footer>" + output::escaped_json_field(*company, "footer") +
          "</footer></div>";

  const std::string stylesheet = output::document_css_rules() + output::delivery_print_css(output::page_word(arabic)) +
                                 std::string(kOrderFormCss);
  std::string html = output::render_bcbl_page(arabic, t.title, stylesheet, body);
  if (html.size() > output::max_print_page_bytes) return core::fail("PRINT_LIMIT");
  return json{{"html", std::move(html)},
              {"document_type", "order"},
              {"language", language},
              {"page_numbers_supported", true}};
}

core::Result<json> order_render(state::AppState& state, const state::Actor& actor, const json& args) {
  // The session and the rights ("orders.view", then "documents.export" for printing) were
  // checked by the gateway before this runs.
  static constexpr std::array<std::string_view, 2> kFields = {"id", "language"};
  auto f = core::RecordFields::open(args, kFields, 1);
  if (!f) return core::pass(f);
  auto id = f->text(0);
  if (!id) return core::pass(id);
  auto language = f->text_or(1, "fr");
  if (!language) return core::pass(language);
  if (auto s = core::parse_uuid_arg(*id); !s) return core::fail("INVALID_INPUT");
  if (*language != "fr" && *language != "ar") return core::fail("INVALID_INPUT");

  // One read transaction: the order, its lines and its source quotation as of one moment.
  auto tx = core::Transaction::begin(state.db, core::Transaction::Kind::Deferred);
  if (!tx) return core::pass_db(tx);
  auto detail = load_order_with_source(state.db, actor, *id);
  if (!detail) return core::pass(detail);
  auto page = render_order_document(*detail, *language);
  if (!page) return core::pass(page);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return page;
}

}  // namespace quillance::orders
