import type { Fragment } from '../fragment';

// Reports and dashboard.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const reports: Fragment = {
  fr: {
  },
  ar: {
  },
};
