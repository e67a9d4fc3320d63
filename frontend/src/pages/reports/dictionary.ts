import type { Fragment } from '../../i18n';

// Reports and dashboard.
export const reports_fragment: Fragment = {
  fr: {
  },
  ar: {
  },
};
