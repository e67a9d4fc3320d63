// The filtered, paged invoice list of the invoices page and of the receivables page. The filter
// state is the operation's argument as it stands; every change of a filter goes back to page 1.
import { useMemo, useState } from 'react';
import { DataTable, DateInput, EmptyList, FilterToolbar, FormField, Pagination, StatusBadge, UxButton } from '../../components';
import { format_count, format_list_date } from '../../format';
import { useTranslation } from '../../i18n';
import { LoadingState, use_operation_data, use_shell } from '../../lib';
import {
  due_label_key,
  due_tone,
  is_row,
  money,
  OPERATIONS,
  payment_label_key,
  rows_of,
  status_label_key,
  text_of,
  type Row,
} from './api';
import { DocumentPreview } from './DocumentPreview';
import { use_document_output } from './output';

export type IndexMode = 'invoices' | 'receivables';

export interface InvoiceFilter {
  page: number;
  page_size: number;
  search: string;
  status: string;
  client_id: string;
  due_status: string;
  payment_status: string;
  category: string;
  date_start?: string;
  date_end?: string;
}

export function initial_filter(mode: IndexMode): InvoiceFilter {
  return {
    page: 1,
    page_size: 25,
    search: '',
    status: 'all',
    client_id: '',
    due_status: 'all',
    payment_status: 'all',
    category: mode === 'receivables' ? 'outstanding' : 'all',
  };
}

const STATUSES = ['validated', 'partial', 'paid', 'overdue', 'credited'];
const DUE_FILTERS = ['due_soon', 'overdue', 'upcoming', 'no_due', 'settled', 'not_applicable'];
const PAYMENT_FILTERS = ['unpaid', 'partial', 'paid', 'credited'];
const CATEGORIES: readonly (readonly [string, string])[] = [
  ['outstanding', 'categoryOutstanding'],
  ['unpaid', 'paymentUnpaid'],
  ['due_soon', 'dueSoon'],
  ['overdue', 'dueOverdue'],
  ['partial', 'partial'],
  ['all', 'all'],
];
const PAGE_SIZES = [25, 50, 100];

export interface InvoiceIndexProps {
  mode: IndexMode;
  // The operation of the rows: "invoices.index", "receivables" or, for report readers, "reports".
  operation: string;
  refresh?: number;
  onOpen?: (id: string, edit: boolean) => void;
}

function positive(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : fallback;
}

export function InvoiceIndex({ mode, operation, refresh = 0, onOpen }: InvoiceIndexProps) {
  const { t, language } = useTranslation();
  const { can } = use_shell();
  const [filter, set_filter] = useState<InvoiceFilter>(() => initial_filter(mode));
  const reply = use_operation_data<unknown>(operation, filter as unknown as Record<string, unknown>, refresh);
  const clients = use_operation_data<unknown>(can('clients.view') ? OPERATIONS.records : '', CLIENT_ARGS);
  const out = use_document_output();
  const result = is_row(reply) ? reply : null;
  const rows = rows_of(result ? result.rows : reply);
  const total = result ? positive(result.total, 0) : null;

  const client_options = useMemo(
    () => rows_of(clients).sort((a, b) => text_of(a, 'name').localeCompare(text_of(b, 'name'))),
    [clients],
  );

  const set = (changes: Partial<InvoiceFilter>) => set_filter((current) => ({ ...current, ...changes, page: 1 }));
  const initial = initial_filter(mode);
  const differs = (Object.keys({ ...initial, ...filter }) as (keyof InvoiceFilter)[]).some(
    (key) => key !== 'page' && key !== 'page_size' && (filter[key] ?? '') !== (initial[key] ?? ''),
  );
  const statuses = mode === 'invoices' ? ['draft', ...STATUSES] : STATUSES;

  const select = (id: string, label: string, value: string, options: readonly (readonly [string, string])[], change: (v: string) => void) => (
    <FormField id={id} label={label}>
      <select value={value} onChange={(event) => change(event.target.value)}>
        {options.map(([option, key]) => (
          <option key={option} value={option}>
            {t(key)}
          </option>
        ))}
      </select>
    </FormField>
  );

  return (
    <section className={`commercial-invoice-index commercial-${mode}`}>
      {mode === 'receivables' ? (
        <div className="commercial-receivables-summary panel">
          <strong>{t('concernedInvoices')}</strong>
          <span className="commercial-summary-count">{total === null ? '—' : format_count(total, language)}</span>
          <p className="ux-helper">{t('receivablesHelp')}</p>
        </div>
      ) : null}
      <FilterToolbar reset={differs ? () => set_filter(initial_filter(mode)) : undefined}>
        <input
          type="search"
          aria-label={t('search')}
          placeholder={t('invoiceSearch')}
          value={filter.search}
          onChange={(event) => set({ search: event.target.value })}
        />
        {mode === 'receivables'
          ? select('filter-category', t('view'), filter.category, CATEGORIES, (category) => set({ category }))
          : null}
        {select('filter-status', t('status'), filter.status, [['all', 'all'], ...statuses.map((s) => [s, status_label_key(s)] as const)], (status) =>
          set({ status }),
        )}
        <FormField id="filter-client" label={t('client')}>
          <select value={filter.client_id} onChange={(event) => set({ client_id: event.target.value })}>
            <option value="">{t('allClients')}</option>
            {client_options.map((client) => (
              <option key={text_of(client, 'id')} value={text_of(client, 'id')}>
                {text_of(client, 'name')}
              </option>
            ))}
          </select>
        </FormField>
        {select('filter-due', t('dueState'), filter.due_status, [['all', 'all'], ...DUE_FILTERS.map((s) => [s, due_label_key(s)] as const)], (due_status) =>
          set({ due_status }),
        )}
        {select(
          'filter-payment',
          t('paymentState'),
          filter.payment_status,
          [['all', 'all'], ...PAYMENT_FILTERS.map((s) => [s, payment_label_key(s)] as const)],
          (payment_status) => set({ payment_status }),
        )}
        <FormField id="filter-start" label={t('dateStart')}>
          <DateInput value={filter.date_start ?? ''} onChange={(event) => set({ date_start: event.target.value })} />
        </FormField>
        <FormField id="filter-end" label={t('dateEnd')}>
          <DateInput value={filter.date_end ?? ''} onChange={(event) => set({ date_end: event.target.value })} />
        </FormField>
      </FilterToolbar>
      {out.preview_html !== null ? <DocumentPreview html={out.preview_html} onClose={out.close_preview} /> : null}
      {reply === null ? (
        <LoadingState />
      ) : rows.length === 0 ? (
        <EmptyList module="invoices" filtered={differs} reset={() => set_filter(initial_filter(mode))} />
      ) : (
        <DataTable label={t('invoices')}>
          <thead>
            <tr>
              <th scope="col">{t('number')}</th>
              <th scope="col">{t('client')}</th>
              <th scope="col" className={mode === 'receivables' ? 'commercial-narrow-hide' : undefined}>
                {t('date')}
              </th>
              <th scope="col" className={mode === 'invoices' ? 'commercial-narrow-hide' : undefined}>
                {t('due_date')}
              </th>
              <th scope="col" className="commercial-narrow-hide">
                {t('total')}
              </th>
              <th scope="col">{t('amountPaid')}</th>
              <th scope="col">{t('creditedTotal')}</th>
              <th scope="col">{t('balance')}</th>
              <th scope="col">{t('status')}</th>
              {can('invoices.view') ? <th scope="col">{t('actions')}</th> : null}
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <InvoiceRow key={text_of(row, 'id')} row={row} mode={mode} onOpen={onOpen} busy={out.busy} output={out} />
            ))}
          </tbody>
        </DataTable>
      )}
      {result ? (
        <div className="commercial-paging">
          <Pagination
            page={positive(result.page, 1)}
            pages={positive(result.pages, 1)}
            total={total ?? 0}
            pageSize={filter.page_size}
            onPage={(page) => set_filter((current) => ({ ...current, page }))}
          />
          {(total ?? 0) > 0 ? (
            <FormField id="page-size" label={t('pageSize')}>
              <select value={filter.page_size} onChange={(event) => set({ page_size: Number(event.target.value) })}>
                {PAGE_SIZES.map((size) => (
                  <option key={size} value={size}>
                    {size}
                  </option>
                ))}
              </select>
            </FormField>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}

const CLIENT_ARGS = { entity: 'clients' };

function InvoiceRow({
  row,
  mode,
  onOpen,
  busy,
  output,
}: {
  row: Row;
  mode: IndexMode;
  onOpen?: (id: string, edit: boolean) => void;
  busy: boolean;
  output: ReturnType<typeof use_document_output>;
}) {
  const { t, language } = useTranslation();
  const { can } = use_shell();
  const id = text_of(row, 'id');
  const draft = text_of(row, 'status') === 'draft';
  const days = typeof row.days_overdue === 'number' ? row.days_overdue : 0;
  const payment = row.payment_status;
  const due_key = due_label_key(draft ? 'not_applicable' : row.due_status);
  return (
    <tr data-id={id}>
      <td>
        <UxButton variant="ghost" data-action="open" disabled={!can('invoices.view')} onClick={() => onOpen?.(id, false)}>
          {text_of(row, 'number')}
        </UxButton>
      </td>
      <td>{text_of(row, 'client')}</td>
      <td className={mode === 'receivables' ? 'commercial-narrow-hide' : undefined}>{format_list_date(text_of(row, 'date'), language)}</td>
      <td className={mode === 'invoices' ? 'commercial-narrow-hide' : undefined}>{format_list_date(text_of(row, 'due_date'), language)}</td>
      <td className="commercial-narrow-hide ux-numeric">{money(row.total_cents, language)}</td>
      <td className="ux-numeric">{money(row.paid_cents, language)}</td>
      <td className="ux-numeric">{money(row.credited_cents, language)}</td>
      <td className="ux-numeric">{money(row.balance_cents, language)}</td>
      <td className="commercial-status-cell">
        <StatusBadge domain="document" tone={draft ? 'neutral' : 'positive'} label={t(status_label_key(row.status))} />
        <StatusBadge
          domain="payment"
          tone={payment === 'paid' ? 'positive' : 'neutral'}
          label={draft ? '—' : payment === undefined || payment === null ? t('notApplicable') : t(payment_label_key(payment))}
        />
        <StatusBadge
          domain="due"
          tone={draft ? 'neutral' : due_tone(row.due_status)}
          label={t(due_key)}
        />
        {mode === 'receivables' && !draft && days > 0 ? <small className="commercial-days-late">{t('daysLate', { count: days })}</small> : null}
      </td>
      {can('invoices.view') ? (
        <td className="commercial-row-actions">
          {draft && can('invoices.manage') ? (
            <UxButton variant="ghost" disabled={busy} onClick={() => onOpen?.(id, true)}>
              {t('edit')}
            </UxButton>
          ) : null}
          <UxButton variant="ghost" disabled={busy} onClick={() => output.preview(id)}>
            {t('preview')}
          </UxButton>
          {can('documents.export') ? (
            <>
              <UxButton variant="ghost" disabled={busy} onClick={() => output.output(row, 'pdf', language)}>
                {t('pdf')}
              </UxButton>
              <UxButton variant="ghost" disabled={busy} onClick={() => output.output(row, 'print', language)}>
                {t('print')}
              </UxButton>
            </>
          ) : null}
        </td>
      ) : null}
    </tr>
  );
}
