import type { Fragment } from '../fragment';

// Cross-links between orders and delivery notes.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const cross_links: Fragment = {
  fr: {
    cxListResults: "Résultats : {{number}}",
  },
  ar: {
    cxListResults: "النتائج: {{number}}",
  },
};
