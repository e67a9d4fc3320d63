import type { Fragment } from '../fragment';

// Document, payment and credit-note forms.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const forms: Fragment = {
  fr: {
    formFinancialSummary: "Résumé financier",
    formSearchChoice: "Rechercher · {{label}}",
    formNoChoiceResult: "Aucun choix ne correspond à cette recherche.",
  },
  ar: {
    formFinancialSummary: "الملخص المالي",
    formSearchChoice: "بحث · {{label}}",
    formNoChoiceResult: "لا يوجد خيار يطابق هذا البحث.",
  },
};
