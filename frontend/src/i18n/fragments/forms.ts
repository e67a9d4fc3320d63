import type { Fragment } from '../fragment';

// Document, payment and credit-note forms.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const forms: Fragment = {
  fr: {
    formDirtyTitle: "Modifications non enregistrées",
    formDirtyBody: "Vos modifications seront perdues si vous quittez ce formulaire.",
    formContinue: "Continuer à modifier",
    formLeave: "Quitter sans enregistrer",
    formFinancialSummary: "Résumé financier",
    formSearchChoice: "Rechercher · {{label}}",
    formNoChoiceResult: "Aucun choix ne correspond à cette recherche.",
    formPricing: "Prix et TVA",
    formCatalogSaved: "Produit / service enregistré",
  },
  ar: {
    formDirtyTitle: "تعديلات غير محفوظة",
    formDirtyBody: "ستفقد التعديلات إذا غادرت هذا النموذج.",
    formContinue: "متابعة التعديل",
    formLeave: "المغادرة دون حفظ",
    formFinancialSummary: "الملخص المالي",
    formSearchChoice: "بحث · {{label}}",
    formNoChoiceResult: "لا يوجد خيار يطابق هذا البحث.",
    formPricing: "السعر والضريبة",
    formCatalogSaved: "تم حفظ المنتج / الخدمة",
  },
};
