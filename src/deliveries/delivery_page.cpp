// The printable delivery note and the operations that serve it ("deliveries.render" for the
// preview, "deliveries.print" before printing or saving as PDF). Both only read.
#include "deliveries/delivery_page.hpp"

#include <array>
#include <string>
#include <utility>

#include "deliveries/handlers.hpp"
#include "deliveries/records.hpp"
#include "deliveries/store.hpp"
#include "output/output.hpp"

namespace quillance::deliveries {

namespace {

using output::html_escape;
using output::ltr_text;

// The fixed texts of the page in one language.
struct PageTexts {
  // Goes to both the document head and the page reply, so the sheet and its reply carry the same
  // title.
  std::string_view title;
  // One label for each stored status; status_label picks among them, and a new status needs a text
  // here and a branch there.
  std::string_view confirmed, cancelled, reversed, draft;
  std::string_view date;
  std::string_view company, client;
  // In the order in which render_row writes its cells: description, unit, quantity.
  std::array<std::string_view, 3> columns;
  std::array<std::string_view, 5> recipient;  // name, date of receipt, capacity, reference, notes
  std::string_view watermark;
};

// The values are matched to the fields of PageTexts by position alone. Nearly all are plain texts,
// so two swapped entries would still compile and print under the wrong heading.
constexpr PageTexts kFrench{
    "BON DE LIVRAISON",
    "Confirmé",
    "ANNULÉ",
    "CONTREPASSÉ \u2014 historique conservé",
    "BROUILLON \u2014 sans numéro définitif",
    "Date",
    "Entreprise",
    "Client",
    {"Description", "Unité", "Quantité livrée"},
    {"Destinataire", "Date de réception", "Qualité", "Référence", "Notes"},
    "BROUILLON",
};

// Same field order as kFrench; a field added to PageTexts needs its text in both tables, since one
// left out becomes an empty text without an error.
constexpr PageTexts kArabic{
    "سند التسليم",
    "مؤكد",
    "ملغى",
    "معكوس \u2014 السجل محفوظ",
    "مسودة \u2014 دون رقم نهائي",
    "التاريخ",
    "الشركة",
    "العميل",
    {"الوصف", "الوحدة", "الكمية المسلمة"},
    {"المستلم", "تاريخ الاستلام", "الصفة", "المرجع", "ملاحظات"},
    "مسودة",
};

// A note never confirmed has no number yet.
constexpr std::string_view kNoNumber = "\u2014";
// The product's name closes every note, in both languages.
constexpr std::string_view kFooter = "Tavmir Quillance Vexa";

// Index i here belongs to label i of PageTexts::recipient, and the order is also the print order.
// Moving a key without its label in both languages would print a value under the wrong name.
constexpr std::array<std::string_view, 5> kRecipientKeys = {"recipient_name", "received_date", "recipient_capacity",
                                                            "recipient_reference", "notes"};
// Both parties print their name, address and legal identifiers, one line each, without labels.
constexpr std::array<std::string_view, 7> kPartyKeys = {"name", "address", "city", "country", "ice", "if_number", "rc"};

// Descriptions longer than this may be split by a page break; every other row stays whole.
constexpr std::size_t kLongRowBytes = 900;

// The three column widths add up to 100%. The watermark is fixed in place so that it lies outside
// the flow and pushes no content down. The pre-wrap rule on paragraphs keeps the line breaks typed
// into the notes.
constexpr std::string_view kDeliveryNoteCss =
    "p{margin:1.5mm 0;white-space:pre-wrap;overflow-wrap:anywhere}\n"
    ".source{border-inline-start:2pt solid #176b58;padding:2mm 3mm;margin-bottom:4mm;font-size:9pt}\n"
    ".delivery-lines{margin:3mm 0}\n"
    ".delivery-description{width:64%}\n"
    ".delivery-unit{width:16%}\n"
    ".delivery-quantity{width:20%}\n"
    ".delivery-long-row{break-inside:auto}\n"
    ".delivery-footer{margin-top:3mm;padding-top:2mm;border-top:.5pt solid #ced7d7;font-size:8pt;color:#52616a}\n"
    ".draft-watermark{position:fixed;inset-block-start:40%;inset-inline-start:10%;font-size:60pt;opacity:.08;"
    "transform:rotate(-25deg);pointer-events:none}\n";

// Lets lookups be chained without checks: a missing key, or a parent that is no object, gives the
// shared null, and the caller's type check then refuses it. The result is a reference into
// `object` or to the static null, so `object` must outlive it.
const json& member_or_null(const json& object, std::string_view key) {
  static const json null_value = nullptr;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// The returned view points into the constant tables and stays valid after the call. An unknown
// status refuses the page instead of printing a blank label.
core::Result<std::string_view> status_label(const PageTexts& t, const json& status) {
  if (!status.is_string()) return core::fail("INVALID_INPUT");
  const std::string& s = status.get_ref<const std::string&>();
  if (s == "draft") return t.draft;
  if (s == "confirmed") return t.confirmed;
  if (s == "cancelled") return t.cancelled;
  if (s == "reversed") return t.reversed;
  return core::fail("INVALID_INPUT");
}

// Builds one table row. A missing quantity arrives as null and fails the integer check like a text
// or a fraction would; zero and negatives are refused as well. The quantity is in thousandths:
// 2500 prints as "2,5" in French and as "2.5" when the point is kept.
core::Result<std::string> render_row(const json& line, bool keep_point) {
  auto quantity = core::strict_integer(member_or_null(line, "quantity_milli"));
  if (!quantity || *quantity < 1) return core::fail("INVALID_INPUT");
  const std::string* description = text_member(line, "description");
  // The length is counted in bytes before escaping. 900 bytes stay whole and 901 may break; as an
  // accented letter takes two bytes in UTF-8, 450 of them already reach 900.
  const std::string_view row_class =
      description != nullptr && description->size() > kLongRowBytes ? "delivery-long-row" : "";
  return "<tr class='" + std::string(row_class) + "'><td class='description'><bdi>" +
         output::escaped_json_field(line, "description") + "</bdi></td><td class='unit'><bdi>" +
         output::escaped_json_field(line, "unit") + "</bdi></td><td class='numeric'>" +
         output::quantity_html(*quantity, keep_point) + "</td></tr>";
}

// Writes one paragraph per filled field. A field that is missing, null or empty leaves no label
// behind, so a note without recipient data gives an empty string.
std::string render_recipient(const PageTexts& t, const json& note, bool keep_iso) {
  std::string out;
  for (std::size_t i = 0; i < kRecipientKeys.size(); ++i) {
    const std::string* text = text_member(note, kRecipientKeys[i]);
    if (text == nullptr || text->empty()) continue;
    // The date of receipt is the one field that is reformatted; the others print as typed.
    // Escaping comes afterwards, on the final text.
    const std::string value =
        kRecipientKeys[i] == "received_date" ? output::format_display_date(*text, keep_iso) : *text;
    out += "<p><strong>" + html_escape(t.recipient[i]) + ":</strong> <bdi>" + html_escape(value) + "</bdi></p>";
  }
  return out;
}

}  // namespace

std::string_view delivery_note_css() { return kDeliveryNoteCss; }

// Checks and reads the whole detail first and assembles the body last, so a refusal never leaves
// half a page. The order of the checks decides which code is answered when several parts are
// wrong.
core::Result<json> render_delivery_note(const json& detail, std::string_view language) {
  if (language != "fr" && language != "ar") return core::fail("INVALID_INPUT");
  const bool arabic = language == "ar";
  // Arabic pages keep the stored form, 2027-02-01 and 2.5, where French pages print 01/02/2027 and
  // 2,5.
  const bool keep = arabic;  // keep_point and keep_iso
  const PageTexts& t = arabic ? kArabic : kFrench;
  const json& note = member_or_null(detail, "delivery");

  // A snapshot that parses to something other than an object prints a party without texts.
  constexpr auto kAnyJson = output::SnapshotShape::AnyJson;
  // The parties come from the note's own snapshots, not from the current client or company
  // records, so later edits to those don't reach the page.
  auto company = output::read_company_snapshot(member_or_null(note, "company_snapshot"), kAnyJson);
  if (!company) return core::pass(company);
  auto client = output::read_client_snapshot(member_or_null(note, "client_snapshot"), kAnyJson);
  if (!client) return core::pass(client);
  // A snapshot without a logo passes and prints none. A logo that is present but incomplete
  // refuses the whole page with INVALID_ASSET.
  auto logo = output::required_company_logo(*company);
  if (!logo) return core::pass(logo);

  auto status = status_label(t, member_or_null(note, "status"));
  if (!status) return core::pass(status);
  // The pointer can be followed without a check because status_label has already refused a status
  // that is not a text. This line must stay after that call.
  const bool draft = *text_member(note, "status") == "draft";

  const json& lines = member_or_null(detail, "lines");
  // An empty array is accepted and prints the column heads alone.
  if (!lines.is_array()) return core::fail("INVALID_INPUT");
  std::string rows;
  for (const json& line : lines) {
    auto row = render_row(line, keep);
    // One bad line refuses the page; skipping it would print a note that shows less than was
    // delivered.
    if (!row) return core::pass(row);
    rows += *row;
  }

  const std::string recipient = render_recipient(t, note, keep);

  const std::string* number = text_member(note, "number");
  // A null number, as on a draft, prints the dash. A missing date just below is refused instead.
  const std::string number_cell = ltr_text(number != nullptr ? std::string_view(*number) : kNoNumber);
  const std::string* date = text_member(note, "date");
  if (date == nullptr) return core::fail("INVALID_INPUT");
  const std::string metadata = output::render_labelled_line(t.date, output::date_html(*date, keep));

  const std::string company_lines = output::render_address_lines(company->identity, kPartyKeys);
  const std::string client_lines = output::render_address_lines(client->identity, kPartyKeys);

  // A missing source object and a source without a number end in the same null pointer, and so in
  // the same refusal.
  const std::string* source_number = text_member(member_or_null(detail, "source"), "number");
  if (source_number == nullptr) return core::fail("INVALID_INPUT");

  const std::string company_name = html_escape(company->identity.name.value_or(""));
  const std::string column_heads = output::render_column_head(t.columns[0], true, false) +
                                   output::render_column_head(t.columns[1], true, false) +
                                   output::render_column_head(t.columns[2], true, true);
  std::string body;
  // Comes first in the body, before the head, and is hidden from screen readers because the status
  // already says that the note is a draft.
  if (draft) body += "<div class='draft-watermark' aria-hidden='true'>" + html_escape(t.watermark) + "</div>";
  body += output::render_document_head({.logo_html = *logo,
                                        .company_name_html = company_name,
                                        .title = t.title,
                                        .number_html = number_cell,
                                        .status = *status,
                                        .metadata_html = metadata});
  body += output::render_parties("section", "", {t.company, company_lines}, {t.client, client_lines});
  body += output::render_source_section(output::labelled("BC", ltr_text(*source_number)));
  body += output::render_table("delivery-lines",
                               "<colgroup><col class='delivery-description'><col class='delivery-unit'>"
                               "<col class='delivery-quantity'></colgroup>",
                               column_heads, rows);
  body += "<div class='document-closing'><section class='note-section'>" + recipient +
          "</section><footer class='delivery-footer'>" + std::string(kFooter) + "</footer></div>";

  // The note's rules follow the shared sheet so that they win where both style the same element
  // with equal specificity.
  const std::string stylesheet =
      output::delivery_print_css(output::page_word(arabic)) + std::string(kDeliveryNoteCss);
  return output::bcbl_page_reply("delivery", language, t.title, stylesheet, body);
}

core::Result<json> handle_note_page(state::AppState& state, const state::Actor& actor, const json& args) {
  // The session and the rights ("deliveries.view", then "documents.export" for printing) were
  // checked by the gateway before this runs. The detail is the one this user would see; the page
  // reads only what every user may see of it.
  return output::serve_document_page(state.db, args, [&](const output::PageRequest& request) -> core::Result<json> {
    auto record = load_delivery(state.db, request.id);
    if (!record) return core::pass(record);
    // The record is moved into the detail and must not be used after this call.
    auto detail = delivery_detail(state, actor, std::move(*record));
    if (!detail) return core::pass(detail);
    return render_delivery_note(*detail, request.language);
  });
}

}  // namespace quillance::deliveries
