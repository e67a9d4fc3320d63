import type { Fragment } from '../fragment';

// Payments, credit notes, due and payment states.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const payments_credits: Fragment = {
  fr: {
    operator: "Opérateur",
    previous: "Précédent",
    next: "Suivant",
  },
  ar: {
    operator: "المستخدم",
    previous: "السابق",
    next: "التالي",
  },
};
