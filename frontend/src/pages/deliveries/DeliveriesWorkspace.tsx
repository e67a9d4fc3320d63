// The page of delivery notes: the list, one note's detail, or the editor. Every way back to the list
// reloads it and puts the focus where the user left it.
import { Plus } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { BusinessActionSlot, DataTable, DateText, DocumentKindIcon, FilterToolbar, FormField, Identifier, PageHeader, Pagination, ResultsToolbar, SortControl, StatusBadge, UxButton } from '../../components';
import { error_message_of, useTranslation } from '../../i18n';
import { use_shell } from '../../lib';
import { DELIVERY_STATUSES, PAGE_SIZE, fetch_deliveries_index, status_tone, type DeliveryDetailResult, type DeliveryIndex } from './api';
import { DeliveryDetail } from './DeliveryDetail';
import { DeliveryEditor } from './DeliveryEditor';
import type { DeliveriesWorkspaceProps } from './types';
import './deliveries.css';

type View = { kind: 'list' } | { kind: 'detail'; id: string } | { kind: 'editor'; existing: DeliveryDetailResult | null };

type FocusTarget = { kind: 'search' } | { kind: 'new' } | { kind: 'row'; id: string };

export const LIST_DELAY_MS = 150;
const SORTS = ['date', 'number', 'status'] as const;

export interface ListFilters {
  search: string;
  status: string;
  sort: string;
  descending: boolean;
  page: number;
}

export function list_arguments(filters: ListFilters): Record<string, unknown> {
  const args: Record<string, unknown> = { search: filters.search };
  if (filters.status !== '') args.status = filters.status;
  args.sort = filters.sort;
  args.descending = filters.descending;
  args.page = filters.page;
  args.page_size = PAGE_SIZE;
  return args;
}

export function DeliveriesWorkspace({ dirty, initialId, initialOrderId, invoicing }: DeliveriesWorkspaceProps) {
  const { t } = useTranslation();
  const { can, run } = use_shell();
  const [view, set_view] = useState<View>(() =>
    initialOrderId ? { kind: 'editor', existing: null } : initialId ? { kind: 'detail', id: initialId } : { kind: 'list' },
  );
  const [order_id, set_order_id] = useState<string | null>(initialOrderId);
  const [filters, set_filters] = useState<ListFilters>({ search: '', status: '', sort: 'date', descending: true, page: 1 });
  const [reply, set_reply] = useState<DeliveryIndex | null>(null);
  const [error, set_error] = useState<unknown>(null);
  const [reload, set_reload] = useState(0);
  const focus = useRef<FocusTarget>({ kind: 'search' });
  const search_box = useRef<HTMLInputElement>(null);
  const new_button = useRef<HTMLButtonElement>(null);
  const may_create = can('deliveries.manage') && can('orders.view');
  const on_list = view.kind === 'list';

  useEffect(() => {
    if (!on_list) return;
    set_reply(null);
    set_error(null);
    let current = true;
    const timer = setTimeout(() => {
      fetch_deliveries_index(run, list_arguments(filters)).then(
        (answer) => current && set_reply(answer),
        (failure) => current && set_error(failure ?? 'error'),
      );
    }, LIST_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [on_list, filters, reload]);

  // Coming back to the list: the creation button after a cancelled creation, else the search box;
  // a row's open button waits until the rows are shown.
  useLayoutEffect(() => {
    if (!on_list) return;
    const target = focus.current;
    if (target.kind === 'new' && new_button.current) {
      new_button.current.focus();
      focus.current = { kind: 'search' };
    } else if (target.kind !== 'row') {
      search_box.current?.focus();
    }
  }, [on_list]);

  useLayoutEffect(() => {
    const target = focus.current;
    if (!on_list || target.kind !== 'row' || (reply === null && error === null)) return;
    const button = document.getElementById(`delivery-${target.id}`);
    if (button) button.focus();
    else search_box.current?.focus();
    focus.current = { kind: 'search' };
  }, [on_list, reply, error]);

  const show = useCallback(
    (next: View) => {
      dirty(false);
      // The list comes back empty and fills with a fresh reply; rows of the old one would take
      // the focus and then vanish under it.
      set_reply(null);
      set_error(null);
      set_view(next);
    },
    [dirty],
  );

  const change = (patch: Partial<ListFilters>) => set_filters((current) => ({ ...current, ...patch, page: patch.page ?? 1 }));

  if (!can('deliveries.view')) {
    return (
      <div className="deliveries-workspace">
        <p role="alert">{t('deliveryDenied')}</p>
      </div>
    );
  }

  if (view.kind === 'detail') {
    return (
      <div className="deliveries-workspace" data-view="detail">
        <DeliveryDetail
          key={view.id}
          noteId={view.id}
          dirty={dirty}
          invoicing={invoicing?.note}
          onBack={() => {
            focus.current = { kind: 'row', id: view.id };
            set_reload((n) => n + 1);
            show({ kind: 'list' });
          }}
          onEdit={(detail) => show({ kind: 'editor', existing: detail })}
        />
      </div>
    );
  }

  if (view.kind === 'editor') {
    const existing = view.existing;
    return (
      <div className="deliveries-workspace" data-view="editor">
        <DeliveryEditor
          existing={existing}
          initialOrderId={existing ? null : order_id}
          dirty={dirty}
          onSaved={(id) => show({ kind: 'detail', id })}
          onCancel={() => {
            set_order_id(null);
            if (existing) {
              show({ kind: 'detail', id: existing.delivery.id });
            } else {
              focus.current = { kind: 'new' };
              show({ kind: 'list' });
            }
          }}
        />
      </div>
    );
  }

  const pages = reply ? Math.max(filters.page, Math.ceil(reply.total / PAGE_SIZE)) : 1;

  return (
    <div className="deliveries-workspace doc-list" data-view="list">
      <PageHeader
        title={
          <>
            <DocumentKindIcon kind="deliveries" />
            {t('deliveries')}
          </>
        }
        subtitle={t('cxDeliverySubtitle')}
        primary={
          may_create ? (
            <UxButton variant="primary" data-action="new-delivery" buttonRef={new_button} onClick={() => show({ kind: 'editor', existing: null })}>
              <Plus size={16} aria-hidden="true" />
              {t('deliveryNew')}
            </UxButton>
          ) : null
        }
      />
      <p className="delivery-notice">{t('deliveryDraftNotice')}</p>
      <FilterToolbar>
        <FormField label={t('deliverySearch')}>
          <input
            ref={search_box}
            type="search"
            name="search"
            value={filters.search}
            onChange={(event) => change({ search: event.target.value })}
          />
        </FormField>
        <FormField label={t('deliveryStatus')}>
          <select name="status" value={filters.status} onChange={(event) => change({ status: event.target.value })}>
            <option value="">{t('deliveryAll')}</option>
            {DELIVERY_STATUSES.map((status) => (
              <option key={status} value={status}>
                {t(`deliveryState_${status}`)}
              </option>
            ))}
          </select>
        </FormField>
      </FilterToolbar>
      <ResultsToolbar total={reply ? reply.total : null}>
        {invoicing ? <BusinessActionSlot>{invoicing.launcher(dirty)}</BusinessActionSlot> : null}
        <SortControl
          label={t('deliverySort')}
          sort={filters.sort}
          descending={filters.descending}
          onSort={(sort) => change({ sort })}
          onDirection={(descending) => change({ descending })}
        >
          {SORTS.map((sort) => (
            <option key={sort} value={sort}>
              {t(`deliverySort_${sort}`)}
            </option>
          ))}
        </SortControl>
      </ResultsToolbar>
      {error !== null ? (
        <div role="alert" className="delivery-alert">
          <p>{error_message_of(error)}</p>
          <UxButton onClick={() => set_reload((n) => n + 1)}>{t('deliveryRetry')}</UxButton>
        </div>
      ) : reply === null ? (
        <p role="status">{t('deliveryLoading')}</p>
      ) : reply.rows.length === 0 ? (
        <p className="delivery-empty">{t('deliveryEmpty')}</p>
      ) : (
        <>
          <DataTable label={t('deliveries')}>
            <thead>
              <tr>
                <th scope="col">{t('deliveryNumber')}</th>
                <th scope="col">{t('deliveryBC')}</th>
                <th scope="col">{t('deliveryCustomer')}</th>
                <th scope="col">{t('ordersDate')}</th>
                <th scope="col">{t('deliveryStatus')}</th>
                <th scope="col">{t('cxListActions')}</th>
              </tr>
            </thead>
            <tbody>
              {reply.rows.map((row) => (
                <tr key={row.id} data-id={row.id}>
                  <td>{row.number ? <Identifier>{row.number}</Identifier> : <span className="muted">{t('deliveryDraft')}</span>}</td>
                  <td>
                    <Identifier>{row.order_number}</Identifier>
                  </td>
                  <td>{row.customer}</td>
                  <td>
                    <DateText value={row.date} />
                  </td>
                  <td>
                    <StatusBadge domain="document" tone={status_tone(row.status)} label={t(`deliveryState_${row.status}`)} />
                  </td>
                  <td>
                    <UxButton
                      id={`delivery-${row.id}`}
                      aria-label={`${t('deliveryOpen')} ${row.number ?? row.customer}`}
                      onClick={() => show({ kind: 'detail', id: row.id })}
                    >
                      {t('cxListOpen')}
                    </UxButton>
                  </td>
                </tr>
              ))}
            </tbody>
          </DataTable>
        </>
      )}
      {reply ? <Pagination page={filters.page} pages={pages} total={reply.total} pageSize={PAGE_SIZE} onPage={(page) => change({ page })} /> : null}
    </div>
  );
}
