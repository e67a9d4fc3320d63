import type { Fragment } from '../fragment';

// Full-page creation editors of orders and delivery notes.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const creation_editors: Fragment = {
  fr: {
  },
  ar: {
  },
};
