import type { Fragment } from '../fragment';

// Master data, access, settings, import and backup screens.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const administration: Fragment = {
  fr: {
  },
  ar: {
  },
};
