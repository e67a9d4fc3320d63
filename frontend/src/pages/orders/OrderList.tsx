// The orders list: filters, sort and page are asked of the back end 200 ms after the last change;
// an answer to an older request is dropped.
import { useEffect, useRef, useState, type Ref } from 'react';
import {
  DataTable,
  DateInput,
  DateText,
  DocumentKindIcon,
  FilterToolbar,
  FormField,
  Identifier,
  PageHeader,
  Pagination,
  ResultsToolbar,
  SortControl,
  StatusBadge,
  UxButton,
} from '../../components';
import { format_money } from '../../format';
import { error_message_of, useTranslation } from '../../i18n';
import { use_shell } from '../../lib';
import { fetch_orders_index, type OrderRow, type OrdersIndex, type OrdersPage } from './api';
import { STATUS_BADGE } from './status';

export const PAGE_SIZE = 25;
const LIST_DELAY_MS = 200;

export interface ListFilters {
  search: string;
  status: string;
  date_from: string;
  date_to: string;
  sort: string;
  descending: boolean;
  page: number;
}

export const INITIAL_FILTERS: ListFilters = { search: '', status: '', date_from: '', date_to: '', sort: 'date', descending: true, page: 1 };

export interface OrderListProps {
  filters: ListFilters;
  onFilters: (filters: ListFilters) => void;
  onOpen: (id: string) => void;
  onCreate: () => void;
  // The row whose open button takes the focus once the list is shown (after returning from it).
  focusId: string | null;
  createRef: Ref<HTMLButtonElement>;
}

const SORT_KEYS = [
  ['date', 'ordersDate'],
  ['number', 'ordersNumber'],
  ['customer', 'ordersCustomer'],
  ['status', 'ordersStatus'],
  ['total_cents', 'ordersTotal'],
] as const;

export function OrderList({ filters, onFilters, onOpen, onCreate, focusId, createRef }: OrderListProps) {
  const { t, language } = useTranslation();
  const { can, run } = use_shell();
  const [result, set_result] = useState<OrdersPage | null>(null);
  const [failure, set_failure] = useState<string | null>(null);
  const [reload, set_reload] = useState(0);
  const search_ref = useRef<HTMLInputElement>(null);
  const focus_pending = useRef(focusId);

  useEffect(() => {
    let current = true;
    set_result(null);
    set_failure(null);
    const index: OrdersIndex = {
      page: filters.page,
      page_size: PAGE_SIZE,
      search: filters.search,
      sort: filters.sort,
      descending: filters.descending,
      ...(filters.status ? { status: filters.status } : {}),
      ...(filters.date_from ? { date_from: filters.date_from } : {}),
      ...(filters.date_to ? { date_to: filters.date_to } : {}),
    };
    const timer = setTimeout(() => {
      fetch_orders_index(run, index).then(
        (page) => current && set_result(page),
        (caught) => current && set_failure(error_message_of(caught)),
      );
    }, LIST_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [filters, reload]);

  // Back from a detail: the focus returns to that row, or to the search when the row is gone.
  useEffect(() => {
    if (!result || focus_pending.current === null) return;
    const id = focus_pending.current;
    focus_pending.current = null;
    const button = document.querySelector<HTMLButtonElement>(`[data-order-open="${CSS.escape(id)}"]`);
    (button ?? search_ref.current)?.focus();
  }, [result]);

  const change = (patch: Partial<ListFilters>) => onFilters({ ...filters, ...patch, page: 1 });
  const pages = result ? Math.max(filters.page, Math.ceil(result.total / PAGE_SIZE), 1) : 1;

  return (
    <section className="doc-list">
      <div className="doc-list-header">
        <PageHeader
          title={
            <>
              <DocumentKindIcon kind="orders" /> {t('orders')}
            </>
          }
          subtitle={t('cxOrderSubtitle')}
          primary={
            can('orders.manage') && can('clients.view') ? (
              <UxButton variant="primary" buttonRef={createRef} data-action="create-order" onClick={onCreate}>
                {t('ordersCreate')}
              </UxButton>
            ) : null
          }
        />
      </div>
      <FilterToolbar>
        <div className="doc-list-filters doc-list-filters-orders">
          <FormField label={t('ordersSearch')}>
            <input
              ref={search_ref}
              type="search"
              name="orders-search"
              maxLength={200}
              value={filters.search}
              onChange={(event) => change({ search: event.target.value })}
            />
          </FormField>
          <FormField label={t('ordersStatus')}>
            <select name="orders-status" value={filters.status} onChange={(event) => change({ status: event.target.value })}>
              <option value="">{t('ordersAll')}</option>
              <option value="draft">{t('ordersDraft')}</option>
              <option value="confirmed">{t('ordersConfirmed')}</option>
              <option value="closed">{t('ordersClosed')}</option>
            </select>
          </FormField>
          <FormField label={t('ordersFrom')}>
            <DateInput name="orders-from" value={filters.date_from} onChange={(event) => change({ date_from: event.target.value })} />
          </FormField>
          <FormField label={t('ordersTo')}>
            <DateInput name="orders-to" value={filters.date_to} onChange={(event) => change({ date_to: event.target.value })} />
          </FormField>
        </div>
      </FilterToolbar>
      <ResultsToolbar total={result ? result.total : null}>
        <SortControl
          label={t('ordersSort')}
          sort={filters.sort}
          descending={filters.descending}
          onSort={(sort) => change({ sort })}
          onDirection={(descending) => change({ descending })}
        >
          {SORT_KEYS.map(([key, label]) => (
            <option key={key} value={key}>
              {t(label)}
            </option>
          ))}
        </SortControl>
      </ResultsToolbar>
      {failure ? (
        <div className="orders-failure" role="alert">
          <p className="inline-error">{failure}</p>
          <UxButton onClick={() => set_reload((n) => n + 1)}>{t('ordersRetry')}</UxButton>
        </div>
      ) : result === null ? (
        <p className="loading-state" role="status">
          {t('ordersLoading')}
        </p>
      ) : result.rows.length === 0 ? (
        <p className="orders-empty">{t('ordersEmpty')}</p>
      ) : (
        <div className="doc-list-table doc-list-table-orders">
        <DataTable label={t('orders')}>
          <thead>
            <tr>
              <th scope="col" className="doc-list-col-number">{t('ordersNumber')}</th>
              <th scope="col" className="doc-list-col-customer">{t('ordersCustomer')}</th>
              <th scope="col" className="doc-list-col-date">{t('ordersDate')}</th>
              <th scope="col" className="doc-list-col-status">{t('ordersStatus')}</th>
              <th scope="col" className="doc-list-col-amount">{t('ordersTotal')}</th>
              <th scope="col" className="doc-list-col-actions">{t('cxListActions')}</th>
            </tr>
          </thead>
          <tbody>
            {result.rows.map((row) => (
              <ListRow key={row.id} row={row} language={language} onOpen={onOpen} />
            ))}
          </tbody>
        </DataTable>
        </div>
      )}
      {result ? <Pagination page={filters.page} pages={pages} total={result.total} onPage={(page) => onFilters({ ...filters, page })} /> : null}
    </section>
  );
}

function ListRow({ row, language, onOpen }: { row: OrderRow; language: string; onOpen: (id: string) => void }) {
  const { t } = useTranslation();
  const badge = STATUS_BADGE[row.status];
  return (
    <tr data-id={row.id}>
      <td>{row.number ? <Identifier>{row.number}</Identifier> : t('ordersUnnumbered')}</td>
      <td className="doc-list-customer">{row.customer}</td>
      <td>
        <DateText value={row.date} />
      </td>
      <td>
        <StatusBadge domain="document" tone={badge.tone} label={t(badge.label)} />
      </td>
      <td className="doc-list-amount">
        <Identifier>{format_money(row.total_cents, language)}</Identifier>
      </td>
      <td>
        <UxButton data-order-open={row.id} aria-label={`${t('ordersOpen')} ${row.number ?? row.customer}`} onClick={() => onOpen(row.id)}>
          {t('cxListOpen')}
        </UxButton>
      </td>
    </tr>
  );
}
