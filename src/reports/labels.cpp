// The words of a printed report in French and Arabic: kind titles, column and summary labels,
// status, document and payment-method codes.
#include <array>

#include "reports/kinds.hpp"
#include "reports/reports.hpp"

namespace quillance::reports {

namespace {

// One wording in both languages for a column key, a summary key or a value code. The three views
// refer to string literals, which last for the whole program, so a row owns nothing and copying it
// is cheap.
struct Label {
  // Matched byte for byte, case included: "Paid" would not find "paid".
  std::string_view key;
  std::string_view fr;
  std::string_view ar;
};

// Columns, summary figures and value codes share one set of keys, so a key can have only one
// wording wherever it is printed. The labels promise units that the stored values do not have:
// "tax_bp" reads as a percentage and the "_cents" columns as MAD, so whoever prints the value must
// scale it, as 2000 to 20,00 %.
constexpr auto kLabels = std::to_array<Label>({
    // Columns.
    {"id", "Identifiant", "المعرف"},
    {"number", "Numéro", "الرقم"},
    {"date", "Date", "التاريخ"},
    {"due_date", "Échéance", "تاريخ الاستحقاق"},
    {"client", "Client", "الزبون"},
    {"client_id", "Identifiant client", "معرف الزبون"},
    {"status", "État", "الحالة"},
    {"category", "Document", "الوثيقة"},
    {"method", "Mode", "طريقة الدفع"},
    {"reference", "Référence", "المرجع"},
    {"operator", "Opérateur", "المستخدم"},
    {"description", "Description", "الوصف"},
    {"unit", "Unité", "الوحدة"},
    {"quantity_milli", "Quantité", "الكمية"},
    {"tax_bp", "TVA (%)", "نسبة الضريبة"},
    {"days_overdue", "Jours de retard", "أيام التأخير"},
    {"invoice_count", "Factures", "عدد الفواتير"},
    {"payment_count", "Paiements", "عدد الدفعات"},
    {"net_cents", "HT (MAD)", "دون الضريبة (درهم)"},
    {"tax_cents", "TVA (MAD)", "الضريبة (درهم)"},
    {"total_cents", "TTC (MAD)", "الإجمالي (درهم)"},
    {"credited_cents", "Avoirs (MAD)", "الإشعارات الدائنة (درهم)"},
    {"paid_cents", "Payé (MAD)", "المدفوع (درهم)"},
    {"balance_cents", "Restant (MAD)", "المتبقي (درهم)"},
    {"amount_cents", "Montant (MAD)", "المبلغ (درهم)"},
    // The turnover summary.
    {"invoiced_net_cents", "Facturé HT", "المفوتر دون الضريبة"},
    {"invoiced_tax_cents", "TVA facturée", "الضريبة المفوترة"},
    {"invoiced_total_cents", "Facturé TTC", "إجمالي الفوترة"},
    {"credited_net_cents", "Avoirs HT", "الدائن دون الضريبة"},
    {"credited_tax_cents", "TVA des avoirs", "ضريبة الإشعارات"},
    {"credited_total_cents", "Avoirs TTC", "إجمالي الإشعارات"},
    {"commercial_net_cents", "CA net HT", "صافي المبيعات دون الضريبة"},
    {"commercial_tax_cents", "TVA nette", "صافي الضريبة"},
    {"commercial_total_cents", "CA net TTC", "صافي المبيعات الإجمالي"},
    // Value codes.
    {"draft", "Brouillon", "مسودة"},
    {"sent", "Envoyé", "مرسل"},
    {"accepted", "Accepté", "مقبول"},
    {"refused", "Refusé", "مرفوض"},
    {"expired", "Expiré", "منتهي"},
    {"validated", "Validée", "معتمدة"},
    {"paid", "Payée", "مدفوعة"},
    {"partial", "Partiellement payée", "مدفوعة جزئياً"},
    {"credited", "Entièrement créditée", "مغطاة بإشعار دائن"},
    {"invoice", "Facture", "فاتورة"},
    {"credit", "Avoir", "إشعار دائن"},
    {"cash", "Espèces", "نقداً"},
    {"card", "Carte", "بطاقة"},
    {"cheque", "Chèque", "شيك"},
    {"transfer", "Virement", "تحويل بنكي"},
    {"wallet", "Portefeuille électronique", "محفظة إلكترونية"},
    {"other", "Autre", "آخر"},
});

}  // namespace

// Tries the report kinds, then kLabels, then falls back on the key. A kind added under a name
// already in kLabels therefore replaces that label everywhere. The result is a copy that the
// caller owns.
std::string report_column_label(std::string_view key, bool arabic) {
  // The kind titles come first: "overdue" names the report and the status alike, in the same words.
  if (const ReportKind* kind = find_report_kind(key)) return std::string(arabic ? kind->title_ar : kind->title_fr);
  // The scan stops at the first match, so a second row with the same key would never be used.
  for (const auto& l : kLabels) {
    if (l.key == key) return std::string(arabic ? l.ar : l.fr);
  }
  // An unknown key is not an error: it comes back unchanged, so a column or code without a row
  // here prints as its raw key.
  return std::string(key);
}

}  // namespace quillance::reports
