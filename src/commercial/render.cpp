// The printable page of a quotation, an invoice or a credit note, built from the document's
// detail and its stored snapshots only: a page printed today shows the client and the company
// as they were on the document, never as they are now. Every text that comes from the data is
// escaped; numbers, dates and identifiers stand in left-to-right isolates.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "output/output.hpp"
#include "state/sessions.hpp"

namespace quillance::commercial {

namespace {

using output::html_escape;
using output::ltr_text;

// Both tables below fill this structure by position, and nearly all members have the same type, so
// two exchanged entries still compile and print under the wrong heading. A new member needs its
// text at the same place in both languages. The views point to string literals and stay valid for
// the whole run.
struct Labels {
  std::string_view quotation, invoice, credit, date, due_quotation, due_other, document_status, payment_status,
      due_status, source_invoice, reason, source_quote, source_order, deliveries, issuer, client;
  // Headings of the line table. The cells under them come from render_priced_line_cells, so the
  // two orders have to agree.
  std::string_view columns[7];
  std::string_view vat_heading, vat_rate, vat_base, vat_tax, totals_heading;
  // Matched by index with the amounts read through output::total_keys, not by name.
  std::string_view totals[5];
  std::string_view settlement_heading, credited, net_after_credits, paid, balance, notes, conditions;
};

// "Échéance" stands twice: first as the label of the due date, then as the label of the due
// status.
constexpr Labels kFrench = {
    "DEVIS", "FACTURE", "AVOIR", "Date", "Validité", "Échéance", "Document", "Règlement", "Échéance",
    "Facture d’origine", "Motif", "Devis d’origine", "BC source", "BL facturés", "Émetteur", "Client",
    {"Description", "Qté / Unité", "Prix HT", "Remise", "Net HT", "TVA", "TTC"},
    "Ventilation TVA", "Taux", "Base HT", "TVA", "Totaux",
    {"Total brut HT", "Remise", "Total net HT", "Total TVA", "Total TTC"},
    "Situation de la facture", "Avoirs validés", "Net après avoirs", "Montant payé", "Reste à payer", "Notes",
    "Conditions"};

// Here the due date of a quotation and that of the other kinds have the same wording, so the
// choice by kind shows only in French.
constexpr Labels kArabic = {
    "عرض سعر", "فاتورة", "إشعار دائن", "التاريخ", "تاريخ الاستحقاق", "تاريخ الاستحقاق", "المستند", "السداد",
    "الاستحقاق", "الفاتورة الأصلية", "السبب", "عرض السعر الأصلي", "طلب العميل المصدر", "سندات التسليم المفوترة",
    "المصدر", "العميل",
    {"الوصف", "الكمية / الوحدة", "السعر دون الضريبة", "الخصم", "الصافي دون الضريبة", "الضريبة", "مع الضريبة"},
    "تفصيل الضريبة", "النسبة", "الأساس دون الضريبة", "الضريبة", "المجاميع",
    {"الإجمالي دون الضريبة", "الخصم", "الصافي دون الضريبة", "مجموع الضريبة", "المجموع مع الضريبة"},
    "وضعية الفاتورة", "الإشعارات الدائنة المعتمدة", "الصافي بعد الإشعارات", "المبلغ المدفوع", "الرصيد المتبقي",
    "ملاحظات", "الشروط"};

// One list serves three domains: document status, payment status and due status. A value that
// occurs in two of them gets the same wording in both.
struct StatusLabel {
  std::string_view value, french, arabic;
};
// The search takes the first match. "due_soon" and "upcoming" share a wording, so the page does
// not tell them apart.
constexpr StatusLabel kStatuses[] = {
    {"draft", "Brouillon", "مسودة"},
    {"sent", "Envoyé", "مرسل"},
    {"accepted", "Accepté", "مقبول"},
    {"refused", "Refusé", "مرفوض"},
    {"expired", "Expiré", "منتهي"},
    {"validated", "Validée", "معتمدة"},
    {"unpaid", "Non payée", "غير مدفوعة"},
    {"partial", "Partiellement payée", "مدفوعة جزئيا"},
    {"paid", "Payée", "مدفوعة"},
    {"credited", "Créditée", "ملغاة بإشعار دائن"},
    {"settled", "Soldée", "مغلقة"},
    {"overdue", "En retard", "متأخرة"},
    {"due_soon", "À échoir", "قادمة"},
    {"upcoming", "À échoir", "قادمة"},
    {"not_applicable", "Non applicable", "غير منطبق"},
};

// Gives JSON null for a missing key and also when the value is not an object, so lookups can be
// nested, as in field(field(detail, "source_quote"), "number"), without a test at each level. The
// result refers into the object passed in, which must outlive it.
const json& field(const json& object, std::string_view key) {
  // Static, because a reference to it is returned and has to stay valid after the call.
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// A value of another type reads as an empty text: a number stored under "notes" prints nothing
// rather than failing the page.
std::string text(const json& object, std::string_view key) {
  const json& v = field(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A JSON integer within int64; anything else reads as 0.
std::int64_t integer(const json& object, std::string_view key) {
  return core::integer_member(object, key).value_or(0);
}

// Returns plain text; the callers escape it before it enters the page.
std::string status_label(const json& value, bool arabic) {
  if (value.is_string()) {
    for (const auto& s : kStatuses) {
      if (s.value == value.get_ref<const std::string&>()) return std::string(arabic ? s.arabic : s.french);
    }
  }
  // Reached for null, for a value that is not a text and for a status the table lacks.
  return "—";
}

}  // namespace

// Builds the page as separate HTML fragments and joins them at the end, so a refusal on the way
// leaves no partial page. Any language other than "ar" gives the French page. It reads no database
// and does no arithmetic on amounts: they are printed as the detail holds them.
core::Result<json> render_commercial_document(const json& detail, std::string_view language) {
  const bool arabic = language == "ar";
  // In Arabic an amount prints as 1320.00 MAD and a date as 2025-03-14; in French they become
  // 1320,00 MAD and 14/03/2025.
  const bool keep = arabic;  // keep_point and keep_iso
  const Labels& l = arabic ? kArabic : kFrench;
  const json& document = field(detail, "document");
  // A snapshot that parses to something other than an object prints a party without texts.
  constexpr auto kAnyJson = output::SnapshotShape::AnyJson;
  // Both snapshots are read before the kind is looked at, so a snapshot that does not parse is
  // reported ahead of an unknown kind.
  auto client = output::read_client_snapshot(field(document, "client_snapshot"), kAnyJson);
  if (!client) return core::pass(client);
  auto company = output::read_company_snapshot(field(document, "company_snapshot"), kAnyJson);
  if (!company) return core::pass(company);

  // A missing kind reads as an empty text and ends in the same refusal as an unknown one.
  const std::string kind = text(document, "kind");
  std::string_view title;
  if (kind == "quotation") title = l.quotation;
  else if (kind == "invoice") title = l.invoice;
  else if (kind == "credit") title = l.credit;
  else return core::fail("INVALID_DOCUMENT_TYPE");

  // A missing list arrives here as null and is refused, while an empty list passes and prints a
  // table without rows.
  const json& lines = field(detail, "lines");
  if (!lines.is_array()) return core::fail("INVALID_INPUT");
  std::string line_rows;
  std::size_t position = 0;
  for (const json& line : lines) {
    const std::string description = text(line, "description"), unit = text(line, "unit");
    // Net and total come from the stored line and are not worked out again from quantity, price
    // and discount. A quantity_milli of 1500 prints as 1,5.
    const output::PricedLine cells{.description = description,
                                   .note_html = {},
                                   .quantity_milli = integer(line, "quantity_milli"),
                                   .unit = unit,
                                   .price_cents = integer(line, "price_cents"),
                                   .discount_bp = integer(line, "discount_bp"),
                                   .net_cents = integer(line, "net_cents"),
                                   .tax_bp = integer(line, "tax_bp"),
                                   .total_cents = integer(line, "total_cents")};
    // Rows are numbered from 1 in list order, whatever position a line may carry itself.
    line_rows += "<tr data-line='" + std::to_string(++position) + "'>" + output::render_priced_line_cells(cells, keep) +
                 "</tr>";
  }
  const json& groups = field(detail, "tax_groups");
  if (!groups.is_array()) return core::fail("INVALID_INPUT");
  std::string vat_rows;
  for (const json& g : groups) {
    // The groups are those of the detail; the lines above are not summed to check them.
    vat_rows += output::render_vat_row(integer(g, "tax_bp"), integer(g, "net_cents"), integer(g, "tax_cents"), keep,
                                       /*numeric_cells=*/true);
  }

  const json& financial = field(detail, "financial");
  // An invoice whose detail has no financial object is treated like the other kinds: its document
  // status goes into the metadata, and it gets no settlement.
  const bool status_section = kind == "invoice" && financial.is_object();
  std::string metadata = output::render_labelled_line(l.date, output::date_html(text(document, "date"), keep));
  // A null or absent due date reads as empty and leaves the whole line out, label included.
  if (const std::string due = text(document, "due_date"); !due.empty()) {
    metadata += output::render_labelled_line(kind == "quotation" ? l.due_quotation : l.due_other,
                                             output::date_html(due, keep));
  }
  // The document status is shown once, either here or in the status section further down.
  if (!status_section) {
    metadata +=
        output::render_labelled_line(l.document_status, html_escape(status_label(field(document, "status"), arabic)));
  }

  std::string sources;
  if (kind == "credit") {
    // A credit note gets this section even without a source invoice; the number is then empty. As
    // the first branch, it also means that a source quote is never shown on a credit note.
    sources += output::render_source_section(
        "<strong>" + output::labelled(l.source_invoice, ltr_text(text(field(detail, "source_invoice"), "number"))) +
        "</strong><p class='note'>" +
        output::labelled(l.reason, "<bdi>" + html_escape(text(document, "reason")) + "</bdi>") + "</p>");
  } else if (const json& quote = field(field(detail, "source_quote"), "number");
             quote.is_string() && !quote.get_ref<const std::string&>().empty()) {
    sources +=
        output::render_source_section(output::labelled(l.source_quote, ltr_text(quote.get_ref<const std::string&>())));
  }
  // Not tied to a kind: the section appears whenever the detail holds this object. Null or absent
  // skips it, but an object whose deliveries are missing or not a list refuses the page.
  if (const json& delivery = field(detail, "delivery_invoice"); delivery.is_object()) {
    const json& deliveries = field(delivery, "deliveries");
    if (!deliveries.is_array()) return core::fail("INVALID_SOURCE");
    std::string numbers;
    for (const json& d : deliveries) {
      if (!numbers.empty()) numbers += " · ";
      numbers += ltr_text(text(d, "number"));
    }
    const std::string order = ltr_text(text(field(delivery, "order"), "number"));
    sources += output::render_source_section(output::labelled(l.source_order, order) + "<br>" +
                                             output::labelled(l.deliveries, numbers));
  }

  std::string status_html;
  std::string settlement;
  if (status_section) {
    const json& status = field(document, "status");
    const bool draft = status.is_string() && status == "draft";
    // A draft shows a dash even if the financial object says "partial". The due status beside it
    // is still taken from that object.
    const std::string payment = draft ? std::string("—") : status_label(field(financial, "payment_status"), arabic);
    status_html = "<section class='status-domains'><span>" +
                  output::labelled(l.document_status, html_escape(status_label(status, arabic))) + "</span><span>" +
                  output::labelled(l.payment_status, html_escape(payment)) + "</span><span>" +
                  output::labelled(l.due_status, html_escape(status_label(field(financial, "due_status"), arabic))) +
                  "</span></section>";
    // Only a validated invoice has a settlement; with any other status the fragment stays empty.
    if (status.is_string() && status == "validated") {
      const auto amount = [&](std::string_view key) { return output::money_html(integer(financial, key), keep); };
      std::string rows;
      // Without credits the net after credits would add nothing, so both rows go together. With
      // 24000 cents credited, the page shows both, then paid and balance.
      if (integer(financial, "credited_cents") != 0) {
        rows += output::render_amount_row(html_escape(l.credited), amount("credited_cents"), false);
        rows += output::render_amount_row(html_escape(l.net_after_credits), amount("net_after_credits_cents"), false);
      }
      rows += output::render_amount_row(html_escape(l.paid), amount("paid_cents"), false);
      rows += output::render_amount_row(html_escape(l.balance), amount("balance_cents"), true);
      settlement = "<section class='settlement'><h2>" + html_escape(l.settlement_heading) + "</h2><dl>" + rows +
                   "</dl></section>";
    }
  }

  const json& totals = field(detail, "totals");
  std::array<std::int64_t, 5> total_cents{};
  // A missing total prints as zero, since integer() falls back to 0.
  for (std::size_t i = 0; i < total_cents.size(); ++i) total_cents[i] = integer(totals, output::total_keys[i]);
  std::string notes;
  // The first element names std::pair so that the type of the list can be deduced; the second is
  // converted to it.
  for (auto [key, label] : {std::pair{"notes", l.notes}, {"conditions", l.conditions}}) {
    const std::string escaped = html_escape(text(document, key));
    // Only an empty text drops the section; one made of spaces still prints it.
    if (!escaped.empty()) {
      notes += "<section class='note-section'><h2>" + html_escape(label) + "</h2><p class='note'><bdi>" + escaped +
               "</bdi></p></section>";
    }
  }
  // The paragraph is written even when the company has no footer text, because the RIB may follow
  // in it.
  std::string footer = "<p class='note'><bdi>" + html_escape(company->footer.value_or("")) + "</bdi>";
  if (company->rib && !company->rib->empty())
    footer += " <span class='legal-item'>· RIB " + ltr_text(*company->rib) + "</span>";
  footer += "</p>";

  // A logo that is not a complete image is left out and the document still prints, unlike the
  // order form and the delivery note, which refuse the page (`required_company_logo`).
  const std::string logo = output::render_company_logo(*company);
  const std::string company_name = output::render_company_name(company->identity);
  const std::string number = ltr_text(text(document, "number"));
  // The head is given no status of its own, as the metadata or the status section already carries
  // it.
  std::string body = output::render_document_head({.logo_html = logo,
                                                   .company_name_html = company_name,
                                                   .title = title,
                                                   .number_html = number,
                                                   .status = std::nullopt,
                                                   .metadata_html = metadata});
  body += output::render_parties("div", "identity",
                                 {l.issuer, output::render_party_block(company->identity, false)},
                                 {l.client, output::render_party_block(client->identity, true)});
  // Both fragments are empty when they do not apply, so joining them needs no condition.
  body += sources + status_html;
  body += output::render_table("lines", "", output::render_column_heads(l.columns, true), line_rows);
  const std::array<std::string_view, 3> vat_columns{l.vat_rate, l.vat_base, l.vat_tax};
  // The settlement sits inside the tax block, under the VAT table, with the totals in the block
  // that follows.
  body += "<section class='financial-area'><div class='tax-block'><h2>" + html_escape(l.vat_heading) + "</h2>" +
          output::render_table("", "", output::render_column_heads(vat_columns, false), vat_rows) + settlement +
          "</div><div class='amounts'><h2>" + html_escape(l.totals_heading) + "</h2><dl>" +
          output::render_total_rows(l.totals, total_cents, keep) + "</dl></div></section>";
  body += notes + "<footer>" + footer + "</footer>";
  const std::string page_title = std::string(title) + " " + text(document, "number");
  return json{{"html", output::render_html_page(arabic, page_title, false, body)}};
}

namespace {

// "documents.render" and "commercial.print": the view permission of the stored kind, then for
// printing the export permission, then the page.
core::Result<json> render_for(state::AppState& state, const state::Actor& actor, const json& args, bool print) {
  // The stored kind is read first, because it decides which view permission applies. The
  // permissions are then checked before document_detail loads the content, so a refused user never
  // causes that load.
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  auto kind = core::query_json(state.db, "SELECT kind FROM commercial_documents WHERE id=?1", {*id});
  if (!kind) return core::pass(kind);
  // An id that matches no document ends here as a storage error, before any permission check,
  // since there is no kind to choose one by.
  if (kind->empty()) return std::unexpected(core::storage_error());
  const std::string stored = text((*kind)[0], "kind");
  // Every kind other than credit and invoice falls back to the quotation permission.
  const char* family = stored == "credit" ? "credits.view" : stored == "invoice" ? "invoices.view" : "quotations.view";
  if (auto p = state::require_permission(actor, family); !p) return core::pass(p);
  if (print) {
    // Asked in addition to the view permission, not instead of it.
    if (auto p = state::require_permission(actor, "documents.export"); !p) return core::pass(p);
  }
  auto detail = document_detail(state.db, actor, *id, state.delivery_invoice_sections);
  if (!detail) return core::pass(detail);
  const json& language = field(args, "language");
  // A missing language, or one that is not a text, falls back to French instead of refusing the
  // call. The temporary string lives until the renderer returns, which keeps its view valid.
  return render_commercial_document(*detail, language.is_string() ? language.get<std::string>() : std::string("fr"));
}

}  // namespace

// Returns the same page as printing, without asking for the export permission.
core::Result<json> handle_documents_render(state::AppState& state, const state::Actor& actor, const json& args) {
  return render_for(state, actor, args, false);
}

core::Result<json> handle_commercial_print(state::AppState& state, const state::Actor& actor, const json& args) {
  return render_for(state, actor, args, true);
}

}  // namespace quillance::commercial
