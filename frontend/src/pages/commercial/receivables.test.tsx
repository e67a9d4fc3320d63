import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import { shell_harness } from '../../lib/test_support';
import { ReceivablesPage } from './ReceivablesPage';

const ROW = {
  id: 'inv-1',
  number: 'FA-2025-0001',
  client: 'Atlas SARL',
  date: '2025-01-10',
  due_date: '2025-02-09',
  status: 'validated',
  display_status: 'overdue',
  payment_status: 'unpaid',
  due_status: 'overdue',
  days_overdue: 3,
  total_cents: 12_000,
  paid_cents: 0,
  credited_cents: 0,
  balance_cents: 12_000,
};

function paged(args: Record<string, unknown>) {
  const page_size = Number(args.page_size);
  const total = 120;
  const pages = Math.ceil(total / page_size);
  return { rows: [ROW], total, page: Math.min(Number(args.page), pages), page_size, pages };
}

describe('ReceivablesPage', () => {
  it('starts on open invoices, goes back to page 1 when the page size changes and resets to open invoices', async () => {
    const h = shell_harness((op, args) => (op === 'receivables' ? paged(args) : []), ['reports.view', 'invoices.view']);
    render(h.wrap(<ReceivablesPage reports={false} />));
    await screen.findByText(translate('daysLate', { count: 3 }));
    expect(h.calls_of('receivables')[0]).toEqual({
      page: 1,
      page_size: 25,
      search: '',
      status: 'all',
      client_id: '',
      due_status: 'all',
      payment_status: 'all',
      category: 'outstanding',
    });
    // No draft among the receivables' statuses.
    const statuses = Array.from((screen.getByLabelText(translate('status')) as HTMLSelectElement).options).map((o) => o.value);
    expect(statuses).not.toContain('draft');

    for (const page of [2, 3]) {
      fireEvent.click(screen.getByRole('button', { name: translate('next') }));
      await waitFor(() => expect(h.calls_of('receivables').at(-1)).toMatchObject({ page, page_size: 25 }));
      await screen.findByText('Atlas SARL');
    }
    fireEvent.change(screen.getByLabelText(translate('pageSize')), { target: { value: '50' } });
    await waitFor(() => expect(h.calls_of('receivables').at(-1)).toMatchObject({ page: 1, page_size: 50 }));

    fireEvent.change(screen.getByLabelText(translate('view')), { target: { value: 'all' } });
    await waitFor(() => expect(h.calls_of('receivables').at(-1)).toMatchObject({ category: 'all', page: 1 }));
    fireEvent.click(screen.getByRole('button', { name: translate('resetFilters') }));
    await waitFor(() => expect(h.calls_of('receivables').at(-1)).toMatchObject({ category: 'outstanding', page: 1, page_size: 25 }));
  });

  it('reads the rows through the reports operation for a report reader without the invoices permission', async () => {
    const h = shell_harness((op, args) => {
      if (op === 'reports') return paged(args);
      throw new Error('FORBIDDEN');
    }, ['reports.view']);
    render(h.wrap(<ReceivablesPage reports={false} />));
    await screen.findByText('Atlas SARL');
    expect(h.calls_of('receivables')).toHaveLength(0);
    expect(h.calls_of('reports')).toHaveLength(1);
    // Opening an invoice needs the invoices permission.
    expect((screen.getByRole('button', { name: 'FA-2025-0001' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
