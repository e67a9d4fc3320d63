import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { install_fake_native, type FakeNative } from '../../bridge/fake_native';
import { error_message_of, translate } from '../../i18n';
import type { Run } from '../../lib';
import { deferred, shell_harness, type Deferred, type Harness } from '../../lib/test_support';
import { check_order_integer, fetch_orders_index, parse_snapshot } from './api';
import { check_order_form, order_to_draft } from './form';
import { OrderDetailPanel } from './OrderDetailPanel';
import { OrderEditor } from './OrderEditor';
import { OrdersWorkspace } from './OrdersWorkspace';
import { QuotationConversionPanel } from './QuotationConversionPanel';

const INVALID = error_message_of(new Error('INVALID_ORDER_DATA'));
const pause = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));
const ALL = ['orders.view', 'orders.manage', 'orders.confirm', 'clients.view', 'catalog.view', 'documents.export', 'quotations.view', 'quotations.validate'];

let fake: FakeNative | null = null;
let harness: Harness | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  harness = null;
});

type Handler = (operation: string, args: Record<string, unknown>) => unknown;
let handler: Handler = () => null;

// The back end answers through `handler`: operations the screens send through the shell, and the
// native commands (dialogs, document output) the shared output panel sends over the bridge.
function backend(answer: Handler) {
  handler = answer;
  fake = install_fake_native((message) => {
    if (message.command === 'quillance_request') return answer(message.operation as string, message.args as Record<string, unknown>);
    return answer(message.command as string, {});
  });
  return fake;
}
const requests = (operation: string) => [
  ...(harness?.calls_of(operation) ?? []),
  ...(fake?.messages ?? []).filter((m) => m.command === 'quillance_request' && m.operation === operation).map((m) => m.args as Record<string, unknown>),
];
// The request function a screen would get, for the reply checks called directly.
const direct_run: Run = async <T,>(operation: string, args: Record<string, unknown> = {}) => (await handler(operation, args)) as T;

function mount(ui: React.ReactNode, permissions = ALL) {
  const h = shell_harness((operation, args) => handler(operation, args), permissions);
  harness = h;
  const opened: unknown[] = [];
  h.context.open = (target) => opened.push(target);
  render(h.wrap(ui));
  return { h, opened };
}

const CLIENTS = [
  { id: 'c1', name: 'Atlas SARL', active: 1 },
  { id: 'c2', name: 'Ancien client', active: 0 },
];
const SNAPSHOT = JSON.stringify({ name: 'Atlas SARL', city: 'Rabat', ice: '001' });
const COMPANY = JSON.stringify({ name: 'Tavmir', city: 'Casablanca' });

function detail(overrides: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) {
  return {
    catalogue_metadata_provenance: 'manual_draft',
    order: {
      id: 'o1',
      number: null,
      status: 'draft',
      client_id: 'c1',
      date: '2026-12-13',
      expected_date: null,
      notes: '',
      conditions: '',
      revision: 3,
      source_quote_id: null,
      client_snapshot: SNAPSHOT,
      company_snapshot: COMPANY,
      ...overrides,
    },
    lines: [
      {
        id: 'l1',
        item_id: null,
        item_type: 'descriptive',
        description: 'Pose',
        unit: 'h',
        quantity_milli: 1500,
        price_cents: 10000,
        discount_bp: 0,
        tax_bp: 2000,
        net_cents: 15000,
        tax_cents: 3000,
        total_cents: 18000,
      },
    ],
    totals: { gross_cents: 15000, discount_cents: 0, net_cents: 15000, tax_cents: 3000, total_cents: 18000 },
    ...extra,
  };
}

function preview_reply(total: number) {
  const amounts = { gross_cents: total, discount_cents: 0, net_cents: total, tax_cents: 0, total_cents: total };
  return { lines: [amounts], totals: amounts };
}

describe('reply checks', () => {
  it.each([
    // Each row: a stored integer as the back end may send it, and whether it passes.
    [0, true],
    ['9007199254740993', true], // beyond a safe number, sent as digits
    [-1, false],
    [1.5, false],
    ['+5', false], // a sign is not a digit
    ['', false],
    [Number.MAX_SAFE_INTEGER + 1, false],
  ])('integer %j passes: %s', (value, passes) => {
    if (passes) expect(() => check_order_integer(value)).not.toThrow();
    else expect(() => check_order_integer(value)).toThrow('INVALID_ORDER_DATA');
  });

  it.each([
    // Each row: a stored snapshot text, and whether it may be shown.
    [SNAPSHOT, true],
    [JSON.stringify({ name: 7 }), false], // the name must be a text
    [JSON.stringify({ city: 'Rabat' }), false], // no name
    [JSON.stringify({ name: 'A', address: { street: 'x' } }), false], // nested object
    [JSON.stringify({ name: 'A', phones: ['1'] }), false], // nested list
    [JSON.stringify([{ name: 'A' }]), false],
    ['{', false],
  ])('snapshot %s shown: %s', (text, shown) => {
    if (shown) expect(parse_snapshot(text).name).toBe('Atlas SARL');
    else expect(() => parse_snapshot(text)).toThrow('INVALID_ORDER_DATA');
  });

  it('refuses a whole listing whose one row has a customer that is not a text', async () => {
    backend(() => ({ rows: [{ id: 'o1', number: null, customer: 12, date: '2026-01-01', status: 'draft', total_cents: 0 }], total: 1, page: 1, page_size: 25 }));
    await expect(fetch_orders_index(direct_run, { page: 1, page_size: 25, search: '', sort: 'date', descending: true })).rejects.toThrow('INVALID_ORDER_DATA');
  });
});

describe('order form', () => {
  it('starts a new order with today, one descriptive line of 1 u at 0.00 and 20.00 % tax, and no payload without a client', () => {
    const form = order_to_draft(null, '2026-12-13');
    expect(form).toMatchObject({ client_id: '', date: '2026-12-13', expected_date: '' });
    expect(form.lines).toHaveLength(1);
    expect(form.lines[0]).toMatchObject({ item_type: 'descriptive', unit: 'u', quantity: '1', price: '0.00', discount: '0.00', tax: '20.00' });
    expect(check_order_form(form).payload).toBeNull();
  });

  it('reads typed decimals with a comma exactly and refuses what the back end would', () => {
    const base = order_to_draft(null, '2026-12-13');
    const line = base.lines[0]!;
    const form = { ...base, client_id: 'c1', lines: [{ ...line, description: 'Vis', quantity: '1,5', tax: '19,6' }] };
    expect(check_order_form(form).payload?.lines[0]).toMatchObject({ quantity_milli: 1500, tax_bp: 1960, item_id: null });
    // Each row: one change to a valid form, and the field it makes invalid.
    const cases: [Partial<typeof form>, string][] = [
      [{ lines: [{ ...form.lines[0]!, price: '1.234' }] }, `${line.key}.price`], // three decimals in a price
      [{ lines: [{ ...form.lines[0]!, quantity: '0' }] }, `${line.key}.quantity`],
      [{ notes: 'é'.repeat(1001) }, 'notes'], // 2,002 bytes
      [{ notes: 'a\tb' }, 'notes'], // a tab is a control character
      [{ expected_date: '2026-12-12' }, 'expected_date'], // before the order date
      [{ date: '2026-02-30' }, 'date'],
      [{ lines: [{ ...form.lines[0]!, item_type: 'product' }] }, `${line.key}.item_id`],
    ];
    for (const [change, field] of cases) expect(Object.keys(check_order_form({ ...form, ...change }).errors)).toEqual([field]);
    expect(check_order_form({ ...form, notes: 'ligne 1\nligne 2' }).payload?.notes).toBe('ligne 1\nligne 2');
  });
});

describe('OrderEditor', { timeout: 20000 }, () => {
  function editor(previews: Deferred[], save: (args: Record<string, unknown>) => unknown = () => ({ order: { id: 'o9' } })) {
    let saved: string | null = null;
    backend((operation, args) => {
      if (operation === 'records.list') return args.entity === 'clients' ? CLIENTS : [];
      if (operation === 'orders.preview') return previews.shift()?.promise ?? preview_reply(0);
      if (operation === 'orders.create' || operation === 'orders.update') return save(args);
      throw new Error('UNKNOWN_OPERATION');
    });
    mount(<OrderEditor onSaved={(id) => (saved = id)} onCancel={() => {}} dirty={() => {}} />);
    return { saved: () => saved };
  }

  const field = (name: string) => document.querySelector(`[name="${name}"]`) as HTMLInputElement;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });

  it('asks one preview 250 ms after the last change and drops the answer to an older form', async () => {
    const first = deferred();
    const second = deferred();
    editor([first, second]);
    await screen.findByRole('option', { name: 'Atlas SARL' });
    expect(screen.queryByRole('option', { name: 'Ancien client' })).toBeNull();
    expect(screen.getByText(translate('editorTotalsPending'))).toBeTruthy();
    type('client_id', 'c1');
    type('line-0-description', 'P');
    type('line-0-description', 'Po');
    type('line-0-description', 'Pose');
    const typed_at = performance.now();
    await pause(150);
    // Checked only when the machine kept time: a slow run may pass 250 ms in this pause.
    if (performance.now() - typed_at < 240) expect(requests('orders.preview')).toHaveLength(0);
    await pause(150);
    await waitFor(() => expect(requests('orders.preview')).toHaveLength(1));
    expect(requests('orders.preview')[0]).toMatchObject({ client_id: 'c1', lines: [{ description: 'Pose', quantity_milli: 1000, tax_bp: 2000 }] });
    // A change while the preview runs: its late answer is never shown.
    type('line-0-price', '10');
    await act(async () => first.resolve(preview_reply(111_111)));
    await waitFor(() => expect(requests('orders.preview')).toHaveLength(2));
    expect(requests('orders.preview')[1]!.request_id).not.toBe(requests('orders.preview')[0]!.request_id);
    await act(async () => second.resolve(preview_reply(1200)));
    await waitFor(() => expect(document.querySelector('.orders-preview')?.textContent).toMatch(/12,00/));
    expect(document.querySelector('.orders-preview')?.textContent).not.toMatch(/1[\s\u202f.]?111,11/);
  });

  it('sends the same request id when an unchanged form is saved again, a new one after a change', async () => {
    let attempt = 0;
    const { saved } = editor([], () => {
      attempt += 1;
      if (attempt < 3) throw new Error('STORAGE_ERROR');
      return { order: { id: 'o9' } };
    });
    await screen.findByRole('option', { name: 'Atlas SARL' });
    type('client_id', 'c1');
    type('line-0-description', 'Pose');
    const save = () => fireEvent.click(screen.getByRole('button', { name: translate('ordersSave') }));
    save();
    await waitFor(() => expect(requests('orders.create')).toHaveLength(1));
    await screen.findByRole('alert');
    save();
    await waitFor(() => expect(requests('orders.create')).toHaveLength(2));
    const [a, b] = requests('orders.create');
    expect(b!.request_id).toBe(a!.request_id);
    type('line-0-description', 'Pose!');
    await pause(0);
    save();
    await waitFor(() => expect(saved()).toBe('o9'));
    expect(requests('orders.create')[2]!.request_id).not.toBe(a!.request_id);
  });

  it('shows its help and the reload button on REVISION_CONFLICT, keeping the edited form', async () => {
    backend((operation, args) => {
      if (operation === 'records.list') return args.entity === 'clients' ? CLIENTS : [];
      if (operation === 'orders.preview') return preview_reply(0);
      if (operation === 'orders.update') throw new Error('REVISION_CONFLICT');
      throw new Error('UNKNOWN_OPERATION');
    });
    const loaded = (await import('./api')).check_order_detail(detail());
    mount(<OrderEditor existing={loaded} onSaved={() => {}} onCancel={() => {}} dirty={() => {}} />);
    await screen.findByRole('option', { name: 'Atlas SARL' });
    type('line-0-description', 'Pose modifiée');
    fireEvent.click(screen.getByRole('button', { name: translate('ordersSave') }));
    await screen.findByText(translate('ordersConflictHelp'));
    expect(requests('orders.update')[0]).toMatchObject({ id: 'o1', expected_revision: 3, lines: [{ id: 'l1', description: 'Pose modifiée' }] });
    expect(screen.getByRole('button', { name: translate('ordersReload') })).toBeTruthy();
    expect(field('line-0-description').value).toBe('Pose modifiée');
  });

  it('refuses a saved reply without the order id as INVALID_ORDER_DATA', async () => {
    const { saved } = editor([], () => ({ order: {} }));
    await screen.findByRole('option', { name: 'Atlas SARL' });
    type('client_id', 'c1');
    type('line-0-description', 'Pose');
    fireEvent.click(screen.getByRole('button', { name: translate('ordersSave') }));
    expect((await screen.findByRole('alert')).textContent).toContain(INVALID);
    expect(saved()).toBeNull();
  });
});

describe('OrderDetailPanel', { timeout: 20000 }, () => {
  it('proposes BC-brouillon.pdf for a draft through its output panel', async () => {
    backend((operation) => {
      if (operation === 'orders.detail') return detail();
      if (operation === 'dialog_save') return '/tmp/x.pdf';
      if (operation === 'quillance_document') return { ok: true, status: 'pdf_saved' };
      throw new Error('UNKNOWN_OPERATION');
    });
    mount(<OrderDetailPanel id="o1" onBack={() => {}} onEdit={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: translate('ordersExportPdf') }));
    await screen.findByText(translate('ordersPdfSaved'));
    const save = fake!.messages.find((m) => m.command === 'dialog_save');
    expect((save?.options as { defaultPath: string }).defaultPath).toBe('BC-brouillon.pdf');
    expect(screen.getByRole('button', { name: translate('ordersEdit') })).toBeTruthy();
  });

  it('shows no export button without documents.export, and no edit or confirm on a confirmed order', async () => {
    backend(() => detail({ number: 'BC-2026-0001', status: 'confirmed' }));
    mount(<OrderDetailPanel id="o1" onBack={() => {}} onEdit={() => {}} />, ALL.filter((p) => p !== 'documents.export'));
    await screen.findByRole('button', { name: translate('ordersPreviewDocument') });
    expect(screen.queryByRole('button', { name: translate('ordersExportPdf') })).toBeNull();
    expect(screen.queryByRole('button', { name: translate('ordersPrint') })).toBeNull();
    expect(screen.queryByRole('button', { name: translate('ordersEdit') })).toBeNull();
    expect(screen.queryByRole('button', { name: translate('ordersConfirm') })).toBeNull();
  });

  it('shows a malformed detail as INVALID_ORDER_DATA with a retry', async () => {
    backend(() => detail({ client_snapshot: '{"city":"Rabat"}' }));
    mount(<OrderDetailPanel id="o1" onBack={() => {}} />);
    expect((await screen.findByRole('alert')).textContent).toContain(INVALID);
    expect(screen.getByRole('button', { name: translate('ordersRetry') })).toBeTruthy();
  });

  it('confirms with the revision, keeps the request id on a retry and offers a reload on REVISION_CONFLICT', async () => {
    let answer: () => unknown = () => {
      throw new Error('STORAGE_ERROR');
    };
    backend((operation) => (operation === 'orders.confirm' ? answer() : detail({}, { catalogue_metadata_provenance: 'conversion_time_not_historical', source_quote: { id: 'q1', number: 'DV-2026-0004' } })));
    mount(<OrderDetailPanel id="o1" onBack={() => {}} onEdit={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: translate('ordersConfirm') }));
    // Made from a quotation: never edited here.
    expect(screen.queryByRole('button', { name: translate('ordersEdit') })).toBeNull();
    expect(screen.getAllByText(translate('ordersSourceReadOnly')).length).toBeGreaterThan(0);
    const confirm = () => fireEvent.click(screen.getAllByRole('button', { name: translate('ordersConfirm') }).at(-1)!);
    confirm();
    await waitFor(() => expect(requests('orders.confirm')).toHaveLength(1));
    await screen.findByText(error_message_of(new Error('STORAGE_ERROR')));
    answer = () => {
      throw new Error('REVISION_CONFLICT');
    };
    confirm();
    await screen.findByRole('button', { name: translate('ordersReload') });
    const [a, b] = requests('orders.confirm');
    expect(a).toMatchObject({ id: 'o1', expected_revision: 3 });
    expect(b!.request_id).toBe(a!.request_id);
    fireEvent.click(screen.getByRole('button', { name: translate('ordersReload') }));
    await waitFor(() => expect(requests('orders.detail')).toHaveLength(2));
  });
});

describe('QuotationConversionPanel', { timeout: 20000 }, () => {
  const state = (over: Record<string, unknown> = {}) => ({ status: 'accepted', route: null, eligible_order: true, eligible_invoice: true, destination: null, ...over });

  it('tells a user without orders.view that the order was made, and opens it for one who may see it', async () => {
    for (const [permissions, opens] of [
      [['orders.manage', 'quotations.view', 'quotations.validate'], false],
      [['orders.manage', 'orders.view', 'quotations.view', 'quotations.validate'], true],
    ] as const) {
      let converted = false;
      backend((operation) => {
        if (operation === 'orders.from_quotation') {
          converted = true;
          return { order: { id: 'o7' } };
        }
        return converted ? state({ route: 'order', eligible_order: false, destination: { kind: 'order', id: 'o7' } }) : state();
      });
      const routes: unknown[] = [];
      const { opened } = mount(<QuotationConversionPanel quotationId="q1" status="accepted" onRoute={(r) => routes.push(r)} />, [...permissions]);
      fireEvent.click(await screen.findByRole('button', { name: translate('ordersConvert') }));
      fireEvent.click(screen.getAllByRole('button', { name: translate('ordersConvert') }).at(-1)!);
      await screen.findByText(translate('ordersRouteOrder'));
      expect(requests('orders.from_quotation')[0]).toMatchObject({ quotation_id: 'q1' });
      expect(routes).toEqual([null, 'order']);
      if (opens) {
        expect(opened).toEqual([{ page: 'orders', id: 'o7' }]);
        expect(screen.queryByText(translate('ordersCreatedNoView'))).toBeNull();
      } else {
        expect(opened).toEqual([]);
        expect(screen.getByText(translate('ordersCreatedNoView'))).toBeTruthy();
        expect(screen.queryByRole('button', { name: translate('ordersOpenExisting') })).toBeNull();
      }
      fake?.uninstall();
      document.body.innerHTML = '';
    }
  });

  it('offers nothing for a quotation already invoiced directly', async () => {
    backend(() => state({ route: 'invoice', eligible_order: false, destination: { kind: 'invoice', id: 'f1' } }));
    mount(<QuotationConversionPanel quotationId="q1" status="accepted" />);
    await screen.findByText(translate('ordersRouteInvoice'));
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('OrdersWorkspace', { timeout: 20000 }, () => {
  it('asks 25 rows of the list once typing stops, and shows a malformed row as INVALID_ORDER_DATA', async () => {
    let good = true;
    backend(() =>
      good
        ? { rows: [], total: 0, page: 1, page_size: 25 }
        : { rows: [{ id: 'o1', number: null, customer: null, date: '2026-01-01', status: 'draft', total_cents: 0 }], total: 1, page: 1, page_size: 25 },
    );
    mount(<OrdersWorkspace dirty={() => {}} initialId={null} />);
    await screen.findByText(translate('ordersEmpty'));
    expect(requests('orders.index')).toEqual([{ page: 1, page_size: 25, search: '', sort: 'date', descending: true }]);
    good = false;
    const search = document.querySelector('[name="orders-search"]') as HTMLInputElement;
    fireEvent.change(search, { target: { value: 'A' } });
    fireEvent.change(search, { target: { value: 'At' } });
    expect((await screen.findByRole('alert')).textContent).toContain(INVALID);
    expect(requests('orders.index')).toHaveLength(2);
    expect(requests('orders.index')[1]).toMatchObject({ search: 'At', page: 1 });
  });

  it('shows only the refusal without orders.view', () => {
    backend(() => null);
    mount(<OrdersWorkspace dirty={() => {}} initialId={null} />, ['orders.manage']);
    expect(screen.getByText(translate('permissionDenied'))).toBeTruthy();
    expect(requests('orders.index')).toHaveLength(0);
  });
});

describe('an ended session on the order screens', { timeout: 20000 }, () => {
  const unauthorized = () => {
    throw new Error('UNAUTHORIZED');
  };
  // These screens keep the user where they are: the ended session is shown in place like any other
  // failure (a code without a message of its own reads as the generic text), nobody is signed out
  // and nothing is notified.
  it.each([
    // Each row: a screen, the operation that finds the session ended, and what the backend answers.
    ['the list', 'orders.index', () => <OrdersWorkspace dirty={() => {}} initialId={null} />, unauthorized],
    ['the detail', 'orders.detail', () => <OrderDetailPanel id="o1" onBack={() => {}} />, unauthorized],
    ['the conversion panel', 'quotations.conversion_state', () => <QuotationConversionPanel quotationId="q1" status="accepted" />, unauthorized],
  ])('%s shows %s refused in place and stays signed in', async (_screen, operation, ui, answer) => {
    backend(answer);
    const { h } = mount(ui());
    await waitFor(() => expect(requests(operation)).toHaveLength(1));
    expect((await screen.findByRole('alert')).textContent).toContain(translate('error'));
    expect(h.state.logouts).toBe(0);
    expect(h.state.notes).toEqual([]);
  });

  it('saving an order whose session ended keeps the typed lines on screen', async () => {
    backend((operation, args) => {
      if (operation === 'records.list') return args.entity === 'clients' ? CLIENTS : [];
      if (operation === 'orders.preview') return preview_reply(0);
      if (operation === 'orders.create') throw new Error('UNAUTHORIZED');
      throw new Error('UNKNOWN_OPERATION');
    });
    const { h } = mount(<OrderEditor onSaved={() => {}} onCancel={() => {}} dirty={() => {}} />);
    await screen.findByRole('option', { name: 'Atlas SARL' });
    const description = () => document.querySelector('[name="line-0-description"]') as HTMLInputElement;
    fireEvent.change(document.querySelector('[name="client_id"]') as HTMLSelectElement, { target: { value: 'c1' } });
    fireEvent.change(description(), { target: { value: 'Pose de carrelage' } });
    fireEvent.click(screen.getByRole('button', { name: translate('ordersSave') }));
    await waitFor(() => expect(requests('orders.create')).toHaveLength(1));
    expect((await screen.findByRole('alert')).textContent).toContain(translate('error'));
    expect(description().value).toBe('Pose de carrelage');
    expect(h.state.logouts).toBe(0);
    expect(h.state.notes).toEqual([]);
  });

  it.each([
    ['UNAUTHORIZED'],
    // Shown beside the confirm button only; the shell adds no notification.
    ['STORAGE_ERROR'],
  ])('confirming an order answered %s shows it in place, signs nobody out and notifies nothing', async (code) => {
    backend((operation) => {
      if (operation === 'orders.confirm') throw new Error(code);
      return detail();
    });
    const { h } = mount(<OrderDetailPanel id="o1" onBack={() => {}} onEdit={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: translate('ordersConfirm') }));
    fireEvent.click(screen.getAllByRole('button', { name: translate('ordersConfirm') }).at(-1)!);
    await waitFor(() => expect(requests('orders.confirm')).toHaveLength(1));
    await waitFor(() => expect(screen.getAllByText(translate('error')).length).toBeGreaterThan(0));
    expect(h.state.logouts).toBe(0);
    expect(h.state.notes).toEqual([]);
  });
});
