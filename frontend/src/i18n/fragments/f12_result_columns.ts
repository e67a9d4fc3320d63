import type { Fragment } from '../fragment';

// Result columns, report kinds, import wizard, commercial settings and a few shared words.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const result_columns: Fragment = {
  fr: {
    openRow: "Ouvrir",
    copy: "Copier",
    supportCopied: "Copié",
  },
  ar: {
    openRow: "فتح",
    copy: "نسخ",
    supportCopied: "تم النسخ",
  },
};
