import type { Fragment } from '../fragment';

// Sales orders.
// Each screen that owns this slice adds its keys here, French and Arabic in the same order.
export const orders: Fragment = {
  fr: {
    orders: "Bons de commande",
    ordersPermissionManage: "Gérer les brouillons BC",
    ordersPermissionConfirm: "Confirmer les BC",
  },
  ar: {
    orders: "طلبات العملاء",
    ordersPermissionManage: "إدارة مسودات الطلبات",
    ordersPermissionConfirm: "تأكيد الطلبات",
  },
};
