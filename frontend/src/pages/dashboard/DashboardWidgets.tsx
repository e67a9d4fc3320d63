// The short lists under the figures. An invoice number opens that invoice in place of the lists;
// "Retour" brings the lists back as they were loaded, after asking when the invoice holds unsaved
// changes.
import { useState, type ReactNode } from 'react';
import { Identifier, StatusBadge, UxButton } from '../../components';
import { format_money } from '../../format';
import { useTranslation } from '../../i18n';
import { LoadingState, use_operation_data, use_shell, use_unsaved_guard } from '../../lib';
import { DASHBOARD_OPERATIONS, read_widgets, shown_date, text_of, type Row, type WidgetList, type Widgets } from './api';
import type { DashboardWidgetsProps } from './types';

const NO_ARGS = {};

const INVOICE_PANELS: readonly (readonly [list: WidgetList, title: string])[] = [
  ['recent_invoices', 'recentInvoices'],
  ['upcoming', 'upcoming'],
  ['overdue', 'overdue'],
];

function Panel({ list, title, widgets, children }: { list: WidgetList; title: string; widgets: Widgets | null; children: (row: Row) => ReactNode }) {
  const { t } = useTranslation();
  const rows = widgets?.[list] ?? null;
  return (
    <section className="panel dashboard-widget" data-list={list} aria-label={t(title)}>
      <h2>{t(title)}</h2>
      {rows === null ? (
        <LoadingState />
      ) : rows.length === 0 ? (
        <p className="ux-helper dashboard-empty">{t('w4NoRecent')}</p>
      ) : (
        <ul className="dashboard-rows">
          {rows.map((row, index) => (
            <li key={text_of(row, 'id') || index}>{children(row)}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

function InvoiceRow({ row, onOpen }: { row: Row; onOpen: (id: string) => void }) {
  const { t, language } = useTranslation();
  const due = text_of(row, 'due_date');
  const status = text_of(row, 'display_status');
  return (
    <div className="dashboard-row" data-id={text_of(row, 'id')}>
      <div className="dashboard-row-main">
        <UxButton variant="ghost" className="dashboard-link" data-action="open-invoice" onClick={() => onOpen(text_of(row, 'id'))}>
          <Identifier>{text_of(row, 'number') || '—'}</Identifier>
        </UxButton>
        <bdi className="dashboard-client">{text_of(row, 'client')}</bdi>
        <Identifier>{shown_date(due !== '' ? due : text_of(row, 'date'), language)}</Identifier>
      </div>
      <div className="dashboard-row-figures">
        {row.total_cents !== undefined && row.total_cents !== null ? (
          <span>
            {t('w4RecentTotal')} <Identifier>{format_money(row.total_cents, language)}</Identifier>
          </span>
        ) : null}
        <span>
          {t('w4RecentBalance')} <Identifier>{format_money(row.balance_cents ?? 0, language)}</Identifier>
        </span>
        <StatusBadge domain="document" tone={status === 'overdue' ? 'danger' : 'neutral'} label={t(status)} />
      </div>
    </div>
  );
}

function PaymentRow({ row }: { row: Row }) {
  const { t, language } = useTranslation();
  const status = text_of(row, 'payment_status');
  return (
    <div className="dashboard-row" data-id={text_of(row, 'id')}>
      <div className="dashboard-row-main">
        <Identifier>{text_of(row, 'number') || '—'}</Identifier>
        <bdi className="dashboard-client">{text_of(row, 'client')}</bdi>
        <Identifier>{shown_date(text_of(row, 'date'), language)}</Identifier>
      </div>
      <div className="dashboard-row-figures">
        <Identifier>{format_money(row.amount_cents, language)}</Identifier>
        <StatusBadge domain="payment" tone={status === 'reversed' ? 'danger' : 'positive'} label={t(status)} />
      </div>
    </div>
  );
}

export function DashboardWidgets({ dirty, renderInvoice }: DashboardWidgetsProps) {
  const { t } = useTranslation();
  const { can } = use_shell();
  const { guard, dialog } = use_unsaved_guard();
  const widgets = read_widgets(use_operation_data<unknown>(DASHBOARD_OPERATIONS.widgets, NO_ARGS));
  const [opened, set_opened] = useState<string | null>(null);
  const [unsaved, set_unsaved] = useState(false);

  const report_dirty = (value: boolean) => {
    set_unsaved(value);
    dirty(value);
  };

  const back = () =>
    guard(unsaved, () => {
      set_opened(null);
      report_dirty(false);
    });

  if (opened !== null && renderInvoice) {
    return (
      <section className="dashboard-invoice">
        <div className="dashboard-invoice-actions">
          <UxButton data-action="dashboard-back" onClick={back}>
            {t('back')}
          </UxButton>
        </div>
        {renderInvoice(opened, report_dirty)}
        {dialog}
      </section>
    );
  }

  const open = (id: string) => {
    if (id !== '' && renderInvoice) set_opened(id);
  };

  return (
    <div className="dashboard-widgets">
      {can('invoices.view')
        ? INVOICE_PANELS.map(([list, title]) => (
            <Panel key={list} list={list} title={title} widgets={widgets}>
              {(row) => <InvoiceRow row={row} onOpen={open} />}
            </Panel>
          ))
        : null}
      {can('payments.view') ? (
        <Panel list="recent_payments" title="recentPayments" widgets={widgets}>
          {(row) => <PaymentRow row={row} />}
        </Panel>
      ) : null}
      {dialog}
    </div>
  );
}
