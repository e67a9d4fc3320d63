import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { install_fake_native, type FakeNative } from '../../bridge/fake_native';
import { error_message_of, translate } from '../../i18n';
import { deferred, shell_harness, type Deferred, type Harness } from '../../lib/test_support';
import { ReportsPage } from './ReportsPage';

configure({ asyncUtilTimeout: 5000 });

type Json = Record<string, unknown>;

const EVERYTHING = ['reports.view', 'clients.view', 'documents.export'];
const CLIENTS = { rows: [{ id: 'c1', name: 'Atlas SARL' }, { id: 'c2', name: 'Boulangerie du Port' }], total: 2, page: 1, page_size: 100, pages: 1 };
const TAXES = [
  { id: 't20', label: 'TVA 20 %', rate_bp: 2000, active: 1 },
  { id: 't10', label: 'TVA 10 %', rate_bp: 1000, active: 1 },
];

function invoices_result(args: Json, total = 30): Json {
  const page = typeof args.page === 'number' ? args.page : 1;
  return {
    report: args.report,
    columns: ['id', 'number', 'date', 'due_date', 'client', 'status', 'net_cents', 'tax_cents', 'total_cents', 'credited_cents', 'paid_cents', 'balance_cents', 'days_overdue'],
    rows:
      total === 0
        ? []
        : [
            {
              id: `i${page}`,
              number: `FAC-2026-00${page}`,
              date: '2026-11-02',
              due_date: '2026-12-02',
              client: 'Atlas SARL',
              client_id: 'c1',
              status: 'overdue',
              net_cents: 100000,
              tax_cents: 20000,
              total_cents: 120000,
              credited_cents: 0,
              paid_cents: 0,
              balance_cents: 120000,
              days_overdue: 12,
            },
          ],
    summary: { total_cents: 120000, balance_cents: 120000, paid_cents: 0, credited_cents: 0, net_cents: 100000, tax_cents: 20000 },
    total,
    page,
    pages: Math.max(1, Math.ceil(total / 25)),
    filters: { as_of: '2026-12-14', client_id: args.client_id ?? '', date_end: args.date_end ?? '', date_start: args.date_start ?? '', status: args.status ?? '', tax_bp: -1 },
  };
}

let fake: FakeNative | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

interface Backend {
  run?: (args: Json) => unknown;
  native?: (message: Json) => unknown;
}

function mount(permissions: readonly string[] = EVERYTHING, backend: Backend = {}) {
  const h = shell_harness((operation, args) => {
    if (operation === 'records.index') return CLIENTS;
    if (operation === 'tax.list') return TAXES;
    if (operation === 'reports.run') return backend.run ? backend.run(args) : invoices_result(args);
    if (operation === 'reports.render') return { html: '<!doctype html><html><body>page</body></html>' };
    throw new Error('UNKNOWN_OPERATION');
  }, permissions);
  fake = install_fake_native((message) => (backend.native ? backend.native(message) : null));
  render(h.wrap(<ReportsPage />));
  return h;
}

const native_of = (command: string) => (fake?.messages ?? []).filter((m) => m.command === command);
const choose = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const run_button = () => screen.getByRole('button', { name: translate('reportRun') });
const output = (name: string) => document.querySelector(`[data-output="${name}"]`) as HTMLButtonElement | null;

async function run_invoices(h: Harness) {
  choose(translate('reportSelect'), 'invoices');
  await screen.findByRole('option', { name: 'Atlas SARL' });
  choose(translate('client'), 'c1');
  choose(translate('date_start'), '2026-11-01');
  choose(translate('date_end'), '2026-11-30');
  fireEvent.click(run_button());
  await screen.findByText('FAC-2026-001');
  return h;
}

describe('ReportsPage', () => {
  it('runs the applied filters, names them in the results header and pages through the rows', async () => {
    const h = mount();
    expect(screen.getByText(translate('w4ReportStart'))).toBeTruthy();
    expect(h.calls_of('reports.run')).toEqual([]);
    await run_invoices(h);
    expect(h.calls_of('reports.run')).toEqual([
      { report: 'invoices', date_start: '2026-11-01', date_end: '2026-11-30', client_id: 'c1', status: '', tax_bp: '', page: 1 },
    ]);
    const applied = document.querySelector('.reports-applied')?.textContent ?? '';
    expect(applied).toContain(`${translate('w4AppliedFilters')}: ${translate('w4Period')}: `);
    expect(applied).toContain(`${translate('client')}: Atlas SARL`);
    // The id and client_id columns are never shown.
    const headers = [...document.querySelectorAll('.reports-table th')].map((th) => th.textContent);
    expect(headers[0]).toBe(translate('number'));
    expect(headers).toHaveLength(12);

    fireEvent.click(screen.getByRole('button', { name: translate('next') }));
    await screen.findByText('FAC-2026-002');
    expect(h.calls_of('reports.run').at(-1)).toMatchObject({ report: 'invoices', client_id: 'c1', page: 2 });
    expect(screen.queryByText('FAC-2026-001')).toBeNull();
  });

  it('changing the kind empties the filters and the results before any run', async () => {
    const h = await run_invoices(mount());
    choose(translate('status'), 'validated');
    choose(translate('reportSelect'), 'vat');
    expect(screen.getByText(translate('w4ReportStart'))).toBeTruthy();
    expect(screen.queryByText('FAC-2026-001')).toBeNull();
    expect((screen.getByLabelText(translate('client')) as HTMLSelectElement).value).toBe('');
    expect((screen.getByLabelText(translate('date_start')) as HTMLInputElement).value).toBe('');
    // The vat report has no status field; its title heads the selector and the results.
    expect(screen.queryByLabelText(translate('status'))).toBeNull();
    expect(screen.getAllByRole('heading', { name: translate('vat') })).toHaveLength(2);
    expect(h.calls_of('reports.run')).toHaveLength(1);
    expect(output('preview')?.disabled).toBe(true);
  });

  it('shows the pending notice after a change, and the CSV still takes the filters of the last run', async () => {
    const h = await run_invoices(
      mount(EVERYTHING, {
        native: (message) => (message.command === 'dialog_save' ? '/tmp/r.csv' : message.command === 'quillance_save_csv' ? { ok: true } : null),
      }),
    );
    expect(screen.queryByText(translate('w4PendingFilters'))).toBeNull();
    choose(translate('client'), 'c2');
    expect(screen.getByText(translate('w4PendingFilters'))).toBeTruthy();
    fireEvent.click(output('csv') as HTMLButtonElement);
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: translate('uxCsvSaved'), tone: 'success' }));
    const [dialog] = native_of('dialog_save');
    expect(dialog?.options).toEqual({ defaultPath: 'invoices.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    const [csv] = native_of('quillance_save_csv');
    expect(csv).toMatchObject({
      operation: 'reports.csv',
      path: '/tmp/r.csv',
      args: { report: 'invoices', date_start: '2026-11-01', date_end: '2026-11-30', client_id: 'c1', status: '', tax_bp: '', language: 'fr' },
    });
  });

  it.each([
    // A refused export keeps the alert and says why in a notification.
    ['a refused PDF', (m: Json) => (m.command === 'dialog_save' ? '/tmp/r.pdf' : Promise.reject(new Error('EXPORT_LIMIT'))), 'EXPORT_LIMIT', 1],
    // A CSV command that answers without ok is a failed write.
    ['a CSV reply without ok', (m: Json) => (m.command === 'dialog_save' ? '/tmp/r.csv' : { ok: false }), 'FILE_WRITE_ERROR', 0],
  ] as const)('%s shows the export alert and the translated error', async (_why, native, code, document_calls) => {
    const h = await run_invoices(mount(EVERYTHING, { native }));
    fireEvent.click(output(code === 'EXPORT_LIMIT' ? 'pdf' : 'csv') as HTMLButtonElement);
    await screen.findByText(translate('w4ExportError'));
    expect(h.state.notes).toContainEqual({ text: error_message_of(new Error(code)), tone: 'error' });
    expect(native_of('quillance_document')).toHaveLength(document_calls);
    expect(document.body.textContent).not.toContain(code);
  });

  it('an ended session during an export signs out instead of showing the export alert', async () => {
    const h = await run_invoices(mount(EVERYTHING, { native: (m) => (m.command === 'dialog_save' ? '/tmp/r.csv' : Promise.reject(new Error('UNAUTHORIZED'))) }));
    fireEvent.click(output('csv') as HTMLButtonElement);
    await waitFor(() => expect(h.state.logouts).toBe(1));
    expect(h.state.notes).toEqual([{ text: translate('unauthorized'), tone: 'error' }]);
    expect(screen.queryByText(translate('w4ExportError'))).toBeNull();
  });

  it('a cancelled PDF dialog sends no document command and shows nothing', async () => {
    const h = await run_invoices(mount(EVERYTHING, { native: (m) => (m.command === 'dialog_save' ? null : { ok: true, status: 'pdf_saved' }) }));
    fireEvent.click(output('pdf') as HTMLButtonElement);
    await waitFor(() => expect(output('pdf')?.disabled).toBe(false));
    expect(native_of('dialog_save')[0]?.options).toEqual({ defaultPath: 'rapport-invoices.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    expect(native_of('quillance_document')).toEqual([]);
    expect(screen.queryByText(translate('w4ExportError'))).toBeNull();
    expect(h.state.notes).toEqual([]);
  });

  it('prints the applied filters with no path, and previews them in a sandboxed frame', async () => {
    const h = await run_invoices(mount(EVERYTHING, { native: () => ({ ok: true, status: 'print_dialog_opened' }) }));
    fireEvent.click(output('print') as HTMLButtonElement);
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: translate('uxPrintOpened'), tone: 'success' }));
    expect(native_of('quillance_document')[0]).toMatchObject({ action: 'print', args: { report: 'invoices', client_id: 'c1', path: null, language: 'fr' } });

    fireEvent.click(output('preview') as HTMLButtonElement);
    const frame = (await screen.findByTitle(translate('preview'))) as HTMLIFrameElement;
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.className).toBe('document-preview');
    expect(h.calls_of('reports.render')).toEqual([{ report: 'invoices', date_start: '2026-11-01', date_end: '2026-11-30', client_id: 'c1', status: '', tax_bp: '', language: 'fr' }]);
    fireEvent.click(screen.getByRole('button', { name: translate('back') }));
    expect(screen.getByText('FAC-2026-001')).toBeTruthy();
  });

  it('an empty result disables every export and shows the empty state of the reports, with a reset that applies no filter', async () => {
    const h = mount(EVERYTHING, { run: (args) => invoices_result(args, 0) });
    await run_invoices_empty();
    for (const name of ['preview', 'csv', 'pdf', 'print']) expect(output(name)?.disabled, name).toBe(true);
    expect(screen.getByText(translate('uxNoExportResults'))).toBeTruthy();
    fireEvent.click(within(document.querySelector('.ux-empty') as HTMLElement).getByRole('button', { name: translate('resetFilters') }));
    await waitFor(() => expect(h.calls_of('reports.run')).toHaveLength(2));
    expect(h.calls_of('reports.run')[1]).toEqual({ report: 'turnover', date_start: '', date_end: '', client_id: '', status: '', tax_bp: '', page: 1 });
    await screen.findByText(translate('listEmpty_reports'));
    expect(document.querySelector('.reports-applied')?.textContent).toBe(`${translate('w4AppliedFilters')}: ${translate('w4AllData')}`);

    async function run_invoices_empty() {
      await screen.findByRole('option', { name: 'TVA 20 %' });
      choose(translate('tax_bp'), '2000');
      fireEvent.click(run_button());
      await screen.findByText(translate('listNoResults_reports'));
      expect(h.calls_of('reports.run')[0]).toMatchObject({ report: 'turnover', tax_bp: 2000 });
      expect(document.querySelector('.reports-applied')?.textContent).toBe(`${translate('w4AppliedFilters')}: ${translate('tax')}: 20.00 %`);
    }
  });

  it.each([
    // The export right adds the three file outputs to the preview.
    ['every right', EVERYTHING, ['preview', 'csv', 'pdf', 'print'], true],
    ['no export right', ['reports.view', 'clients.view'], ['preview'], true],
    // Without the clients right there is no client filter and no client list is asked for.
    ['no clients right', ['reports.view', 'documents.export'], ['preview', 'csv', 'pdf', 'print'], false],
  ] as const)('with %s the page shows what the role allows', async (_why, permissions, outputs, client_filter) => {
    const h = mount(permissions);
    await waitFor(() => expect(h.calls_of('tax.list')).toHaveLength(1));
    expect([...document.querySelectorAll('[data-output]')].map((b) => (b as HTMLElement).dataset.output)).toEqual(outputs);
    expect(screen.queryByLabelText(translate('client')) !== null).toBe(client_filter);
    expect(h.calls_of('records.index').length > 0).toBe(client_filter);
  });

  it('refuses a second run while one lasts, and retries a failed run with the same filters', async () => {
    const pending: Deferred<unknown>[] = [];
    const h = mount(EVERYTHING, {
      run: () => {
        const reply = deferred<unknown>();
        pending.push(reply);
        return reply.promise;
      },
    });
    choose(translate('reportSelect'), 'invoices');
    fireEvent.click(run_button());
    await waitFor(() => expect(pending).toHaveLength(1));
    fireEvent.submit(document.querySelector('form.reports-filters') as HTMLFormElement);
    expect(pending).toHaveLength(1);
    expect((screen.getByLabelText(translate('reportSelect')) as HTMLSelectElement).disabled).toBe(true);
    await act(async () => pending[0]?.resolve(invoices_result({ report: 'invoices', page: 1 })));
    await screen.findByText('FAC-2026-001');

    fireEvent.click(screen.getByRole('button', { name: translate('next') }));
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]?.reject(new Error('STORAGE_ERROR')));
    await screen.findByText(translate('w4ReportError'));
    // Nothing is left to export that the applied filters did not produce.
    expect(output('csv')?.disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: translate('startupRetry') }));
    await waitFor(() => expect(pending).toHaveLength(3));
    expect(h.calls_of('reports.run')[2]).toEqual(h.calls_of('reports.run')[1]);
    await act(async () => pending[2]?.resolve(invoices_result({ report: 'invoices', page: 2 })));
    await screen.findByText('FAC-2026-002');
  });

  it('keeps the client list of the latest search when an earlier answer arrives late', async () => {
    const replies = new Map<string, Deferred<unknown>>();
    const h = shell_harness((operation, args) => {
      if (operation === 'records.index') {
        const reply = deferred<unknown>();
        replies.set(String(args.search), reply);
        return reply.promise;
      }
      return operation === 'tax.list' ? TAXES : null;
    }, EVERYTHING);
    render(h.wrap(<ReportsPage />));
    const search = screen.getByLabelText(`${translate('search')} · ${translate('client')}`);
    fireEvent.change(search, { target: { value: 'atl' } });
    fireEvent.change(search, { target: { value: 'bou' } });
    await waitFor(() => expect(replies.has('bou')).toBe(true));
    await act(async () => replies.get('bou')?.resolve({ rows: [{ id: 'c2', name: 'Boulangerie du Port' }] }));
    await act(async () => replies.get('atl')?.resolve({ rows: [{ id: 'c1', name: 'Atlas SARL' }] }));
    await screen.findByRole('option', { name: 'Boulangerie du Port' });
    expect(screen.queryByRole('option', { name: 'Atlas SARL' })).toBeNull();
    expect(h.calls_of('records.index').at(-1)).toEqual({ entity: 'clients', page_size: 100, search: 'bou' });
  });
});
