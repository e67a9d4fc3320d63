import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { set_session_token } from '../../bridge';
import { install_fake_native, type FakeNative } from '../../bridge/fake_native';
import { translate } from '../../i18n';
import { deferred, shell_harness, type Answer } from '../../lib/test_support';
import { RecordsWorkspace } from './RecordsWorkspace';

const ALL = [
  'clients.view',
  'clients.manage',
  'catalog.view',
  'catalog.manage',
  'users.manage',
  'roles.manage',
  'documents.export',
];

function client(n: number, extra: Record<string, unknown> = {}) {
  return { id: `c${n}`, code: `C${n}`, name: `Client ${n}`, type: 'company', ice: '', contact: '', phone: '', city: 'Rabat', active: 1, ...extra };
}

// records.index answers one page of 25 out of 120 rows, on the page asked for.
function paged_clients(operation: string, args: Record<string, unknown>) {
  if (operation !== 'records.index') return null;
  const page = typeof args.page === 'number' ? args.page : 1;
  return { rows: [client(page)], total: 120, page, page_size: 25, pages: 5 };
}

function mount(page: 'clients' | 'catalog' | 'users' | 'roles', answer: Answer, options: { initialCreate?: boolean; permissions?: string[] } = {}) {
  const harness = shell_harness(answer, options.permissions ?? ALL);
  const dirty = vi.fn();
  render(harness.wrap(<RecordsWorkspace page={page} dirty={dirty} initialCreate={options.initialCreate ?? false} />));
  return { ...harness, dirty };
}

const next_button = () => screen.getByRole('button', { name: translate('next') });

let fake: FakeNative | undefined;
afterEach(() => {
  fake?.uninstall();
  fake = undefined;
  set_session_token(null);
});

describe('clients list', () => {
  it('asks for page 1 again when the search changes on page 4', async () => {
    const h = mount('clients', (op, args) => paged_clients(op, args));
    for (let i = 0; i < 3; i++) {
      await screen.findByText(`Client ${i + 1}`);
      fireEvent.click(next_button());
    }
    await screen.findByText('Client 4');
    fireEvent.change(screen.getByPlaceholderText(translate('uxSearchClients')), { target: { value: 'rab' } });
    await screen.findByText('Client 1');
    const index = h.calls_of('records.index');
    expect(index.map((a) => a.page)).toEqual([1, 2, 3, 4, 1]);
    expect(index.at(-1)).toEqual({ entity: 'clients', search: 'rab', status: 'all', page: 1 });
    // The status filter resets the page the same way.
    fireEvent.click(next_button());
    await screen.findByText('Client 2');
    fireEvent.change(screen.getByLabelText(translate('status')), { target: { value: '0' } });
    await screen.findByText('Client 1');
    expect(h.calls_of('records.index').at(-1)).toEqual({ entity: 'clients', search: 'rab', status: '0', page: 1 });
  });

  it('sends one request for a double click on next', async () => {
    const second = deferred();
    const h = mount('clients', (op, args) => (args.page === 2 ? second.promise : paged_clients(op, args)));
    await screen.findByText('Client 1');
    const next = next_button();
    fireEvent.click(next);
    fireEvent.click(next);
    await act(async () => second.resolve(paged_clients('records.index', { page: 2 })));
    await screen.findByText('Client 2');
    expect(h.calls_of('records.index').map((a) => a.page)).toEqual([1, 2]);
  });

  it('shows the empty and the filtered states with their actions', async () => {
    const h = mount('clients', () => ({ rows: [], total: 0, page: 1, page_size: 25, pages: 1 }));
    await screen.findByText(translate('listEmpty_clients'));
    expect(screen.getByText(translate('uxCreateFirstClient'))).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText(translate('uxSearchClients')), { target: { value: 'zz' } });
    await screen.findByText(translate('listNoResults_clients'));
    expect(screen.getByText(translate('uxTryFilters'))).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: translate('resetFilters') })[0] as HTMLElement);
    await screen.findByText(translate('listEmpty_clients'));
    expect(h.calls_of('records.index').at(-1)).toEqual({ entity: 'clients', search: '', status: 'all', page: 1 });
  });

  it('offers no management without the manage permission, and no export without the export permission', async () => {
    mount('clients', (op, args) => paged_clients(op, args), { permissions: ['clients.view'] });
    await screen.findByText('Client 1');
    expect(screen.queryByText(`+ ${translate('newClient')}`)).toBeNull();
    expect(screen.queryByText(translate('importData'))).toBeNull();
    expect(screen.queryByText(translate('exportCsv'))).toBeNull();
    expect(screen.queryByRole('button', { name: translate('listActionsFor', { name: 'Client 1' }) })).toBeNull();
  });

  it('exports the current search and status to the chosen file, once at a time', async () => {
    const written = deferred();
    fake = install_fake_native((message) => {
      if (message.command === 'dialog_save') return '/home/u/clients.csv';
      if (message.command === 'quillance_save_csv') return written.promise;
      return null;
    });
    const h = mount('clients', (op, args) => paged_clients(op, args));
    await screen.findByText('Client 1');
    fireEvent.change(screen.getByPlaceholderText(translate('uxSearchClients')), { target: { value: 'rab' } });
    await screen.findByText('Client 1');
    const button = screen.getByRole('button', { name: translate('exportCsv') });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(fake?.messages.filter((m) => m.command === 'quillance_save_csv')).toHaveLength(1));
    await act(async () => written.resolve({ ok: true, path: '/home/u/clients.csv' }));
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: translate('uxCsvSaved'), tone: 'success' }));
    expect(fake.messages).toEqual([
      { command: 'dialog_save', options: { defaultPath: 'clients.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } },
      { command: 'quillance_save_csv', token: null, operation: 'records.csv', args: { entity: 'clients', search: 'rab', status: 'all' }, path: '/home/u/clients.csv' },
    ]);
  });

  it('shows a failed export and keeps the list; a cancelled dialog does nothing', async () => {
    let answers: unknown[] = [null];
    fake = install_fake_native((message) => {
      if (message.command === 'dialog_save') return answers.shift();
      throw new Error('FILE_EXISTS');
    });
    const h = mount('clients', (op, args) => paged_clients(op, args));
    await screen.findByText('Client 1');
    fireEvent.click(screen.getByRole('button', { name: translate('exportCsv') }));
    await waitFor(() => expect(fake?.messages).toHaveLength(1));
    // The cancelled export is over only once its button is free again: a click before that is
    // refused, however long a loaded machine takes to get there.
    const exporter = screen.getByRole('button', { name: translate('exportCsv') }) as HTMLButtonElement;
    await waitFor(() => expect(exporter.disabled).toBe(false));
    expect(h.state.notes).toEqual([]);
    answers = ['/tmp/clients.csv'];
    fireEvent.click(screen.getByRole('button', { name: translate('exportCsv') }));
    await waitFor(() => expect(h.state.notes).toHaveLength(1));
    expect(h.state.notes[0]?.tone).toBe('error');
    expect(h.state.notes[0]?.text).toMatch(/existe déjà/);
    expect(screen.getByText('Client 1')).toBeTruthy();
  });

  it('archives after the warning question, then reloads the list', async () => {
    fake = install_fake_native((message) => (message.command === 'dialog_message' ? true : null));
    const h = mount('clients', (op, args) => (op === 'records.archive' ? { ok: true } : paged_clients(op, args)));
    await screen.findByText('Client 1');
    fireEvent.click(screen.getByRole('button', { name: translate('listActionsFor', { name: 'Client 1' }) }));
    fireEvent.click(screen.getByRole('menuitem', { name: translate('archive') }));
    await waitFor(() => expect(h.calls_of('records.archive')).toEqual([{ entity: 'clients', id: 'c1' }]));
    await waitFor(() => expect(h.calls_of('records.index')).toHaveLength(2));
    expect(fake.messages[0]).toMatchObject({
      command: 'dialog_message',
      message: `${translate('confirmArchive')}\n\nClient 1`,
      options: { kind: 'warning', okLabel: translate('archive'), cancelLabel: translate('cancel') },
    });
  });

  it('deletes nothing when the question is declined, and a refused delete changes nothing', async () => {
    let confirm = false;
    fake = install_fake_native((message) => (message.command === 'dialog_message' ? confirm : null));
    const h = mount('clients', (op, args) => {
      if (op === 'records.delete') throw new Error('REFERENCE_IN_USE');
      return paged_clients(op, args);
    });
    await screen.findByText('Client 1');
    const remove = async () => {
      fireEvent.click(screen.getByRole('button', { name: translate('listActionsFor', { name: 'Client 1' }) }));
      fireEvent.click(screen.getByRole('menuitem', { name: translate('delete') }));
      await waitFor(() => expect(fake?.messages.length).toBeGreaterThan(0));
    };
    await remove();
    await act(async () => {});
    expect(h.calls_of('records.delete')).toEqual([]);
    confirm = true;
    await remove();
    await waitFor(() => expect(h.calls_of('records.delete')).toHaveLength(1));
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: 'Cet élément est utilisé. Vous pouvez le désactiver.', tone: 'error' }));
    expect(h.calls_of('records.index')).toHaveLength(1);
  });
});

describe('import from the list', () => {
  it('replaces the page with the wizard, passes its dirty state on and reloads the list after a commit', async () => {
    const summary = { created: 1, duplicates: 0, errors: 0, ignored: 0, total: 1, updated: 0, valid: 1 };
    const h = mount('catalog', (op, args) => {
      if (op === 'imports.preview') return { fingerprint: 'fp', page: 1, pages: 1, rows: [], summary };
      if (op === 'imports.commit') return summary;
      return paged_clients(op, args);
    });
    await screen.findByText('Client 1');
    fireEvent.click(screen.getByRole('button', { name: translate('importData') }));
    expect(screen.getByRole('heading', { name: translate('importData') })).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
    const file = new File(['reference;name\n'], 'items.csv', { type: 'text/csv' });
    fireEvent.change(document.getElementById('import-file') as HTMLInputElement, { target: { files: [file] } });
    await screen.findByText('items.csv');
    expect(h.dirty).toHaveBeenLastCalledWith(true);
    for (let step = 1; step <= 3; step++) {
      fireEvent.click(document.querySelector('.import-next') as HTMLElement);
      await waitFor(() => expect(document.querySelector('.importer')?.getAttribute('data-step')).toBe(String(step)));
    }
    fireEvent.click(document.querySelector('.import-commit') as HTMLElement);
    await waitFor(() => expect(document.querySelector('.importer')?.getAttribute('data-step')).toBe('4'));
    expect(h.calls_of('imports.preview')[0]).toMatchObject({ entity: 'catalog_items', policy: 'ignore', page: 1 });
    expect(h.dirty).toHaveBeenLastCalledWith(false);
    fireEvent.click(screen.getByRole('button', { name: translate('close') }));
    await screen.findByText('Client 1');
    expect(h.calls_of('records.index')).toHaveLength(2);
  });
});

describe('client and catalogue forms', () => {
  it('creates a client from the creation mode with its defaults, then returns to the reloaded list', async () => {
    const h = mount('clients', (op, args) => (op === 'records.save' ? { id: 'new' } : paged_clients(op, args)), { initialCreate: true });
    expect(h.calls_of('records.index')).toHaveLength(1);
    fireEvent.change(screen.getByLabelText(translate('code')), { target: { value: 'C100' } });
    fireEvent.change(screen.getByLabelText(translate('name')), { target: { value: 'Atlas SARL' } });
    expect(h.dirty).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('records.save')).toHaveLength(1));
    expect(h.calls_of('records.save')[0]).toEqual({
      entity: 'clients',
      record: { active: 1, type: 'company', country: 'Maroc', code: 'C100', name: 'Atlas SARL' },
    });
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: 'Client enregistré', tone: 'success' }));
    await screen.findByText('Client 1');
    expect(h.dirty).toHaveBeenLastCalledWith(false);
    expect(h.calls_of('records.index')).toHaveLength(2);
  });

  it('keeps the form and marks the field the back end refused', async () => {
    mount('clients', (op, args) => {
      if (op === 'records.save') throw new Error('INVALID_ICE');
      return paged_clients(op, args);
    }, { initialCreate: true });
    fireEvent.change(screen.getByLabelText(translate('code')), { target: { value: 'C1' } });
    fireEvent.change(screen.getByLabelText(translate('name')), { target: { value: 'A' } });
    fireEvent.change(screen.getByLabelText(translate('ice')), { target: { value: '123' } });
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    const ice = screen.getByLabelText(translate('ice'));
    await waitFor(() => expect(ice.getAttribute('aria-invalid')).toBe('true'));
    expect((screen.getByLabelText(translate('code')) as HTMLInputElement).value).toBe('C1');
  });

  it('sends catalogue numbers in cents and basis points, an empty discount as 0, and refuses VAT 100.01', async () => {
    const h = mount('catalog', (op) => (op === 'records.save' ? { id: 'i1' } : { rows: [], total: 0, page: 1, page_size: 25, pages: 1 }), {
      initialCreate: true,
    });
    const vat = screen.getByLabelText(translate('tax_bp')) as HTMLInputElement;
    expect(vat.value).toBe('20.00');
    expect((screen.getByLabelText(translate('price_cents')) as HTMLInputElement).value).toBe('0.00');
    fireEvent.change(screen.getByLabelText(translate('reference')), { target: { value: 'P-1' } });
    fireEvent.change(screen.getByLabelText(translate('listProduct')), { target: { value: 'Papier' } });
    fireEvent.change(screen.getByLabelText(translate('price_cents')), { target: { value: '12,5' } });
    fireEvent.change(screen.getByLabelText(translate('discount_bp')), { target: { value: '' } });
    fireEvent.change(vat, { target: { value: '100.01' } });
    const save = screen.getByRole('button', { name: translate('save') }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(vat.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText(translate('uxInvalidField'))).toBeTruthy();
    fireEvent.change(vat, { target: { value: '5,5' } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(h.calls_of('records.save')).toHaveLength(1));
    expect(h.calls_of('records.save')[0]?.record).toMatchObject({ reference: 'P-1', name: 'Papier', price_cents: 1250, tax_bp: 550, discount_bp: 0, unit: 'u', type: 'product' });
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: 'Produit / service enregistré', tone: 'success' }));
  });

  it('asks before leaving a changed form, and leaves at once when nothing changed', async () => {
    mount('clients', (op, args) => paged_clients(op, args));
    await screen.findByText('Client 1');
    fireEvent.click(screen.getByRole('button', { name: translate('openRow') }));
    fireEvent.click(screen.getByRole('button', { name: translate('edit') }));
    fireEvent.click(screen.getByRole('button', { name: translate('cancel') }));
    // Back on the detail it came from, with no question.
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Client 1' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: translate('edit') }));
    fireEvent.change(screen.getByLabelText(translate('city')), { target: { value: 'Fès' } });
    fireEvent.click(screen.getByRole('button', { name: translate('cancel') }));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: translate('formContinue') }));
    expect((screen.getByLabelText(translate('city')) as HTMLInputElement).value).toBe('Fès');
    fireEvent.click(screen.getByRole('button', { name: translate('cancel') }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('formLeave') }));
    expect(screen.getByRole('heading', { name: 'Client 1' })).toBeTruthy();
  });

  it('shows the client profile with dashes for empty values and the activity panel handed in', async () => {
    const harness = shell_harness((op, args) => paged_clients(op, args), ALL);
    render(
      harness.wrap(
        <RecordsWorkspace page="clients" dirty={() => {}} initialCreate={false} clientActivity={(id) => <p data-testid="activity">{id}</p>} />,
      ),
    );
    await screen.findByText('Client 1');
    fireEvent.click(screen.getByRole('button', { name: translate('openRow') }));
    expect(screen.getByTestId('activity').textContent).toBe('c1');
    const email = document.querySelector('[data-field="email"] dd');
    expect(email?.textContent).toBe('—');
    expect(document.querySelector('[data-field="type"] dd')?.textContent).toBe(translate('companyType'));
  });
});

const ROLES = [
  { id: 'admin', name: 'Administrateur', permissions: '[]', active: 1 },
  { id: 'r1', name: 'Ventes', permissions: '["clients.view","invoices.view"]', active: 1 },
  { id: 'r2', name: 'Ancien', permissions: 'broken', active: 0 },
];
const USERS = [
  { id: 'u1', username: 'amina', name: 'Amina', role_id: 'admin', active: 1 },
  { id: 'u2', username: 'karim', name: 'Karim', role_id: 'gone', active: 1 },
];

function access_backend(op: string, args: Record<string, unknown>) {
  if (op === 'records.list') return args.entity === 'roles' ? ROLES : USERS;
  if (op === 'records.save') return { id: 'x' };
  return null;
}

describe('users and roles', () => {
  it('lists roles with their counts and types, and never offers to edit the administrator role', async () => {
    mount('roles', access_backend);
    await screen.findByText('Ventes');
    const row = (id: string) => document.querySelector(`tr[data-id="${id}"]`) as HTMLElement;
    expect(within(row('admin')).getByText(translate('listSystem'))).toBeTruthy();
    expect(within(row('r1')).getByText(translate('listCustom'))).toBeTruthy();
    expect(within(row('r1')).getByText('2')).toBeTruthy();
    expect(within(row('r2')).getByText('0')).toBeTruthy();
    expect(within(row('admin')).queryByRole('button', { name: /Actions pour/ })).toBeNull();
    fireEvent.click(within(row('admin')).getByRole('button', { name: translate('openRow') }));
    expect(screen.getByText(translate('systemProtected'))).toBeTruthy();
    expect(screen.getByText(translate('systemRole'))).toBeTruthy();
    expect(screen.queryByRole('button', { name: translate('edit') })).toBeNull();
    expect(screen.getByText(translate('noPermissions'))).toBeTruthy();
  });

  it('filters users on screen by text and status, and names unknown roles', async () => {
    const h = mount('users', access_backend);
    await screen.findByText('Karim');
    expect(within(document.querySelector('tr[data-id="u2"]') as HTMLElement).getByText(translate('listRoleUnavailable'))).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText(translate('listSearch_users')), { target: { value: 'AMI' } });
    expect(screen.queryByText('Karim')).toBeNull();
    expect(screen.getByText('Amina')).toBeTruthy();
    fireEvent.change(screen.getByLabelText(translate('status')), { target: { value: '0' } });
    expect(screen.getByText(translate('listNoResults_users'))).toBeTruthy();
    // Filtering never asks the back end again.
    expect(h.calls_of('records.list')).toEqual([{ entity: 'users' }, { entity: 'roles' }]);
  });

  it('creates a role with the picker and signs out after the save', async () => {
    const h = mount('roles', access_backend, { initialCreate: true });
    fireEvent.change(screen.getByLabelText(translate('listUserName')), { target: { value: 'Comptoir' } });
    const box = (label: string) => screen.getByRole('checkbox', { name: label }) as HTMLInputElement;
    fireEvent.click(box('Factures — Modifier'));
    expect(box('Factures — Détail').checked).toBe(true);
    expect(box('Clients — Détail').checked).toBe(true);
    fireEvent.click(box('Avoirs — Modifier'));
    expect(box('Avoirs — Détail').checked).toBe(true);
    fireEvent.click(box('Clients — Détail'));
    expect(box('Factures — Modifier').checked).toBe(false);
    expect(box('Factures — Détail').checked).toBe(true);
    expect(box('Avoirs — Modifier').checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.state.logouts).toBe(1));
    expect(h.calls_of('records.save')).toEqual([
      {
        entity: 'roles',
        record: {
          active: 1,
          type: 'product',
          country: 'Maroc',
          unit: 'u',
          price_cents: 0,
          tax_bp: 2000,
          discount_bp: 0,
          name: 'Comptoir',
          permissions: ['invoices.view', 'credits.manage', 'credits.view'],
        },
      },
    ]);
    expect(h.state.notes).toContainEqual({ text: 'Rôle enregistré — reconnectez-vous', tone: 'success' });
  });

  it('asks before saving a user set to inactive, keeps the password unless changed, and signs out', async () => {
    const h = mount('users', access_backend);
    await screen.findByText('Karim');
    fireEvent.click(screen.getByRole('button', { name: translate('listActionsFor', { name: 'Amina' }) }));
    fireEvent.click(screen.getByRole('menuitem', { name: translate('edit') }));
    expect(screen.queryByLabelText(translate('password'))).toBeNull();
    // Only active roles are offered.
    const role = screen.getByLabelText(translate('role')) as HTMLSelectElement;
    expect([...role.options].map((o) => o.textContent)).toEqual(['—', 'Administrateur', 'Ventes']);
    fireEvent.change(screen.getByLabelText(translate('status')), { target: { value: '0' } });
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(`${translate('confirmArchive')} · Amina`)).toBeTruthy();
    expect(h.calls_of('records.save')).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.state.logouts).toBe(1));
    expect(h.calls_of('records.save')[0]).toEqual({
      entity: 'users',
      record: { id: 'u1', username: 'amina', name: 'Amina', role_id: 'admin', active: 0, password: '' },
    });
    expect(h.state.notes).toContainEqual({ text: 'Utilisateur enregistré — reconnectez-vous', tone: 'success' });
  });

  it('requires a password of ten characters for a new user', () => {
    mount('users', access_backend, { initialCreate: true });
    const password = screen.getByLabelText(translate('password')) as HTMLInputElement;
    expect(password.required).toBe(true);
    expect(password.minLength).toBe(10);
    expect(password.type).toBe('password');
    expect(screen.getByText(translate('passwordHelp'))).toBeTruthy();
  });
});
