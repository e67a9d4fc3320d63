import type { Fragment } from '../fragment';

// Delivery notes.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const deliveries: Fragment = {
  fr: {
    deliveries: "Bons de livraison",
    deliveryDirection: "Sens du tri",
    deliveryDesc: "Décroissant",
    deliveryAsc: "Croissant",
  },
  ar: {
    deliveries: "سندات التسليم",
    deliveryDirection: "اتجاه الترتيب",
    deliveryDesc: "تنازلي",
    deliveryAsc: "تصاعدي",
  },
};
