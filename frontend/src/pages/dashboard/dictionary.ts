import type { Fragment } from '../../i18n';

// The dashboard: its figures, quick actions and short lists. The status words and the labels of the
// quick actions come from the shared fragments.
export const dashboard_fragment: Fragment = {
  fr: {
    w4Revenue: 'Facturé TTC',
    w4RevenueContext: 'Factures validées avant avoirs',
    receipts: 'Encaissements',
    w4CashContext: 'Paiements actifs',
    w4BalanceContext: 'Solde après paiements et avoirs',
    w4Overdue: 'Factures en retard',
    w4Credits: 'Avoirs validés',
    quickActions: 'Actions rapides',
    recentInvoices: 'Factures récentes',
    upcoming: 'À échoir',
    recentPayments: 'Paiements récents',
    w4RecentTotal: 'Total TTC',
    w4RecentBalance: 'Reste',
    w4NoRecent: 'Aucune activité récente.',
    recorded: 'Enregistré',
    reversed: 'Annulé',
  },
  ar: {
    w4Revenue: 'المفوتر مع الضريبة',
    w4RevenueContext: 'الفواتير المعتمدة قبل الإشعارات الدائنة',
    receipts: 'المقبوضات',
    w4CashContext: 'الدفعات الفعالة',
    w4BalanceContext: 'الرصيد بعد الدفعات والإشعارات الدائنة',
    w4Overdue: 'الفواتير المتأخرة',
    w4Credits: 'الإشعارات الدائنة المعتمدة',
    quickActions: 'إجراءات سريعة',
    recentInvoices: 'أحدث الفواتير',
    upcoming: 'المستحقات القادمة',
    recentPayments: 'أحدث الدفعات',
    w4RecentTotal: 'الإجمالي مع الضريبة',
    w4RecentBalance: 'المتبقي',
    w4NoRecent: 'لا يوجد نشاط حديث.',
    recorded: 'مسجل',
    reversed: 'ملغى',
  },
};
