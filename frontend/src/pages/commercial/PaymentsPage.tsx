// All payments, searchable and paged, and the payment form.
import { useState } from 'react';
import { PageHeader, Pagination, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { LoadingState, use_operation_data, use_shell } from '../../lib';
import { is_row, OPERATIONS, rows_of } from './api';
import { PaymentForm } from './PaymentForm';
import { PaymentTable } from './PaymentTable';
import type { PaymentsPageProps } from './types';
import './commercial.css';

function page_number(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : fallback;
}

export function PaymentsPage({ dirty, initialCreate }: PaymentsPageProps) {
  const { t } = useTranslation();
  const { can } = use_shell();
  const [search, set_search] = useState('');
  const [page, set_page] = useState(1);
  const [refresh, set_refresh] = useState(0);
  const [creating, set_creating] = useState(initialCreate && can('payments.manage'));
  const reply = use_operation_data<unknown>(creating ? '' : OPERATIONS.payments, { search, page }, refresh);

  if (creating) {
    return (
      <PaymentForm
        onDirty={dirty}
        onCancel={() => set_creating(false)}
        onDone={() => {
          set_creating(false);
          set_refresh((n) => n + 1);
        }}
      />
    );
  }

  const result = is_row(reply) ? reply : null;
  const total = page_number(result?.total, 0);
  return (
    <section className="commercial-payments">
      <PageHeader
        title={t('payments')}
        primary={
          can('payments.manage') ? (
            <UxButton variant="primary" data-action="create" onClick={() => set_creating(true)}>
              {t('recordPayment')}
            </UxButton>
          ) : undefined
        }
      />
      <div className="ux-filter-toolbar">
        <input
          type="search"
          aria-label={t('search')}
          placeholder={t('paymentSearch')}
          value={search}
          onChange={(event) => {
            set_search(event.target.value);
            set_page(1);
          }}
        />
        {search !== '' ? (
          <UxButton
            onClick={() => {
              set_search('');
              set_page(1);
            }}
          >
            {t('resetFilters')}
          </UxButton>
        ) : null}
      </div>
      {reply === null ? (
        <LoadingState />
      ) : (
        <>
          <PaymentTable
            rows={rows_of(result?.rows)}
            filtered={search !== ''}
            reset={() => set_search('')}
            onChanged={() => set_refresh((n) => n + 1)}
          />
          <Pagination
            page={page_number(result?.page, 1)}
            pages={page_number(result?.pages, 1)}
            total={total}
            pageSize={page_number(result?.page_size, 25)}
            onPage={set_page}
          />
        </>
      )}
    </section>
  );
}
