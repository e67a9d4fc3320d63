#pragma once
// Printable pages for the document-output tests, made with the real page layer (frames, style
// sheets, helpers) while the documents' own print operations are not there yet: an invoice-like
// commercial page, or an order-form-like page in the BC/BL frame, in French or Arabic, with as
// many lines as a test needs pages.
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "output/page.hpp"

namespace quillance::testing {

struct PrintPageShape {
  bool arabic = false;
  bool order_form = false;  // the BC/BL frame with its pagination marker
  int lines = 8;            // 14 fit on the first page, 21 on each further one
  std::string title = "FAC-2027-0042";
};

inline std::string invoice_like_page(const PrintPageShape& shape) {
  using namespace output;
  const bool ar = shape.arabic;
  const json company = {{"name", ar ? "شركة الأطلس للتجارة" : "Atlas & Fils"},
                        {"legal_form", "SARL"},
                        {"address", ar ? "12، شارع الجزائر" : "12, rue d'Alger"},
                        {"city", ar ? "الرباط" : "Rabat"},
                        {"country", ar ? "المغرب" : "Maroc"},
                        {"ice", "001234567000089"},
                        {"phone", "+212 537 00 00 00"}};
  const json client = {{"name", ar ? "مؤسسة النور" : "Société Nour"}, {"city", ar ? "فاس" : "Fès"}, {"rc", "R-77"}};
  const std::string heading = shape.order_form ? (ar ? "طلب شراء" : "BON DE COMMANDE") : (ar ? "فاتورة" : "FACTURE");
  std::string body = "<header class='document-head'><div class='brand'>" + render_party_block(company, true) +
                     "</div><div class='document-heading'><h1>" + html_escape(heading) + "</h1><div class='document-number'>" +
                     ltr_text(shape.title) + "</div><div class='metadata'><p>" + (ar ? "التاريخ: " : "Date : ") +
                     ltr_text(format_display_date("2027-01-15", ar)) + "</p></div></div></header>";
  body += "<section class='parties'><section class='identity'>" + render_party_block(company, true) +
          "</section><section class='identity'>" + render_party_block(client, true) + "</section></section>";
  body += "<table class='lines'><thead><tr>";
  body += ar ? "<th scope='col'>الوصف</th><th scope='col'>الكمية</th><th scope='col'>السعر</th><th scope='col'>المجموع</th>"
             : "<th scope='col'>Désignation</th><th scope='col'>Quantité</th><th scope='col'>Prix unitaire</th><th scope='col'>Total HT</th>";
  body += "</tr></thead><tbody>";
  std::int64_t total = 0;
  for (int i = 1; i <= shape.lines; ++i) {
    const std::int64_t qty = 1000 * (i % 7 + 1) + 250 * (i % 4);
    const std::int64_t price = 12'500 + 1'337 * i;
    const std::int64_t amount = qty * price / 1000;
    total += amount;
    body += "<tr><td><bdi>" + html_escape(ar ? "منتج رقم " + std::to_string(i) + " — خدمة صيانة" : "Article n° " + std::to_string(i) + " — prestation de maintenance") +
            "</bdi>" + render_small_note("REF-" + std::to_string(1000 + i)) + "</td><td class='numeric'>" +
            ltr_text(format_quantity_milli(qty, ar)) + "</td><td class='numeric'>" + ltr_text(format_hundredths(price, ar, " MAD")) +
            "</td><td class='numeric'>" + ltr_text(format_hundredths(amount, ar, " MAD")) + "</td></tr>";
  }
  body += "</tbody></table><dl class='amounts'>" +
          render_amount_row(ar ? "المجموع" : "Total TTC", ltr_text(format_hundredths(total * 12 / 10, ar, " MAD")), true) + "</dl>";
  if (shape.order_form) {
    return render_bcbl_page(ar, shape.title, document_css_rules() + delivery_print_css(page_word(ar)), body);
  }
  return render_html_page(ar, shape.title, false, body);
}

}  // namespace quillance::testing
