// The printable page of a quotation, an invoice or a credit note, built from the document's
// detail and its stored snapshots only: a page printed today shows the client and the company
// as they were on the document, never as they are now. Every text that comes from the data is
// escaped; numbers, dates and identifiers stand in left-to-right isolates.
#include <limits>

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

struct Labels {
  std::string_view quotation, invoice, credit, date, due_quotation, due_other, document_status, payment_status,
      due_status, source_invoice, reason, source_quote, source_order, deliveries, issuer, client;
  std::string_view columns[7];
  std::string_view vat_heading, vat_rate, vat_base, vat_tax, totals_heading;
  std::string_view totals[5];
  std::string_view settlement_heading, credited, net_after_credits, paid, balance, notes, conditions;
};

constexpr Labels kFrench = {
    "DEVIS", "FACTURE", "AVOIR", "Date", "Validité", "Échéance", "Document", "Règlement", "Échéance",
    "Facture d’origine", "Motif", "Devis d’origine", "BC source", "BL facturés", "Émetteur", "Client",
    {"Description", "Qté / Unité", "Prix HT", "Remise", "Net HT", "TVA", "TTC"},
    "Ventilation TVA", "Taux", "Base HT", "TVA", "Totaux",
    {"Total brut HT", "Remise", "Total net HT", "Total TVA", "Total TTC"},
    "Situation de la facture", "Avoirs validés", "Net après avoirs", "Montant payé", "Reste à payer", "Notes",
    "Conditions"};

constexpr Labels kArabic = {
    "عرض سعر", "فاتورة", "إشعار دائن", "التاريخ", "تاريخ الاستحقاق", "تاريخ الاستحقاق", "المستند", "السداد",
    "الاستحقاق", "الفاتورة الأصلية", "السبب", "عرض السعر الأصلي", "طلب العميل المصدر", "سندات التسليم المفوترة",
    "المصدر", "العميل",
    {"الوصف", "الكمية / الوحدة", "السعر دون الضريبة", "الخصم", "الصافي دون الضريبة", "الضريبة", "مع الضريبة"},
    "تفصيل الضريبة", "النسبة", "الأساس دون الضريبة", "الضريبة", "المجاميع",
    {"الإجمالي دون الضريبة", "الخصم", "الصافي دون الضريبة", "مجموع الضريبة", "المجموع مع الضريبة"},
    "وضعية الفاتورة", "الإشعارات الدائنة المعتمدة", "الصافي بعد الإشعارات", "المبلغ المدفوع", "الرصيد المتبقي",
    "ملاحظات", "الشروط"};

struct StatusLabel {
  std::string_view value, french, arabic;
};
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

const json& field(const json& object, std::string_view key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string text(const json& object, std::string_view key) {
  const json& v = field(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A JSON integer within int64; anything else reads as 0.
std::int64_t integer(const json& object, std::string_view key) {
  const json& v = field(object, key);
  if (!v.is_number_integer()) return 0;
  auto r = core::json_to_i64(v);
  return r ? *r : 0;
}

std::string status_label(const json& value, bool arabic) {
  if (value.is_string()) {
    for (const auto& s : kStatuses) {
      if (s.value == value.get_ref<const std::string&>()) return std::string(arabic ? s.arabic : s.french);
    }
  }
  return "—";
}

struct Formats {
  bool arabic;
  std::string money(std::int64_t cents) const {
    return "<bdi dir='ltr'>" + html_escape(output::format_hundredths(cents, arabic, " MAD")) + "</bdi>";
  }
  std::string rate(std::int64_t bp) const {
    return "<bdi dir='ltr'>" + html_escape(output::format_hundredths(bp, arabic, "%")) + "</bdi>";
  }
  std::string quantity(std::int64_t milli) const {
    return "<bdi dir='ltr'>" + html_escape(output::format_quantity_milli(milli, arabic)) + "</bdi>";
  }
  std::string date(std::string_view d) const { return ltr_text(output::format_display_date(d, arabic)); }
};

// The template with each "{}" replaced by the next piece, in order.
std::string fill_list(std::string_view pattern, std::initializer_list<std::string_view> pieces) {
  std::string out;
  out.reserve(pattern.size() + 64 * pieces.size());
  auto piece = pieces.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && piece != pieces.end()) {
      out += *piece++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

template <class... Pieces>
std::string fill_in(std::string_view pattern, const Pieces&... pieces) {
  return fill_list(pattern, {std::string_view(pieces)...});
}

core::Result<json> parsed_snapshot(const json& document, std::string_view key) {
  const json& v = field(document, key);
  if (!v.is_string()) return core::fail("INVALID_INPUT");
  json parsed = json::parse(v.get_ref<const std::string&>(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return core::fail("INVALID_INPUT");
  return parsed;
}

}  // namespace

core::Result<json> render_commercial_document(const json& detail, std::string_view language) {
  const bool arabic = language == "ar";
  const Labels& l = arabic ? kArabic : kFrench;
  const Formats f{arabic};
  const json& document = field(detail, "document");
  auto client = parsed_snapshot(document, "client_snapshot");
  if (!client) return core::pass(client);
  auto company = parsed_snapshot(document, "company_snapshot");
  if (!company) return core::pass(company);

  const std::string kind = text(document, "kind");
  std::string_view title;
  if (kind == "quotation") title = l.quotation;
  else if (kind == "invoice") title = l.invoice;
  else if (kind == "credit") title = l.credit;
  else return core::fail("INVALID_DOCUMENT_TYPE");

  const json& lines = field(detail, "lines");
  if (!lines.is_array()) return core::fail("INVALID_INPUT");
  std::string line_rows;
  std::size_t position = 0;
  for (const json& line : lines) {
    line_rows += fill_in(
        "<tr data-line='{}'><td><bdi>{}</bdi></td><td class='numeric'>{}<br><bdi>{}</bdi></td><td "
        "class='numeric'>{}</td><td class='numeric'>{}</td><td class='numeric'>{}</td><td class='numeric'>{}</td><td "
        "class='numeric'>{}</td></tr>",
        std::to_string(++position), html_escape(text(line, "description")), f.quantity(integer(line, "quantity_milli")),
        html_escape(text(line, "unit")), f.money(integer(line, "price_cents")), f.rate(integer(line, "discount_bp")),
        f.money(integer(line, "net_cents")), f.rate(integer(line, "tax_bp")), f.money(integer(line, "total_cents")));
  }
  const json& groups = field(detail, "tax_groups");
  if (!groups.is_array()) return core::fail("INVALID_INPUT");
  std::string vat_rows;
  for (const json& g : groups) {
    vat_rows += fill_in("<tr><td class='numeric'>{}</td><td class='numeric'>{}</td><td class='numeric'>{}</td></tr>",
                            f.rate(integer(g, "tax_bp")), f.money(integer(g, "net_cents")),
                            f.money(integer(g, "tax_cents")));
  }

  const json& financial = field(detail, "financial");
  const bool status_section = kind == "invoice" && financial.is_object();
  std::string metadata = fill_in("<p>{}: {}</p>", html_escape(l.date), f.date(text(document, "date")));
  if (const std::string due = text(document, "due_date"); !html_escape(due).empty()) {
    metadata += fill_in("<p>{}: {}</p>", html_escape(kind == "quotation" ? l.due_quotation : l.due_other),
                            f.date(due));
  }
  if (!status_section) {
    metadata += fill_in("<p>{}: {}</p>", html_escape(l.document_status),
                            html_escape(status_label(field(document, "status"), arabic)));
  }

  std::string sources;
  if (kind == "credit") {
    sources += fill_in("<section class='source'><strong>{}: {}</strong><p class='note'>{}: <bdi>{}</bdi></p></section>",
                           html_escape(l.source_invoice), ltr_text(text(field(detail, "source_invoice"), "number")),
                           html_escape(l.reason), html_escape(text(document, "reason")));
  } else if (const json& quote = field(field(detail, "source_quote"), "number");
             quote.is_string() && !quote.get_ref<const std::string&>().empty()) {
    sources += fill_in("<section class='source'>{}: {}</section>", html_escape(l.source_quote),
                           ltr_text(quote.get_ref<const std::string&>()));
  }
  if (const json& delivery = field(detail, "delivery_invoice"); delivery.is_object()) {
    const json& deliveries = field(delivery, "deliveries");
    if (!deliveries.is_array()) return core::fail("INVALID_SOURCE");
    std::string numbers;
    for (const json& d : deliveries) {
      if (!numbers.empty()) numbers += " · ";
      numbers += ltr_text(text(d, "number"));
    }
    sources += fill_in("<section class='source'>{}: {}<br>{}: {}</section>", html_escape(l.source_order),
                           ltr_text(text(field(delivery, "order"), "number")), html_escape(l.deliveries), numbers);
  }

  std::string status_html;
  std::string settlement;
  if (status_section) {
    const json& status = field(document, "status");
    const bool draft = status.is_string() && status == "draft";
    status_html = fill_in(
        "<section class='status-domains'><span>{}: {}</span><span>{}: {}</span><span>{}: {}</span></section>",
        html_escape(l.document_status), html_escape(status_label(status, arabic)), html_escape(l.payment_status),
        html_escape(draft ? std::string("—") : status_label(field(financial, "payment_status"), arabic)),
        html_escape(l.due_status), html_escape(status_label(field(financial, "due_status"), arabic)));
    if (status.is_string() && status == "validated") {
      std::string rows;
      if (integer(financial, "credited_cents") != 0) {
        rows += output::render_amount_row(html_escape(l.credited), f.money(integer(financial, "credited_cents")), false);
        rows += output::render_amount_row(html_escape(l.net_after_credits),
                                          f.money(integer(financial, "net_after_credits_cents")), false);
      }
      rows += output::render_amount_row(html_escape(l.paid), f.money(integer(financial, "paid_cents")), false);
      rows += output::render_amount_row(html_escape(l.balance), f.money(integer(financial, "balance_cents")), true);
      settlement = fill_in("<section class='settlement'><h2>{}</h2><dl>{}</dl></section>",
                               html_escape(l.settlement_heading), rows);
    }
  }

  const json& totals = field(detail, "totals");
  std::string total_rows;
  constexpr const char* kTotalKeys[] = {"gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents"};
  for (int i = 0; i < 5; ++i) {
    total_rows += fill_in("<div class='amount-row{}'><dt>{}</dt><dd>{}</dd></div>", i == 4 ? " emphasis" : "",
                              html_escape(l.totals[i]), f.money(integer(totals, kTotalKeys[i])));
  }
  std::string notes;
  for (auto [key, label] : {std::pair{"notes", l.notes}, {"conditions", l.conditions}}) {
    const std::string escaped = html_escape(text(document, key));
    if (!escaped.empty()) {
      notes += fill_in("<section class='note-section'><h2>{}</h2><p class='note'><bdi>{}</bdi></p></section>",
                           html_escape(label), escaped);
    }
  }
  std::string footer = "<p class='note'><bdi>" + html_escape(text(*company, "footer")) + "</bdi>";
  if (const std::string rib = text(*company, "rib"); !rib.empty())
    footer += " <span class='legal-item'>· RIB " + ltr_text(rib) + "</span>";
  footer += "</p>";

  std::vector<std::string> columns;
  for (auto c : l.columns) columns.push_back(html_escape(c));
  const std::string body = fill_in(
      "<header class='document-head'><div class='brand'>{}<strong class='company-name'><bdi>{}</bdi></strong></div>"
      "<div class='document-heading'><h1>{}</h1><div class='document-number'>{}</div><div "
      "class='metadata'>{}</div></div></header><section class='parties'><div class='identity'><h2>{}</h2>{}</div><div "
      "class='identity'><h2>{}</h2>{}</div></section>{}{}<table class='lines'><thead><tr>{}</tr></thead><tbody>{}"
      "</tbody></table><section class='financial-area'><div class='tax-block'><h2>{}</h2><table><thead><tr><th>{}</th>"
      "<th>{}</th><th>{}</th></tr></thead><tbody>{}</tbody></table>{}</div><div "
      "class='amounts'><h2>{}</h2><dl>{}</dl></div></section>{}<footer>{}</footer>",
      output::render_company_logo(*company), html_escape(text(*company, "name")), html_escape(title),
      ltr_text(text(document, "number")), metadata, html_escape(l.issuer), output::render_party_block(*company, false),
      html_escape(l.client), output::render_party_block(*client, true), sources, status_html,
      output::render_header_cells(columns), line_rows, html_escape(l.vat_heading), html_escape(l.vat_rate),
      html_escape(l.vat_base), html_escape(l.vat_tax), vat_rows, settlement, html_escape(l.totals_heading), total_rows,
      notes, footer);
  const std::string page_title = std::string(title) + " " + text(document, "number");
  return json{{"html", output::render_html_page(arabic, page_title, false, body)}};
}

namespace {

// "documents.render" and "commercial.print": the view permission of the stored kind, then for
// printing the export permission, then the page.
core::Result<json> render_for(state::AppState& state, const state::Actor& actor, const json& args, bool print) {
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  auto kind = core::query_json(state.db, "SELECT kind FROM commercial_documents WHERE id=?1", {*id});
  if (!kind) return core::pass(kind);
  if (kind->empty()) return std::unexpected(core::storage_error());
  const std::string stored = text((*kind)[0], "kind");
  const char* family = stored == "credit" ? "credits.view" : stored == "invoice" ? "invoices.view" : "quotations.view";
  if (auto p = state::require_permission(actor, family); !p) return core::pass(p);
  if (print) {
    if (auto p = state::require_permission(actor, "documents.export"); !p) return core::pass(p);
  }
  auto detail = document_detail(state.db, actor, *id, state.delivery_invoice_sections);
  if (!detail) return core::pass(detail);
  const json& language = field(args, "language");
  return render_commercial_document(*detail, language.is_string() ? language.get<std::string>() : std::string("fr"));
}

}  // namespace

core::Result<json> handle_documents_render(state::AppState& state, const state::Actor& actor, const json& args) {
  return render_for(state, actor, args, false);
}

core::Result<json> handle_commercial_print(state::AppState& state, const state::Actor& actor, const json& args) {
  return render_for(state, actor, args, true);
}

}  // namespace quillance::commercial
