// The first page after sign-in for those who may see it: the figures, the quick actions and the
// short lists, each shown only as far as the role allows.
import { page_icons, use_shell, type PageKey } from '../../lib';
import { UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { DashboardKpis } from './DashboardKpis';
import { DashboardWidgets } from './DashboardWidgets';
import type { DashboardPageProps } from './types';
import './dashboard.css';

export const QUICK_ACTIONS: readonly (readonly [page: PageKey, permission: string, label: string])[] = [
  ['quotations', 'quotations.manage', 'newQuotation'],
  ['invoices', 'invoices.manage', 'newInvoice'],
  ['clients', 'clients.manage', 'newClient'],
  ['payments', 'payments.manage', 'recordPayment'],
];

function QuickActions() {
  const { t } = useTranslation();
  const { can, open } = use_shell();
  const actions = QUICK_ACTIONS.filter(([, permission]) => can(permission));
  if (actions.length === 0) return null;
  return (
    <section className="panel dashboard-quick" aria-label={t('quickActions')}>
      <h2>{t('quickActions')}</h2>
      <div className="ux-actions">
        {actions.map(([page, , label]) => {
          const Icon = page_icons[page];
          return (
            <UxButton key={page} data-quick={page} onClick={() => open({ page, create: true })}>
              <Icon size={16} aria-hidden="true" />
              {t(label)}
            </UxButton>
          );
        })}
      </div>
    </section>
  );
}

export function DashboardPage({ dirty, renderInvoice }: DashboardPageProps) {
  const { can } = use_shell();
  const lists = can('invoices.view') || can('payments.view');
  return (
    <div className="dashboard-page">
      <DashboardKpis />
      <QuickActions />
      {lists ? <DashboardWidgets dirty={dirty} renderInvoice={renderInvoice} /> : null}
    </div>
  );
}
