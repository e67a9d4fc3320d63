// The printable page of a report: the company, the title and the day of consultation, the filters
// applied, the summary and the table of every row, in French or Arabic. Every text that comes from
// the database passes the one HTML escape of the printed pages.
#include <array>
#include <vector>

#include "core/args.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"
#include "output/output.hpp"
#include "reports/reports.hpp"
#include "reports/values.hpp"

namespace quillance::reports {

namespace {

using output::html_escape;

// Builds one HTML string from a finished report result: the company and, when the report is
// limited to one client, that client's name come from the database, everything else from the JSON.
// The visible columns are chosen first, because the sum of their weights decides both the column
// widths and whether the page is turned to landscape. Cells, summary and filters share one value
// formatter, which isolates text in bdi elements so that figures keep their order inside Arabic
// text. Fragments are escaped while they are built and then joined as they are. A failed read of
// the company or client name is returned instead of a page.
constexpr std::string_view kCompanySql = "SELECT value FROM settings WHERE key='company'";
constexpr std::string_view kClientNameSql = "SELECT name FROM clients WHERE id=?1";

// Both word sets are filled by position, so a new or moved member needs the same change in French
// and in Arabic. A swapped pair still compiles and prints under the wrong heading.
struct PageWords {
  std::string_view consulted, filters, period, client, client_missing, status, rate, empty;
};
constexpr PageWords kFrench{"Consulté le", "Filtres appliqués", "Période", "Client", "Client sélectionné", "État", "TVA",
                            "Aucune donnée ne correspond aux critères du rapport."};
constexpr PageWords kArabic{"تاريخ الاطلاع",  "المعايير المطبقة", "الفترة", "العميل",
                            "العميل المحدد", "الحالة",          "الضريبة", "لا توجد بيانات تطابق معايير التقرير."};

// Column weights in tenths, so that widths are computed without floating point.
std::int64_t weight_tenths(std::string_view key) {
  if (key == "client" || key == "description") return 32;
  if (key == "date" || key == "due_date") return 18;
  if (key == "number" || key == "status" || key == "operator" || key == "reference") return 16;
  if (key == "days_overdue") return 10;
  if (key == "unit" || key == "invoice_count" || key == "payment_count") return 6;
  // Amounts and any key not named above land here, so an unknown column still gets a width and
  // counts 1.1 towards the landscape limit.
  return 11;
}

// The widest table a portrait line holds: at this sum of weights a 1.1 amount column keeps 17 mm
// of the 186 mm line, room for "123456,78" and a document number's column room for its whole
// number, at the table's type size. The invoice-like reports (twelve columns, 17.6) are printed
// landscape instead, where the same columns take 273 mm; every other report stays portrait.
constexpr std::int64_t kPortraitWeightTenths = 120;

// weight × 100 / total, rounded half up to thousandths and written with three decimals.
std::string width_text(std::int64_t weight, std::int64_t total) {
  // Doubling both sides lets the half be added in integers. A client column (32) in the invoice
  // table (176) gives 6,400,176 / 352 = 18182, written "18.182". The total must not be zero; the
  // caller only gets here while looping over columns, each of which weighs at least 6.
  const std::int64_t thousandths = (weight * 100'000 * 2 + total) / (2 * total);
  std::string fraction = std::to_string(thousandths % 1000);
  // Restores the leading zeros of the fraction: 9091 thousandths leave "91", which must become
  // "091", or 9.091 would be written 9.91.
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(thousandths / 1000) + "." + fraction;
}

bool is_date_key(std::string_view key) { return key == "date" || key == "due_date"; }

// Takes raw text and escapes it here, so a caller must not pass a fragment that is already HTML:
// its tags would be printed as text.
std::string ltr(std::string_view text) { return "<bdi dir='ltr'>" + html_escape(text) + "</bdi>"; }

// A missing member and one of another type both read as empty text, which callers treat as "not
// given".
std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One value of a row, the summary or the filters as a page fragment.
std::string report_cell_text(bool arabic, const json& object, std::string_view key) {
  std::string text = report_value_text(object, key);
  // The order of these tests matters: the first match decides the unit and the direction, and only
  // what matches none of them reaches the plain isolated text at the end.
  if (is_cents_key(key)) return ltr(output::localize_decimal(text, arabic) + " MAD");
  if (key == "tax_bp") return ltr(output::localize_decimal(text, arabic) + "%");
  if (key == "quantity_milli") return ltr(output::localize_decimal(text, arabic));
  if (is_date_key(key)) return ltr(output::format_display_date(text, arabic));
  if (key.ends_with("_count") || key == "days_overdue" || key == "number" || key == "reference") return ltr(text);
  // Only these three columns hold codes to translate. Passing other texts through the label lookup
  // could replace a client name or description that happens to equal a known key.
  if (key == "status" || key == "method" || key == "category") text = report_column_label(text, arabic);
  return "<bdi>" + html_escape(text) + "</bdi>";
}

std::string period_label(const std::string& start, const std::string& end, bool arabic) {
  // An open side of the period prints as a dash, so a report without dates still shows a period
  // line.
  auto side = [&](const std::string& d) { return d.empty() ? std::string("—") : output::format_display_date(d, arabic); };
  return ltr(side(start) + " \u2013 " + side(end));
}

// The company as its documents print it: the commercial settings may take the logo away or give
// another footer; without readable commercial settings the company is printed as stored.
core::Result<json> load_company(core::Connection& db) {
  auto rows = core::query_json(db, kCompanySql, {});
  if (!rows) return core::pass(rows);
  json company = json::object();
  if (!rows->empty() && (*rows)[0]["value"].is_string()) {
    company = json::parse((*rows)[0]["value"].get<std::string>(), nullptr, false);
    // Parsing is told not to throw, so damaged JSON comes back discarded and is reported as a
    // storage error. A missing setting is no error: the company then stays an empty object.
    if (company.is_discarded()) return std::unexpected(core::storage_error());
  }
  // Valid JSON that is not an object is handed back untouched; the caller tests for an object
  // before it prints anything from it.
  if (!company.is_object()) return company;
  if (auto commercial = masterdata::load_commercial_settings(db); commercial && commercial->is_object()) {
    // Only an explicit false removes the logo. A missing member or one of another type keeps the
    // stored logo.
    if (auto logo = commercial->find("logo"); logo != commercial->end() && logo->is_boolean() && !logo->get<bool>()) {
      company["logo"] = "";
    }
    // An empty footer here does not clear the stored one; it counts as no replacement.
    if (auto footer = commercial->find("footer");
        footer != commercial->end() && footer->is_string() && !footer->get_ref<const std::string&>().empty()) {
      company["footer"] = *footer;
    }
  }
  return company;
}

core::Result<std::string> filter_lines(core::Connection& db, const json& filters, bool arabic, const PageWords& w) {
  std::string out = "<p>" + html_escape(w.period) + ": " +
                    period_label(text_member(filters, "date_start"), text_member(filters, "date_end"), arabic) + "</p>";
  if (const std::string client = text_member(filters, "client_id"); !client.empty()) {
    auto rows = core::query_json(db, kClientNameSql, {client});
    if (!rows) return core::pass(rows);
    // A client that no longer exists, or has no text as its name, prints a general wording instead
    // of failing the page.
    const std::string name = !rows->empty() && (*rows)[0]["name"].is_string() ? (*rows)[0]["name"].get<std::string>()
                                                                              : std::string(w.client_missing);
    out += "<p>" + html_escape(w.client) + ": <bdi>" + html_escape(name) + "</bdi></p>";
  }
  if (const std::string status = text_member(filters, "status"); !status.empty() && status != "all") {
    out += "<p>" + html_escape(w.status) + ": " + html_escape(report_column_label(status, arabic)) + "</p>";
  }
  // Zero is a real rate and gets its line; -1 stands for no rate filter and prints nothing.
  if (auto tax = core::integer_member(filters, "tax_bp"); tax && *tax >= 0) {
    out += "<p>" + html_escape(w.rate) + ": " + report_cell_text(arabic, filters, "tax_bp") + "</p>";
  }
  return out;
}

}  // namespace

core::Result<std::string> render_report_html(core::Connection& db, const json& report, const json& args) {
  const bool arabic = args.is_object() && args.contains("language") && args["language"].is_string() &&
                      args["language"].get_ref<const std::string&>() == "ar";
  const PageWords& w = arabic ? kArabic : kFrench;
  if (!report.is_object()) return core::fail("INVALID_INPUT");
  auto company = load_company(db);
  if (!company) return core::pass(company);

  const std::string kind = text_member(report, "report");
  const std::string title = report_column_label(kind, arabic);
  const json empty_object = json::object();
  // Both branches are named objects, so the reference binds without a copy, and empty_object has
  // to live as long as filters and summary do. A section of the wrong type is treated as empty
  // rather than refused.
  const json& filters = report.contains("filters") && report["filters"].is_object() ? report["filters"] : empty_object;
  const json& summary = report.contains("summary") && report["summary"].is_object() ? report["summary"] : empty_object;
  const json rows = report.contains("rows") && report["rows"].is_array() ? report["rows"] : json::array();

  std::vector<std::string> visible;
  if (auto columns = report.find("columns"); columns != report.end() && columns->is_array()) {
    for (const json& c : *columns) {
      if (!c.is_string()) continue;
      const auto& key = c.get_ref<const std::string&>();
      // Identifiers stay in the report but not on the page. Widths, headers and cells all loop
      // over this one list, which keeps them aligned.
      if (key != "id" && key != "client_id" && key != "item_id") visible.push_back(key);
    }
  }
  std::int64_t weights = 0;
  // The sum must be complete before the first width is computed, since each width is a share of
  // it.
  for (const auto& key : visible) weights += weight_tenths(key);
  std::string widths, headers;
  for (const auto& key : visible) {
    widths += "<col style='width:" + width_text(weight_tenths(key), weights) + "%'>";
    headers += "<th scope='col' class='" + std::string(is_numeric_key(key) ? "numeric" : "") + "'>" +
               html_escape(report_column_label(key, arabic)) + "</th>";
  }

  auto filter_html = filter_lines(db, filters, arabic, w);
  if (!filter_html) return core::pass(filter_html);

  std::string summary_html;
  // Without rows the zero sums are left out, and the sentence for an empty report stands under the
  // table instead.
  if (!rows.empty()) {
    for (const auto& [key, value] : summary.items()) {
      // Turnover gives these three sums their own labels through a prefixed key; the value is
      // still read under the plain key.
      const bool commercial = kind == "turnover" && (key == "net_cents" || key == "tax_cents" || key == "total_cents");
      const bool emphasis = key == "total_cents" || key == "balance_cents" || key == "amount_cents";
      summary_html += "<div class='amount-row" + std::string(emphasis ? " emphasis" : "") + "'><dt>" +
                      html_escape(report_column_label(commercial ? "commercial_" + key : key, arabic)) + "</dt><dd>" +
                      report_cell_text(arabic, summary, key) + "</dd></div>";
    }
  }

  std::string body_rows;
  for (const json& row : rows) {
    body_rows += "<tr>";
    for (const auto& key : visible) {
      const std::string cls = is_numeric_key(key) ? "numeric" : is_date_key(key) ? "date-cell" : "";
      // Table amounts leave out the currency that the summary prints, which keeps the narrow
      // amount columns within their width.
      const std::string value = is_cents_key(key)
                                    ? ltr(output::localize_decimal(report_value_text(row, key), arabic))
                                    : report_cell_text(arabic, row, key);
      body_rows += "<td class='" + cls + "'>" + value + "</td>";
    }
    body_rows += "</tr>";
  }
  const std::string empty_html = rows.empty() ? "<p class='empty-report'>" + html_escape(w.empty) + "</p>" : "";
  const std::string consulted = ltr(output::format_display_date(text_member(filters, "as_of"), arabic));
  const std::string footer = company->is_object() ? html_escape(text_member(*company, "footer")) : std::string();
  const std::string brand = company->is_object()
                                ? output::render_company_logo(*company) + output::render_party_block(*company, true)
                                : std::string();

  // The brand, filters, summary, headers and rows are HTML already, so escaping them again here
  // would show their tags; only the plain title and words are escaped at this point.
  const std::string section =
      "<section class='page'><header class='document-head'><div class='brand'>" + brand +
      "</div><div class='document-heading'><h1>" + html_escape(title) + "</h1><p class='metadata'>" +
      html_escape(w.consulted) + ": " + consulted + "</p></div></header><section class='report-filters'><h2>" +
      html_escape(w.filters) + "</h2>" + *filter_html + "</section><dl class='report-summary'>" + summary_html +
      "</dl><table class='report-table'><colgroup>" + widths + "</colgroup><thead><tr>" + headers +
      "</tr></thead><tbody>" + body_rows + "</tbody></table>" + empty_html + "<footer><p class='note'><bdi>" + footer +
      "</bdi></p></footer></section>";
  std::string page = output::render_html_page(arabic, title, true, section);
  // A sum of exactly 120 stays portrait. The invoice table, at 176, is turned.
  if (weights > kPortraitWeightTenths) page = output::landscape_page(std::move(page));
  return page;
}

}  // namespace quillance::reports
