import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_fake_native, type FakeNative } from '../bridge/fake_native';
import { set_session_token } from '../bridge';
import { set_language, translate, translate_in } from '../i18n';
import { LoadingState } from '../lib/LoadingState';
import { use_shell } from '../lib/shell_context';
import { use_operation_data } from '../lib/use_operation_data';
import { AppRoot, INFO_REFRESH_MS } from './AppRoot';

// Every page component is replaced by a probe that shows the props the root passed and how many
// times it was started, and offers the shell's context operations as buttons.
let starts = 0;

function Probe({ name, props }: { name: string; props: Record<string, unknown> }) {
  const shell = use_shell();
  const [start] = useState(() => (starts += 1));
  const data = use_operation_data<unknown>(`${name}.load`);
  const shown: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(props)) if (typeof value !== 'function') shown[key] = value;
  return (
    <div data-testid="probe" data-name={name} data-start={start} data-props={JSON.stringify(shown)} data-failed={String(shell.dataFailed)}>
      {data === null ? <LoadingState /> : <span>loaded</span>}
      <button type="button" onClick={() => (props.dirty as (d: boolean) => void)(true)}>make-dirty</button>
      <button type="button" onClick={() => shell.open({ page: 'orders', id: 'o1' })}>open-o1</button>
      <button type="button" onClick={() => shell.open({ page: 'orders', id: 'o2' })}>open-o2</button>
      <button type="button" onClick={() => shell.open({ page: 'deliveries', id: 'd1' })}>open-d1</button>
      <button type="button" onClick={() => shell.open({ page: 'deliveries', orderId: 'o1' })}>create-delivery-o1</button>
      <button type="button" onClick={() => shell.open({ page: 'invoices', id: 'i1' })}>open-i1</button>
      <button type="button" onClick={() => shell.open({ page: 'quotations', id: 'q1' })}>open-q1</button>
      <button type="button" onClick={() => shell.open({ page: 'credits', id: 'a1' })}>open-a1</button>
      <button type="button" onClick={() => shell.open({ page: 'clients', create: true })}>quick-clients</button>
      <button type="button" onClick={() => shell.notify(translate('importDone'), 'success')}>notify-done</button>
      <button type="button" onClick={() => shell.notify('FAC-2026-0001 · Atlas', 'info')}>notify-free</button>
    </div>
  );
}

vi.mock('../pages/dashboard/DashboardPage', () => ({ DashboardPage: (p: Record<string, unknown>) => <Probe name="dashboard" props={p} /> }));
vi.mock('../pages/orders/OrdersWorkspace', () => ({ OrdersWorkspace: (p: Record<string, unknown>) => <Probe name="orders" props={p} /> }));
vi.mock('../pages/deliveries/DeliveriesWorkspace', () => ({
  DeliveriesWorkspace: (p: Record<string, unknown>) => <Probe name="deliveries" props={p} />,
}));
vi.mock('../pages/commercial/CommercialWorkspace', () => ({
  CommercialWorkspace: (p: Record<string, unknown>) => <Probe name="commercial" props={p} />,
}));
vi.mock('../pages/records/RecordsWorkspace', () => ({ RecordsWorkspace: (p: Record<string, unknown>) => <Probe name="records" props={p} /> }));

const ALL = [
  'dashboard.view',
  'clients.view',
  'orders.view',
  'deliveries.view',
  'deliveries.manage',
  'invoices.view',
  'reports.view',
];

interface World {
  initialized: boolean;
  permissions: string[];
  failing: Set<string>;
  info_fails: boolean;
}

let fake: FakeNative;
let world: World;

function backend(message: Record<string, unknown>): unknown {
  if (message.command !== 'quillance_request') return null;
  const operation = message.operation as string;
  if (operation === 'app.info') {
    if (world.info_fails) throw new Error('STORAGE_ERROR');
    return { initialized: world.initialized };
  }
  if (operation === 'auth.login') {
    return { token: 'tok-1', user: { id: 'u1', name: 'Amina', username: 'amina', role_id: 'r', permissions: world.permissions } };
  }
  for (const code of world.failing) if (operation.startsWith(code.split(':')[0] as string)) throw new Error(code.split(':')[1]);
  return { ok: true };
}

beforeEach(() => {
  localStorage.clear();
  starts = 0;
  world = { initialized: true, permissions: ALL, failing: new Set(), info_fails: false };
  fake = install_fake_native(backend);
});
afterEach(() => {
  fake.uninstall();
  set_session_token(null);
  vi.useRealTimers();
});

function requests(operation: string) {
  return fake.messages.filter((m) => m.command === 'quillance_request' && m.operation === operation).length;
}

async function sign_in() {
  await screen.findByRole('heading', { level: 1, name: translate('login') });
  fireEvent.change(screen.getByLabelText(translate('username')), { target: { value: 'amina' } });
  fireEvent.change(screen.getByLabelText(translate('loginPassword')), { target: { value: 'x' } });
  fireEvent.click(screen.getByRole('button', { name: translate('signIn') }));
  await screen.findByRole('navigation', { name: 'Navigation' });
}

function probe() {
  const element = screen.getByTestId('probe');
  return {
    name: element.dataset.name,
    start: Number(element.dataset.start),
    props: JSON.parse(element.dataset.props ?? '{}') as Record<string, unknown>,
    failed: element.dataset.failed === 'true',
  };
}

function nav(page: string) {
  const navigation = screen.getByRole('navigation', { name: 'Navigation' });
  fireEvent.click(within(navigation).getByRole('button', { name: translate(page) }));
}

describe('context operations', () => {
  it('open pages with their targets, restart orders and deliveries as told, and clear targets on plain navigation', async () => {
    render(<AppRoot />);
    await sign_in();
    expect(probe().name).toBe('dashboard');

    fireEvent.click(screen.getByText('open-o1'));
    expect(probe()).toMatchObject({ name: 'orders', props: { initialId: 'o1' } });
    const first = probe().start;
    // The same order again changes nothing; another one starts the page afresh.
    fireEvent.click(screen.getByText('open-o1'));
    expect(probe().start).toBe(first);
    fireEvent.click(screen.getByText('open-o2'));
    expect(probe()).toMatchObject({ props: { initialId: 'o2' } });
    expect(probe().start).toBeGreaterThan(first);
    // The sidebar entry of the page already shown starts it afresh, without a target.
    const before_nav = probe().start;
    nav('orders');
    expect(probe()).toMatchObject({ name: 'orders', props: { initialId: null } });
    expect(probe().start).toBeGreaterThan(before_nav);

    fireEvent.click(screen.getByText('open-d1'));
    expect(probe()).toMatchObject({ name: 'deliveries', props: { initialId: 'd1', initialOrderId: null } });
    const delivery_start = probe().start;
    fireEvent.click(screen.getByText('open-d1'));
    expect(probe().start).toBeGreaterThan(delivery_start);
    fireEvent.click(screen.getByText('create-delivery-o1'));
    expect(probe()).toMatchObject({ name: 'deliveries', props: { initialId: null, initialOrderId: 'o1' } });

    fireEvent.click(screen.getByText('open-i1'));
    expect(probe()).toMatchObject({ name: 'commercial', props: { page: 'invoices', initialId: 'i1', initialCreate: false } });
    nav('invoices');
    expect(probe()).toMatchObject({ name: 'commercial', props: { page: 'invoices', initialId: null, initialCreate: false } });

    fireEvent.click(screen.getByText('quick-clients'));
    expect(probe()).toMatchObject({ name: 'records', props: { page: 'clients', initialCreate: true } });
    nav('clients');
    expect(probe()).toMatchObject({ name: 'records', props: { page: 'clients', initialCreate: false } });
  });

  it('shows each commercial document under its own page, and the sidebar entry of that page starts it on its list', async () => {
    world.permissions = [...ALL, 'quotations.view', 'credits.view'];
    render(<AppRoot />);
    await sign_in();
    const lit = () => document.querySelector('.nav-active')?.getAttribute('data-page');
    for (const [button, page, id] of [
      ['open-i1', 'invoices', 'i1'],
      ['open-q1', 'quotations', 'q1'],
      ['open-a1', 'credits', 'a1'],
    ] as const) {
      fireEvent.click(screen.getByText(button));
      expect(probe()).toMatchObject({ name: 'commercial', props: { page, initialId: id } });
      expect(lit()).toBe(page);
      // The page one is on, chosen again: a fresh start on the list, whatever the page was showing.
      const before = probe().start;
      nav(page);
      expect(probe()).toMatchObject({ name: 'commercial', props: { page, initialId: null } });
      expect(probe().start).toBeGreaterThan(before);
      const listed = probe().start;
      nav(page);
      expect(probe().start).toBeGreaterThan(listed);
    }
    // Another document of the page being shown starts the page on it.
    fireEvent.click(screen.getByText('open-a1'));
    const first = probe().start;
    fireEvent.click(screen.getByText('open-a1'));
    expect(probe().start).toBeGreaterThan(first);
  });

  it.each([
    ['open-q1', ['dashboard.view', 'invoices.view', 'credits.view']],
    ['open-a1', ['dashboard.view', 'invoices.view', 'quotations.view']],
  ])('%s without the right to its page does nothing (%j)', async (button, permissions) => {
    world.permissions = permissions;
    render(<AppRoot />);
    await sign_in();
    fireEvent.click(screen.getByText(button));
    expect(probe().name).toBe('dashboard');
  });

  it('carries the notifications on screen into the new language, and drops one it cannot carry', async () => {
    render(<AppRoot />);
    await sign_in();
    try {
      fireEvent.click(screen.getByText('notify-free'));
      fireEvent.click(screen.getByText('notify-done'));
      const texts = () => [...document.querySelectorAll('.ux-toast-text')].map((e) => e.textContent);
      expect(texts()).toEqual(['FAC-2026-0001 · Atlas', 'Import terminé']);
      act(() => set_language('ar'));
      expect(texts()).toEqual([translate_in('ar', 'importDone')]);
      expect(translate_in('ar', 'importDone')).not.toBe('Import terminé');
      act(() => set_language('fr'));
      expect(texts()).toEqual(['Import terminé']);
    } finally {
      act(() => set_language('fr'));
    }
  });

  it.each([
    ['open-o1', ['dashboard.view', 'deliveries.view', 'deliveries.manage', 'invoices.view']],
    ['open-d1', ['dashboard.view', 'orders.view', 'deliveries.manage', 'invoices.view']],
    ['create-delivery-o1', ['dashboard.view', 'deliveries.view', 'orders.view']],
    ['create-delivery-o1', ['dashboard.view', 'deliveries.view', 'deliveries.manage']],
    ['open-i1', ['dashboard.view', 'orders.view', 'deliveries.view', 'deliveries.manage']],
  ])('%s without all its permissions does nothing, not even ask over unsaved changes (%j)', async (button, permissions) => {
    world.permissions = permissions;
    render(<AppRoot />);
    await sign_in();
    fireEvent.click(screen.getByText('make-dirty'));
    fireEvent.click(screen.getByText(button));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(probe().name).toBe('dashboard');
    expect(document.querySelector('.ux-toast')).toBeNull();
  });

  it('asks before leaving unsaved changes; staying keeps page, target and flag, leaving clears the flag', async () => {
    render(<AppRoot />);
    await sign_in();
    fireEvent.click(screen.getByText('open-o1'));
    fireEvent.click(screen.getByText('make-dirty'));
    nav('clients');
    fireEvent.click(screen.getByRole('button', { name: translate('formContinue') }));
    expect(probe()).toMatchObject({ name: 'orders', props: { initialId: 'o1' } });
    // Still dirty: the next attempt asks again.
    fireEvent.click(screen.getByText('quick-clients'));
    fireEvent.click(screen.getByRole('button', { name: translate('formLeave') }));
    expect(probe()).toMatchObject({ name: 'records', props: { page: 'clients', initialCreate: true } });
    nav('reports');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cancels the window unload only while there are unsaved changes', async () => {
    render(<AppRoot />);
    await sign_in();
    const unload = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(unload()).toBe(false);
    fireEvent.click(screen.getByText('make-dirty'));
    expect(unload()).toBe(true);
    nav('clients');
    fireEvent.click(screen.getByRole('button', { name: translate('formLeave') }));
    expect(unload()).toBe(false);
  });
});

describe('data failures', () => {
  it('marks the views, puts the retry on the newest notification, reloads only failed views and clears on page change', async () => {
    world.failing.add('dashboard.load:STORAGE_ERROR');
    render(<AppRoot />);
    await sign_in();
    await screen.findByText(translate('uxDataUnavailable'));
    expect(probe().failed).toBe(true);
    const retry = screen.getByRole('button', { name: translate('startupRetry') });
    expect(retry.closest('.ux-toast')).toBe(document.querySelector('.ux-toast:last-child'));

    world.failing.clear();
    fireEvent.click(retry);
    await screen.findByText('loaded');
    expect(requests('dashboard.load')).toBe(2);
    expect(document.querySelectorAll('.ux-toast')).toHaveLength(0);
    expect(probe().failed).toBe(false);

    world.failing.add('orders.load:STORAGE_ERROR');
    fireEvent.click(screen.getByText('open-o1'));
    await screen.findByText(translate('uxDataUnavailable'));
    nav('clients');
    expect(probe()).toMatchObject({ name: 'records', failed: false });
  });

  it('an ended session during a load returns to sign-in without a retry, and the next sign-in starts clean', async () => {
    world.failing.add('dashboard.load:UNAUTHORIZED');
    render(<AppRoot />);
    await sign_in();
    await screen.findByRole('heading', { level: 1, name: translate('login') });
    expect(document.querySelectorAll('.ux-toast')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: translate('startupRetry') })).toBeNull();

    world.failing.clear();
    await sign_in();
    await screen.findByText('loaded');
    expect(probe()).toMatchObject({ name: 'dashboard', failed: false });
  });
});

describe('application information', () => {
  it('asks again every minute and on focus, whoever is signed in, and ignores failures of those refreshes', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    world.initialized = false;
    render(<AppRoot />);
    await screen.findByRole('heading', { level: 1, name: translate('setup') });
    expect(requests('app.info')).toBe(1);

    world.initialized = true;
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
    });
    await screen.findByRole('heading', { level: 1, name: translate('login') });
    expect(requests('app.info')).toBe(2);

    await act(async () => {
      vi.advanceTimersByTime(INFO_REFRESH_MS);
    });
    expect(requests('app.info')).toBe(3);

    world.info_fails = true;
    await act(async () => {
      vi.advanceTimersByTime(INFO_REFRESH_MS);
    });
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
    });
    await waitFor(() => expect(requests('app.info')).toBe(5));
    expect(document.querySelector('.ux-toast')).toBeNull();
    expect(screen.getByRole('heading', { level: 1, name: translate('login') })).toBeTruthy();

    world.info_fails = false;
    await sign_in();
    await act(async () => {
      vi.advanceTimersByTime(INFO_REFRESH_MS);
    });
    expect(requests('app.info')).toBe(6);
  });
});
