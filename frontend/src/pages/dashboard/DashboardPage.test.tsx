import { configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { format_money } from '../../format';
import { dictionary_ar, dictionary_fr, set_language, translate } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import type { OpenTarget } from '../../lib';
import { shell_harness } from '../../lib/test_support';
import { figure_text } from './DashboardKpis';
import { DashboardPage, QUICK_ACTIONS } from './DashboardPage';
import type { RenderInvoice } from './types';

configure({ asyncUtilTimeout: 5000 });

const FIGURES = {
  invoiced_cents: '900719925474099312',
  credited_cents: '34788',
  collected_cents: '100000',
  outstanding_cents: '-2550',
  overdue_count: 12,
  active_clients: 3,
  pending_count: 1,
};

const invoice = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  number: `FAC-2026-${id}`,
  client: 'Atlas SARL',
  date: '2026-11-02',
  due_date: '2026-12-02',
  total_cents: 120000,
  balance_cents: 20000,
  display_status: 'partial',
  ...extra,
});

const WIDGETS = {
  recent_invoices: [invoice('0001', { due_date: null }), invoice('0002', { display_status: 'overdue' })],
  upcoming: [],
  overdue: [invoice('0002', { display_status: 'overdue' })],
  recent_payments: [{ id: 'p1', number: 'FAC-2026-0002', client: 'Atlas SARL', date: '2026-12-01', amount_cents: 5000, payment_status: 'reversed' }],
};

function mount(permissions: string[], renderInvoice?: RenderInvoice) {
  const h = shell_harness((operation) => (operation === 'dashboard' ? FIGURES : operation === 'dashboard.widgets' ? WIDGETS : null), ['dashboard.view', ...permissions]);
  const opened: OpenTarget[] = [];
  h.context.open = (target) => opened.push(target);
  const dirty: boolean[] = [];
  render(h.wrap(<DashboardPage dirty={(value) => dirty.push(value)} renderInvoice={renderInvoice} />));
  return { h, opened, dirty };
}

const panels = () => [...document.querySelectorAll('.dashboard-widget')].map((panel) => (panel as HTMLElement).dataset.list);
const figure = (member: string) => document.querySelector(`[data-figure="${member}"] .ux-identifier`)?.textContent;

describe('DashboardPage', () => {
  it('shows a user with the dashboard right alone the figures, with no quick action, no list and no list request', async () => {
    const { h } = mount([]);
    expect(figure('invoiced_cents')).toBe('—');
    expect(document.querySelector('.dashboard-kpis')?.getAttribute('aria-busy')).toBe('true');
    await waitFor(() => expect(figure('overdue_count')).toBe('12'));
    expect(document.querySelector('.dashboard-quick')).toBeNull();
    expect(panels()).toEqual([]);
    expect(h.state.calls.map((call) => call.operation)).toEqual(['dashboard']);
    expect(h.calls_of('dashboard')).toEqual([{}]);
  });

  it.each([
    // Each right shows its own panels, in order.
    ['invoices', ['invoices.view'], ['recent_invoices', 'upcoming', 'overdue']],
    ['payments', ['payments.view'], ['recent_payments']],
    ['both', ['invoices.view', 'payments.view'], ['recent_invoices', 'upcoming', 'overdue', 'recent_payments']],
  ])('lists for %s', async (_why, permissions, lists) => {
    const { h } = mount(permissions);
    expect(panels()).toEqual(lists);
    await waitFor(() => expect(document.querySelectorAll('.dashboard-widget .loading-state')).toHaveLength(0));
    expect(h.calls_of('dashboard.widgets')).toEqual([{}]);
  });

  it('reads amounts as exact cents, keeps the minus sign, and counts in the digits of the language', () => {
    expect(figure_text(FIGURES, 'invoiced_cents', 'fr')).toBe(format_money(900719925474099312n, 'fr'));
    expect(figure_text(FIGURES, 'invoiced_cents', 'fr')).toMatch(/^9\D?007\D?199\D?254\D?740\D?993,12 MAD$/);
    expect(figure_text(FIGURES, 'outstanding_cents', 'fr')).toBe('-25,50 MAD');
    expect(figure_text(FIGURES, 'overdue_count', 'ar')).toBe('١٢');
    // Money keeps Latin digits in Arabic.
    expect(figure_text(FIGURES, 'collected_cents', 'ar')).toMatch(/^1.?000,00 MAD$/);
    expect(figure_text({}, 'pending_count', 'fr')).toBe('—');
    expect(figure_text({ pending_count: null }, 'pending_count', 'fr')).toBe('—');
  });

  it('dates an invoice without a due date by its own date, marks the overdue one and the reversed payment as danger', async () => {
    set_language('fr');
    mount(['invoices.view', 'payments.view']);
    const recent = await screen.findByRole('region', { name: translate('recentInvoices') });
    const rows = await within(recent).findAllByRole('listitem');
    expect(rows[0]?.textContent).toContain(new Intl.DateTimeFormat('fr-MA', { dateStyle: 'medium', timeZone: 'Africa/Casablanca' }).format(new Date('2026-11-02T12:00:00Z')));
    expect(within(rows[1] as HTMLElement).getByText(translate('overdue')).className).toContain('ux-badge-danger');
    expect(within(rows[0] as HTMLElement).getByText(translate('partial')).className).toContain('ux-badge-neutral');
    const upcoming = screen.getByRole('region', { name: translate('upcoming') });
    expect(within(upcoming).getByText(translate('w4NoRecent'))).toBeTruthy();
    const payment = screen.getByRole('region', { name: translate('recentPayments') });
    expect(within(payment).getByText(translate('reversed')).className).toContain('ux-badge-danger');
  });

  it('offers the quick actions of the role, each opening its page on the creation form', () => {
    const { opened } = mount(['quotations.manage', 'payments.manage']);
    const buttons = [...document.querySelectorAll('[data-quick]')] as HTMLElement[];
    expect(buttons.map((b) => b.textContent)).toEqual([translate('newQuotation'), translate('recordPayment')]);
    fireEvent.click(buttons[1] as HTMLElement);
    expect(opened).toEqual([{ page: 'payments', create: true }]);
    expect(QUICK_ACTIONS.map(([page]) => page)).toEqual(['quotations', 'invoices', 'clients', 'payments']);
  });

  it('opens an invoice in place, asks before leaving unsaved changes, and shows the lists again without reloading them', async () => {
    const shown: string[] = [];
    const { h, dirty } = mount(['invoices.view'], (id, report) => {
      shown.push(id);
      return (
        <button type="button" onClick={() => report(true)}>
          edit {id}
        </button>
      );
    });
    const recent = await screen.findByRole('region', { name: translate('recentInvoices') });
    fireEvent.click(await within(recent).findByRole('button', { name: 'FAC-2026-0002' }));
    fireEvent.click(screen.getByRole('button', { name: 'edit 0002' }));
    expect(dirty).toEqual([true]);
    expect(panels()).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: translate('back') }));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: translate('formContinue') }));
    expect(screen.getByRole('button', { name: 'edit 0002' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: translate('back') }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('formLeave') }));
    expect(dirty).toEqual([true, false]);
    expect(panels()).toEqual(['recent_invoices', 'upcoming', 'overdue']);
    expect(screen.getAllByRole('button', { name: 'FAC-2026-0002' }).length).toBeGreaterThan(0);
    expect(h.calls_of('dashboard.widgets')).toHaveLength(1);
    expect(shown.every((id) => id === '0002')).toBe(true);
  });
});

describe('texts of the dashboard', () => {
  const SOURCES = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
  const { keys } = collect_keys(SOURCES);

  it('exist in French and in Arabic, the keys reached through tables included', () => {
    const indirect = [
      ...['w4Revenue', 'receipts', 'outstanding', 'w4Overdue', 'w4RevenueContext', 'w4CashContext', 'w4BalanceContext'],
      ...['w4Credits', 'pending', 'activeClients', 'recentInvoices', 'upcoming', 'overdue', 'recentPayments'],
      ...QUICK_ACTIONS.map(([, , label]) => label),
      ...['draft', 'validated', 'paid', 'partial', 'credited', 'recorded', 'reversed', 'dashboard', 'subtitle_dashboard'],
    ];
    expect(keys.has('w4NoRecent')).toBe(true);
    const missing: string[] = [];
    for (const key of new Set([...keys.keys(), ...indirect])) {
      for (const [language, dictionary] of [['fr', dictionary_fr], ['ar', dictionary_ar]] as const) {
        if (!Object.hasOwn(dictionary, key)) missing.push(`${language}:${key}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it.each([
    ['w4Revenue', 'Facturé TTC'],
    ['upcoming', 'À échoir'],
    ['w4NoRecent', 'Aucune activité récente.'],
    ['reversed', 'Annulé'],
    ['subtitle_dashboard', 'L’essentiel de votre activité commerciale.'],
  ])('%s reads %j in French', (key, fr) => {
    expect(dictionary_fr[key]).toBe(fr);
  });
});
