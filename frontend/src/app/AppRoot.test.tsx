import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_fake_native, type FakeNative } from '../bridge/fake_native';
import { session_token, set_session_token } from '../bridge';
import { error_message_table, translate } from '../i18n';
import { raise_import_busy } from '../lib/events';
import { use_shell } from '../lib/shell_context';
import { use_operation_data } from '../lib/use_operation_data';
import { AppRoot } from './AppRoot';

// The dashboard stands in for any page that loads data through the shell.
vi.mock('../pages/dashboard/DashboardPage', () => ({
  DashboardPage: ({ dirty }: { dirty: (d: boolean) => void }) => {
    const value = use_operation_data<unknown>('dashboard');
    const { run } = use_shell();
    return (
      <div data-testid="dashboard-page">
        <span>{value === null ? 'waiting' : 'loaded'}</span>
        <button type="button" onClick={() => dirty(true)}>make-dirty</button>
        <button type="button" onClick={() => run('dashboard').catch(() => {})}>reload</button>
      </div>
    );
  },
}));

const ALL = ['dashboard.view', 'clients.view', 'reports.view', 'settings.manage', 'invoices.view'];

interface World {
  initialized: boolean;
  permissions: string[];
  unauthorized: boolean;
  logout_fails: boolean;
}

let fake: FakeNative;
let world: World;

function backend(message: Record<string, unknown>): unknown {
  if (message.command !== 'quillance_request') return null;
  switch (message.operation) {
    case 'app.info':
      return { name: 'Tavmir Quillance Vexa', version: '1.2.0', productId: 'TAVMIR_QUILLANCE_VEXA', initialized: world.initialized };
    case 'auth.setup':
      world.initialized = true;
      return { ok: true };
    case 'auth.login': {
      const args = message.args as { password: string };
      if (args.password !== 'correct horse') throw new Error('INVALID_CREDENTIALS');
      return { token: 'tok-1', user: { id: 'u1', name: 'Amina', username: 'amina', role_id: 'admin', permissions: world.permissions } };
    }
    case 'auth.logout':
      if (world.logout_fails) throw new Error('STORAGE_ERROR');
      return { ok: true };
    default:
      if (world.unauthorized) throw new Error('UNAUTHORIZED');
      return { figures: 1 };
  }
}

beforeEach(() => {
  localStorage.clear();
  world = { initialized: true, permissions: ALL, unauthorized: false, logout_fails: false };
  fake = install_fake_native(backend);
});
afterEach(() => {
  fake.uninstall();
  set_session_token(null);
});

function operations() {
  return fake.messages.filter((m) => m.command === 'quillance_request').map((m) => m.operation);
}

async function sign_in() {
  render(<AppRoot />);
  await screen.findByRole('heading', { level: 1, name: translate('login') });
  fireEvent.change(screen.getByLabelText(translate('username')), { target: { value: 'amina' } });
  fireEvent.change(screen.getByLabelText(translate('loginPassword')), { target: { value: 'correct horse' } });
  fireEvent.click(screen.getByRole('button', { name: translate('signIn') }));
  await screen.findByRole('navigation', { name: 'Navigation' });
}

describe('start-up screen', () => {
  it('creates the first administrator, then shows an empty sign-in form with the success line', async () => {
    world.initialized = false;
    render(<AppRoot />);
    await screen.findByRole('heading', { level: 1, name: translate('setup') });
    const fill = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
    fill(translate('adminName'), 'Amina');
    fill(translate('username'), 'amina');
    fill(translate('password'), 'long enough 1');
    fill(translate('confirmPassword'), 'long enough 2');
    fireEvent.click(screen.getByRole('button', { name: translate('setup') }));
    expect((await screen.findByRole('alert')).textContent).toBe(translate('passwordMismatch'));
    expect(operations()).toEqual(['app.info']);

    fill(translate('confirmPassword'), 'long enough 1');
    fireEvent.click(screen.getByRole('button', { name: translate('setup') }));
    await screen.findByRole('heading', { level: 1, name: translate('login') });
    const setup = fake.messages.find((m) => m.operation === 'auth.setup');
    expect(setup?.args).toEqual({ name: 'Amina', username: 'amina', password: 'long enough 1', confirmation: 'long enough 1' });
    expect(screen.getByText(translate('setupDone'))).toBeTruthy();
    expect((screen.getByLabelText(translate('username')) as HTMLInputElement).value).toBe('');
    expect(session_token()).toBeNull();
  });

  it('shows the translated refusal in the error line and raises no notification', async () => {
    render(<AppRoot />);
    await screen.findByRole('heading', { level: 1, name: translate('login') });
    fireEvent.change(screen.getByLabelText(translate('username')), { target: { value: 'amina' } });
    fireEvent.change(screen.getByLabelText(translate('loginPassword')), { target: { value: 'wrong' } });
    fireEvent.click(screen.getByRole('button', { name: translate('signIn') }));
    const line = await screen.findByRole('alert');
    expect(line.id).toBe('startup-error');
    expect(line.textContent).toBe('Identifiant ou mot de passe incorrect.');
    expect(document.querySelector('.ux-toast')).toBeNull();
  });

  // A program that refused to open its data answers every request with the refusal's code: the
  // screen names the reason, offers the retry and no form, and raises no notification.
  it.each(['RECOVERY_UNTRUSTED_HISTORY', 'RECOVERY_LEDGER_MISSING', 'RECOVERY_LOCK_TIMEOUT'])(
    'shows a start-up refused with %s as its sentence, with the retry and no form',
    async (code) => {
      fake.answer = () => {
        throw new Error(code);
      };
      render(<AppRoot />);
      const line = await screen.findByRole('alert');
      expect(line.id).toBe('startup-error');
      expect(line.textContent).toBe(error_message_table[code]?.[0]);
      expect(document.querySelector('.ux-toast')).toBeNull();
      expect(document.querySelector('form')).toBeNull();
      expect(screen.queryByLabelText(translate('username'))).toBeNull();
      expect(screen.queryByText(translate('loading'))).toBeNull();
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(translate('error'));

      // The retry asks again; once the program answers, the form comes back and the reason goes.
      fake.answer = backend;
      fireEvent.click(screen.getByRole('button', { name: translate('startupRetry') }));
      await screen.findByRole('heading', { level: 1, name: translate('login') });
      expect(screen.queryByRole('alert')).toBeNull();
      expect(operations()).toEqual(['app.info', 'app.info']);
    },
  );

  it('reports a missing desktop program once and stays on the loading block', async () => {
    fake.uninstall();
    render(<AppRoot />);
    expect((await screen.findByRole('alert')).textContent).toBe(translate('nativeOnly'));
    expect(screen.getByText(translate('loading'))).toBeTruthy();
  });
});

describe('signed in', () => {
  it('lands on the first permitted page and shows only groups with a visible page', async () => {
    world.permissions = ['reports.view'];
    await sign_in();
    const nav = screen.getByRole('navigation', { name: 'Navigation' });
    expect(Array.from(nav.querySelectorAll('[data-page]')).map((b) => b.getAttribute('data-page'))).toEqual(['receivables', 'reports']);
    expect(Array.from(nav.querySelectorAll('[data-group]')).map((g) => g.getAttribute('data-group'))).toEqual(['collections', 'analysis']);
    expect(nav.querySelector('[aria-current="page"]')?.getAttribute('data-page')).toBe('receivables');
    expect(session_token()).toBe('tok-1');
  });

  it('lands on the dashboard with the refusal when no page is permitted', async () => {
    world.permissions = [];
    await sign_in();
    expect(screen.getByText(translate('permissionDenied'))).toBeTruthy();
    expect(document.querySelector('.topbar-context')?.textContent).toBe('');
  });

  it('returns to sign-in with one notification when the session has ended', async () => {
    await sign_in();
    await screen.findByText('loaded');
    world.unauthorized = true;
    fireEvent.click(screen.getByText('reload'));
    await screen.findByRole('heading', { level: 1, name: translate('login') });
    const toasts = document.querySelectorAll('.ux-toast');
    expect(toasts).toHaveLength(1);
    expect(toasts[0]?.textContent).toContain(translate('unauthorized'));
    expect(session_token()).toBeNull();
  });

  it('refuses every page change while an import runs, with one notice that leaves when it ends', async () => {
    await sign_in();
    act(() => raise_import_busy(true));
    const nav = screen.getByRole('navigation', { name: 'Navigation' });
    fireEvent.click(within(nav).getByRole('button', { name: translate('reports') }));
    fireEvent.click(within(nav).getByRole('button', { name: translate('clients') }));
    expect(screen.getByTestId('dashboard-page')).toBeTruthy();
    expect(document.querySelectorAll('.ux-toast')).toHaveLength(1);
    act(() => raise_import_busy(false));
    expect(document.querySelectorAll('.ux-toast')).toHaveLength(0);
    fireEvent.click(within(nav).getByRole('button', { name: translate('reports') }));
    expect(screen.queryByTestId('dashboard-page')).toBeNull();
  });

  it('asks before signing out over unsaved changes, and signs out even when the request fails', async () => {
    world.logout_fails = true;
    await sign_in();
    fireEvent.click(screen.getByText('make-dirty'));
    fireEvent.click(screen.getByRole('button', { name: translate('shellUserMenu') }));
    fireEvent.click(screen.getByRole('button', { name: translate('logout') }));
    expect(operations()).not.toContain('auth.logout');
    fireEvent.click(screen.getByRole('button', { name: translate('formLeave') }));
    await screen.findByRole('heading', { level: 1, name: translate('login') });
    expect(operations()).toContain('auth.logout');
    expect(session_token()).toBeNull();
  });

  it('puts the theme and the language on the document and in storage', async () => {
    await sign_in();
    fireEvent.click(screen.getByRole('button', { name: translate('uxEnableDark') }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('tavmir-quillance-theme')).toBe('dark');
    fireEvent.click(screen.getByRole('button', { name: translate('uxSwitchArabic') }));
    await waitFor(() => expect(document.documentElement.getAttribute('dir')).toBe('rtl'));
    expect(document.documentElement.getAttribute('lang')).toBe('ar');
    expect(localStorage.getItem('tavmir-quillance-language')).toBe('ar');
  });
});
