import { configure, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { format_money } from '../../format';
import { translate } from '../../i18n';
import { shell_harness } from '../../lib/test_support';
import { ClientActivityPanel } from './ClientActivityPanel';

configure({ asyncUtilTimeout: 5000 });

const figure = (name: string) => document.querySelector(`[data-figure="${name}"] dd`)?.textContent;

describe('ClientActivityPanel', () => {
  it.each([
    // The client's own row of the clients report gives its invoices and what is left to collect.
    ['with validated invoices', [{ client_id: 'c9', invoice_count: 1 }, { client_id: 'c1', invoice_count: 3, balance_cents: 245050 }], '3', format_money(245050, 'fr')],
    // A client without validated invoices has no row: zero invoices, nothing outstanding.
    ['without validated invoices', [], '0', '0,00 MAD'],
  ])('%s', async (_why, rows, invoices, outstanding) => {
    const h = shell_harness((_operation, args) => (args.report === 'clients' ? { report: 'clients', columns: [], rows, summary: {}, total: rows.length, page: 1, pages: 1, filters: {} } : { report: 'quotations', columns: [], rows: [], summary: {}, total: 4, page: 1, pages: 1, filters: {} }), ['reports.view']);
    render(h.wrap(<ClientActivityPanel clientId="c1" />));
    expect(screen.getByRole('heading', { name: translate('commercialActivity') })).toBeTruthy();
    await waitFor(() => expect(figure('quotations')).toBe('4'));
    await waitFor(() => expect(figure('invoices')).toBe(invoices));
    expect(figure('outstanding')).toBe(outstanding);
    expect(h.calls_of('reports.run')).toEqual([
      { report: 'clients', client_id: 'c1' },
      { report: 'quotations', client_id: 'c1' },
    ]);
  });

  it('shows dashes until the runs answer, and nothing at all without the reports right', async () => {
    const waiting = shell_harness(() => new Promise(() => {}), ['reports.view']);
    const { unmount } = render(waiting.wrap(<ClientActivityPanel clientId="c1" />));
    expect(['quotations', 'invoices', 'outstanding'].map(figure)).toEqual(['—', '—', '—']);
    unmount();
    const refused = shell_harness(() => null, ['clients.view']);
    const { container } = render(refused.wrap(<ClientActivityPanel clientId="c1" />));
    expect(container.innerHTML).toBe('');
    expect(refused.state.calls).toEqual([]);
  });
});
