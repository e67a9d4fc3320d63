import type { Fragment } from '../fragment';

// Invoicing from delivery notes.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const delivery_invoices: Fragment = {
  fr: {
  },
  ar: {
  },
};
