import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { error_message_of, set_language, translate } from '../../i18n';
import type { OpenTarget } from '../../lib';
import { deferred, shell_harness } from '../../lib/test_support';
import { DeliveryInvoicePanel } from './DeliveryInvoicePanel';
import type { DeliveryInvoicePanelProps } from './types';

// A loaded machine renders slowly: waits get room.
configure({ asyncUtilTimeout: 5000 });

type Json = Record<string, unknown>;

const ORDER_A = 'aaaaaaaa-0000-4000-8000-000000000001';
const ORDER_B = 'bbbbbbbb-0000-4000-8000-000000000002';
const NOTE_1 = '10000000-0000-4000-8000-000000000001';
const NOTE_2 = '10000000-0000-4000-8000-000000000002';
const NOTE_3 = '10000000-0000-4000-8000-000000000003';
const INVOICE = '20000000-0000-4000-8000-000000000001';
const LATER_INVOICE = '20000000-0000-4000-8000-000000000002';

const VIEW = ['deliveries.view', 'invoices.view'];
const ACT = [...VIEW, 'deliveries.invoice', 'invoices.manage'];
const ALL = [...ACT, 'invoices.validate'];

const SOURCES: Json[] = [
  { id: NOTE_1, number: 'BL-2026-0001', date: '2026-12-10', order_id: ORDER_A, order_number: 'BC-2026-0001', client: 'Atlas SARL' },
  { id: NOTE_3, number: 'BL-2026-0003', date: '2026-12-09', order_id: ORDER_B, order_number: 'BC-2026-0002', client: 'Rif Négoce' },
  { id: NOTE_2, number: 'BL-2026-0002', date: '2026-12-08', order_id: ORDER_A, order_number: 'BC-2026-0001', client: 'Atlas SARL' },
];

function detail_of(state: string, revision: number, id = INVOICE, number = 'FA-2026-0001', created_at = '2026-12-10 09:00:00'): Json {
  return {
    batch: { id: `batch-${id}`, invoice_id: id, order_id: ORDER_A, state, revision, created_at, reason: '' },
    deliveries: [
      { delivery_id: NOTE_1, number: 'BL-2026-0001', date: '2026-12-10' },
      { delivery_id: NOTE_2, number: 'BL-2026-0002', date: '2026-12-08' },
    ],
    document: { id, number, kind: 'invoice', status: state === 'validated' ? 'validated' : 'draft' },
    lines: [{ id: 'line-1', description: 'Tube acier', quantity_milli: 2500, unit: 'm', total_cents: 37500 }],
    source_order: { id: ORDER_A, number: 'BC-2026-0001', date: '2026-12-01' },
    totals: { document_id: id, total_cents: 37500 },
    validation: null,
  };
}

type Handler = (args: Json) => unknown;
let handlers: Record<string, Handler> = {};
const request = vi.fn(async (operation: string, args: Json) => {
  const handler = handlers[operation];
  if (!handler) throw new Error('UNKNOWN_OPERATION');
  return handler(args);
});

function refuse(code: string): Handler {
  return () => Promise.reject(new Error(code));
}

function calls_of(operation: string): Json[] {
  return request.mock.calls.filter(([op]) => op === operation).map(([, args]) => args);
}

function mount(props: DeliveryInvoicePanelProps = {}, rights: readonly string[] = ALL) {
  const harness = shell_harness((operation, args) => request(operation, args), rights);
  const opened: OpenTarget[] = [];
  harness.context.open = (target) => {
    opened.push(target);
  };
  const dirty = vi.fn();
  const onChanged = vi.fn();
  const view = render(harness.wrap(<DeliveryInvoicePanel dirty={dirty} onChanged={onChanged} {...props} />));
  return { ...view, dirty, onChanged, opened, notes: harness.state.notes };
}

const button = (key: string) => screen.getByRole('button', { name: translate(key) });
const box = (number: string) => screen.getByRole('checkbox', { name: `${translate('diSelect')} ${number}` }) as HTMLInputElement;
const field = (name: string) => document.querySelector(`[name="${name}"]`) as HTMLInputElement;
const settled = () => waitFor(() => expect(document.querySelector('.delivery-invoice-workflow')?.getAttribute('aria-busy')).toBe('false'));

async function open_launcher(props: DeliveryInvoicePanelProps = {}, rights: readonly string[] = ALL) {
  const mounted = mount(props, rights);
  fireEvent.click(button(props.deliveryId ? 'diBillThis' : 'diNew'));
  await screen.findByRole('checkbox', { name: `${translate('diSelect')} BL-2026-0001` });
  await settled();
  return mounted;
}

async function preview_now() {
  fireEvent.click(button('preview'));
  await waitFor(() => expect(button('diCreate')).toHaveProperty('disabled', false));
}

async function show_invoice(state: string, rights: readonly string[] = ALL) {
  handlers['delivery_invoices.detail'] = () => detail_of(state, 4);
  const mounted = mount({ invoiceId: INVOICE }, rights);
  await screen.findByText('FA-2026-0001');
  await settled();
  return mounted;
}

beforeEach(() => {
  request.mockClear();
  handlers = {
    'delivery_invoices.sources': () => SOURCES,
    'delivery_invoices.preview': () => ({ total_cents: 123450 }),
    'delivery_invoices.create': () => detail_of('reserved', 1),
    'delivery_invoices.release': () => detail_of('released', 5),
    'delivery_invoices.reacquire': () => detail_of('reserved', 6),
    'delivery_invoices.validate': () => detail_of('validated', 5),
  };
});

describe('DeliveryInvoicePanel rights', { timeout: 20000 }, () => {
  const cases: { why: string; rights: readonly string[]; props: DeliveryInvoicePanelProps; shows: 'nothing' | 'launcher' | 'detail' }[] = [
    { why: 'reading invoices is needed to show anything', rights: ['deliveries.view', 'deliveries.invoice', 'invoices.manage'], props: { invoiceId: INVOICE }, shows: 'nothing' },
    { why: 'a reader without the invoicing right gets no launcher on the list', rights: VIEW, props: {}, shows: 'nothing' },
    { why: 'the same reader sees an existing invoice, read only', rights: VIEW, props: { invoiceId: INVOICE }, shows: 'detail' },
    { why: 'an invoicing user gets the closed launcher', rights: ACT, props: {}, shows: 'launcher' },
  ];
  it.each(cases)('$why', async ({ rights, props, shows }) => {
    handlers['delivery_invoices.detail'] = () => detail_of('reserved', 4);
    const { container } = mount(props, rights);
    if (shows === 'nothing') {
      expect(container.innerHTML).toBe('');
      expect(request).not.toHaveBeenCalled();
    } else if (shows === 'launcher') {
      expect(button('diNew')).toBeTruthy();
      expect(container.querySelector('.delivery-invoice-workflow')).toBeNull();
      expect(request).not.toHaveBeenCalled();
    } else {
      await screen.findByText('FA-2026-0001');
      expect(screen.queryByRole('button', { name: translate('diValidate') })).toBeNull();
      expect(screen.queryByRole('button', { name: translate('diRelease') })).toBeNull();
      expect(screen.queryByRole('button', { name: translate('close') })).toBeNull();
      expect(button('diOpen')).toBeTruthy();
      expect(calls_of('delivery_invoices.detail')).toEqual([{ invoice_id: INVOICE }]);
    }
  });

  it('follows the batch state: validate needs its own right, a released batch offers only re-acquisition', async () => {
    await show_invoice('reserved', ACT);
    expect(screen.queryByRole('button', { name: translate('diValidate') })).toBeNull();
    expect(button('diRelease')).toBeTruthy();
    fireEvent.change(field('delivery-invoicing-reason'), { target: { value: 'Erreur de prix' } });
    fireEvent.click(button('diRelease'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: translate('diRelease') }));
    await screen.findByRole('button', { name: translate('diReacquire') });
    expect(screen.queryByRole('button', { name: translate('diRelease') })).toBeNull();
    expect(screen.getByText(translate('diState_released'))).toBeTruthy();
  });

  it('is written right to left in Arabic, the numbers isolated left to right', async () => {
    set_language('ar');
    await show_invoice('validated');
    const panel = document.querySelector('.delivery-invoice-workflow') as HTMLElement;
    expect(panel.getAttribute('dir')).toBe('rtl');
    expect(panel.getAttribute('aria-labelledby')).toBe(screen.getByRole('heading', { name: translate('diTitle') }).id);
    expect(screen.getByText('FA-2026-0001').closest('bdi')?.getAttribute('dir')).toBe('ltr');
    expect(screen.queryByRole('button', { name: translate('diValidate') })).toBeNull();
    expect(screen.queryByRole('button', { name: translate('diReacquire') })).toBeNull();
  });
});

describe('DeliveryInvoicePanel selection', { timeout: 20000 }, () => {
  it('once a note is ticked, notes of any other order are locked until the selection is empty', async () => {
    await open_launcher();
    expect(calls_of('delivery_invoices.sources')).toEqual([{}]);
    fireEvent.click(box('BL-2026-0002'));
    expect(box('BL-2026-0003').disabled).toBe(true);
    expect(box('BL-2026-0001').disabled).toBe(false);
    fireEvent.click(box('BL-2026-0001'));
    fireEvent.click(box('BL-2026-0002'));
    expect(box('BL-2026-0003').disabled).toBe(true);
    fireEvent.click(box('BL-2026-0001'));
    expect(box('BL-2026-0003').disabled).toBe(false);
  });

  it('sends the notes in the order they were ticked, the due date only when given and empty conditions', async () => {
    await open_launcher();
    fireEvent.click(box('BL-2026-0002'));
    fireEvent.click(box('BL-2026-0001'));
    fireEvent.change(field('delivery-invoicing-date'), { target: { value: '2026-12-12' } });
    fireEvent.change(field('delivery-invoicing-notes'), { target: { value: 'Livraisons de décembre' } });
    await preview_now();
    expect(calls_of('delivery_invoices.preview')).toEqual([
      { delivery_ids: [NOTE_2, NOTE_1], date: '2026-12-12', notes: 'Livraisons de décembre', conditions: '' },
    ]);
    expect(screen.getByText(translate('diPreviewOnly'))).toBeTruthy();
    fireEvent.change(field('delivery-invoicing-due-date'), { target: { value: '2027-01-12' } });
    await preview_now();
    expect(calls_of('delivery_invoices.preview')[1]).toMatchObject({ due_date: '2027-01-12' });
  });

  const stale: { why: string; change: () => void }[] = [
    { why: 'a new date', change: () => fireEvent.change(field('delivery-invoicing-date'), { target: { value: '2026-12-13' } }) },
    { why: 'a due date', change: () => fireEvent.change(field('delivery-invoicing-due-date'), { target: { value: '2027-02-01' } }) },
    { why: 'other notes', change: () => fireEvent.change(field('delivery-invoicing-notes'), { target: { value: 'x' } }) },
    { why: 'another ticked note', change: () => fireEvent.click(box('BL-2026-0002')) },
  ];
  it.each(stale)('$why drops the preview, so create waits for a new one', async ({ change }) => {
    await open_launcher();
    fireEvent.click(box('BL-2026-0001'));
    expect(button('diCreate')).toHaveProperty('disabled', true);
    await preview_now();
    change();
    expect(button('diCreate')).toHaveProperty('disabled', true);
    expect(screen.queryByText(translate('diPreviewTotal'))).toBeNull();
  });

  it('drops a preview answered for choices changed while it ran', async () => {
    await open_launcher();
    const late = deferred();
    handlers['delivery_invoices.preview'] = () => late.promise;
    fireEvent.click(box('BL-2026-0001'));
    fireEvent.click(button('preview'));
    fireEvent.change(field('delivery-invoicing-notes'), { target: { value: 'changé' } });
    late.resolve({ total_cents: 1 });
    await settled();
    expect(button('diCreate')).toHaveProperty('disabled', true);
  });

  const preview_gate: { why: string; date: string; due: string; tick: boolean; enabled: boolean }[] = [
    { why: 'nothing ticked', date: '2026-12-12', due: '', tick: false, enabled: false },
    { why: 'no date', date: '', due: '', tick: true, enabled: false },
    { why: 'a due date before the date', date: '2026-12-12', due: '2026-12-11', tick: true, enabled: false },
    { why: 'a due date on the date itself', date: '2026-12-12', due: '2026-12-12', tick: true, enabled: true },
  ];
  it.each(preview_gate)('preview with $why: enabled $enabled', async ({ date, due, tick, enabled }) => {
    await open_launcher();
    if (tick) fireEvent.click(box('BL-2026-0001'));
    fireEvent.change(field('delivery-invoicing-date'), { target: { value: date } });
    fireEvent.change(field('delivery-invoicing-due-date'), { target: { value: due } });
    expect(button('preview')).toHaveProperty('disabled', !enabled);
    expect(field('delivery-invoicing-due-date').min).toBe(date);
  });

  const preselection: { why: string; deliveryId: string; ticked: boolean }[] = [
    { why: 'a note among the sources is ticked and counts as unsaved', deliveryId: NOTE_1, ticked: true },
    { why: 'a note no longer invoiceable is not', deliveryId: '10000000-0000-4000-8000-0000000000ff', ticked: false },
  ];
  it.each(preselection)('$why', async ({ deliveryId, ticked }) => {
    const { dirty } = await open_launcher({ orderId: ORDER_A, deliveryId });
    expect(calls_of('delivery_invoices.sources')).toEqual([{ order_id: ORDER_A }]);
    expect(box('BL-2026-0001').checked).toBe(ticked);
    expect(dirty.mock.calls.some(([value]) => value === true)).toBe(ticked);
  });

  it('shows that no note can be invoiced', async () => {
    handlers['delivery_invoices.sources'] = () => [];
    mount();
    fireEvent.click(button('diNew'));
    await screen.findByText(translate('diEmpty'));
  });
});

describe('DeliveryInvoicePanel create', { timeout: 20000 }, () => {
  it('sends one create however fast it is pressed, then shows the reserved invoice and tells the host', async () => {
    const { dirty, onChanged } = await open_launcher();
    const reply = deferred();
    handlers['delivery_invoices.create'] = () => reply.promise;
    fireEvent.click(box('BL-2026-0001'));
    await preview_now();
    // Two presses in one tick: the second comes before the button shows as busy.
    const create = button('diCreate');
    act(() => {
      create.click();
      create.click();
    });
    reply.resolve(detail_of('reserved', 1));
    await screen.findByText('FA-2026-0001');
    expect(calls_of('delivery_invoices.create')).toHaveLength(1);
    expect(calls_of('delivery_invoices.create')[0]).toMatchObject({ delivery_ids: [NOTE_1], request_id: expect.any(String) });
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(dirty).toHaveBeenLastCalledWith(false);
    expect(screen.getByText(translate('diState_reserved'))).toBeTruthy();
  });

  it('retries a failed create with the same request id; changed notes make a new one', async () => {
    handlers['delivery_invoices.create'] = refuse('STORAGE_ERROR');
    await open_launcher();
    fireEvent.click(box('BL-2026-0001'));
    await preview_now();
    fireEvent.click(button('diCreate'));
    await screen.findByText(translate('error'));
    fireEvent.click(button('diCreate'));
    await waitFor(() => expect(calls_of('delivery_invoices.create')).toHaveLength(2));
    await settled();
    fireEvent.change(field('delivery-invoicing-notes'), { target: { value: 'Autre note' } });
    await preview_now();
    fireEvent.click(button('diCreate'));
    await waitFor(() => expect(calls_of('delivery_invoices.create')).toHaveLength(3));
    const ids = calls_of('delivery_invoices.create').map((args) => args.request_id);
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).not.toBe(ids[0]);
  });

  const closing: { why: string; tick: boolean; create: boolean; asks: boolean }[] = [
    { why: 'a ticked selection not yet created asks first', tick: true, create: false, asks: true },
    { why: 'nothing ticked closes at once', tick: false, create: false, asks: false },
    { why: 'after the invoice was created it closes at once', tick: true, create: true, asks: false },
  ];
  it.each(closing)('closing: $why', async ({ tick, create, asks }) => {
    const { dirty } = await open_launcher();
    if (tick) fireEvent.click(box('BL-2026-0001'));
    if (create) {
      await preview_now();
      fireEvent.click(button('diCreate'));
      await screen.findByText('FA-2026-0001');
    }
    fireEvent.click(button('close'));
    if (asks) {
      const dialog = await screen.findByRole('dialog');
      expect(within(dialog).getByText(translate('diConfirmDiscard'))).toBeTruthy();
      fireEvent.click(within(dialog).getByRole('button', { name: translate('close') }));
    }
    await waitFor(() => expect(document.querySelector('.delivery-invoice-workflow')).toBeNull());
    expect(button('diNew')).toBeTruthy();
    expect(dirty).toHaveBeenLastCalledWith(false);
  });
});

describe('DeliveryInvoicePanel actions on an invoice', { timeout: 20000 }, () => {
  it('cannot release with a reason of blanks; release and validate ask first, re-acquisition does not', async () => {
    const { onChanged } = await show_invoice('reserved');
    fireEvent.change(field('delivery-invoicing-reason'), { target: { value: '   ' } });
    expect(button('diRelease')).toHaveProperty('disabled', true);
    fireEvent.change(field('delivery-invoicing-reason'), { target: { value: '  Prix à corriger ' } });
    fireEvent.click(button('diRelease'));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(translate('diConfirmRelease'))).toBeTruthy();
    expect(calls_of('delivery_invoices.release')).toHaveLength(0);
    fireEvent.click(within(dialog).getByRole('button', { name: translate('diRelease') }));
    await screen.findByRole('button', { name: translate('diReacquire') });
    expect(calls_of('delivery_invoices.release')).toEqual([
      { invoice_id: INVOICE, expected_revision: 4, reason: 'Prix à corriger', request_id: expect.any(String) },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(button('diReacquire'));
    await screen.findByRole('button', { name: translate('diValidate') });
    expect(calls_of('delivery_invoices.reacquire')).toEqual([{ invoice_id: INVOICE, expected_revision: 5, request_id: expect.any(String) }]);

    fireEvent.click(button('diValidate'));
    const confirm = await screen.findByRole('dialog');
    expect(within(confirm).getByText(translate('diConfirmValidation'))).toBeTruthy();
    fireEvent.click(within(confirm).getByRole('button', { name: translate('diValidate') }));
    await screen.findByText(translate('diState_validated'));
    expect(calls_of('delivery_invoices.validate')).toEqual([{ invoice_id: INVOICE, expected_revision: 6, request_id: expect.any(String) }]);
    expect(onChanged).toHaveBeenCalledTimes(3);
  });

  it('opens the invoice in the documents workspace', async () => {
    const { opened } = await show_invoice('validated');
    fireEvent.click(button('diOpen'));
    expect(opened).toEqual([{ page: 'invoices', id: INVOICE }]);
  });

  // The panel's own alert shows each refusal; nothing reaches the frame's notifications.
  const refusals: { code: string; generic: boolean }[] = [
    { code: 'DELIVERY_INVOICE_VALIDATION_CONFLICT', generic: false },
    { code: 'REVISION_CONFLICT', generic: false },
    { code: 'INVALID_TRANSITION', generic: false },
    { code: 'INVALID_SOURCE', generic: false },
    { code: 'REQUEST_CONFLICT', generic: false },
    { code: 'INVALID_INPUT', generic: false },
    { code: 'AMOUNT_LIMIT', generic: false },
    // Without an entry of its own a code shows the general error text.
    { code: 'DELIVERY_UNAVAILABLE', generic: true },
    { code: 'DELIVERY_INVOICE_VALIDATION_DISABLED', generic: true },
    { code: 'STORAGE_ERROR', generic: true },
    // An ended session too: the user stays on the panel, which the frame would otherwise close.
    { code: 'UNAUTHORIZED', generic: true },
  ];
  it.each(refusals)('a validation refused with $code shows its message and reads the invoice again', async ({ code, generic }) => {
    const { notes, onChanged } = await show_invoice('reserved');
    handlers['delivery_invoices.validate'] = refuse(code);
    handlers['delivery_invoices.detail'] = () => detail_of('reserved', 9);
    fireEvent.click(button('diValidate'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: translate('diValidate') }));
    const message = error_message_of(code);
    expect(message === translate('error')).toBe(generic);
    await within(await screen.findByRole('dialog')).findByText(message);
    await waitFor(() => expect(document.querySelector('[data-revision="9"]')).not.toBeNull());
    expect(calls_of('delivery_invoices.detail')).toHaveLength(2);
    expect(notes).toEqual([]);
    expect(onChanged).not.toHaveBeenCalled();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('cancel') }));
    expect(within(screen.getByRole('alert')).getByText(message)).toBeTruthy();
  });

  const load_refusals = ['INVALID_DATE', 'INVALID_DUE_DATE', 'NOT_FOUND'];
  it.each(load_refusals)('a preview refused with %s shows its message beside a retry', async (code) => {
    handlers['delivery_invoices.preview'] = refuse(code);
    await open_launcher();
    fireEvent.click(box('BL-2026-0001'));
    fireEvent.click(button('preview'));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain(error_message_of(code));
    handlers['delivery_invoices.sources'] = () => SOURCES.slice(1);
    fireEvent.click(within(alert).getByRole('button', { name: translate('deliveryRetry') }));
    await waitFor(() => expect(calls_of('delivery_invoices.sources')).toHaveLength(2));
    // The ticked note has been taken meanwhile: it leaves the selection.
    await waitFor(() => expect(screen.queryByRole('checkbox', { name: `${translate('diSelect')} BL-2026-0001` })).toBeNull());
    expect(button('preview')).toHaveProperty('disabled', true);
  });

  it('retries a refused release with the same request id after the reload', async () => {
    handlers['delivery_invoices.release'] = refuse('STORAGE_ERROR');
    await show_invoice('reserved');
    fireEvent.change(field('delivery-invoicing-reason'), { target: { value: 'Prix' } });
    for (let attempt = 1; attempt <= 2; attempt++) {
      fireEvent.click(button('diRelease'));
      const dialog = await screen.findByRole('dialog');
      fireEvent.click(within(dialog).getByRole('button', { name: translate('diRelease') }));
      await waitFor(() => expect(calls_of('delivery_invoices.detail')).toHaveLength(attempt + 1));
      await settled();
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('cancel') }));
    }
    const [first, second] = calls_of('delivery_invoices.release');
    expect(second?.request_id).toBe(first?.request_id);
  });
});

describe('DeliveryInvoicePanel release held back by a later invoice', { timeout: 20000 }, () => {
  const LINE_X = 'order-line-x';
  const LINE_Y = 'order-line-y';
  function note(id: string, lines: string[], invoice: Json | null): Json {
    return {
      delivery: { id, order_id: ORDER_A },
      lines: lines.map((order_line_id, index) => ({ id: `${id}-${index}`, order_line_id })),
      invoice_association: invoice ? { state: invoice.state, invoice } : { state: 'unclaimed', invoice: null },
    };
  }

  function back_end() {
    handlers['delivery_invoices.release'] = refuse('ROUNDING_CONFLICT');
    handlers['deliveries.index'] = () => ({
      rows: [{ id: NOTE_1 }, { id: NOTE_2 }, { id: 'note-4' }, { id: 'note-5' }],
      total: 4,
      page: 1,
      page_size: 100,
    });
    const notes: Record<string, Json> = {
      [NOTE_1]: note(NOTE_1, [LINE_X], { id: INVOICE, number: 'FA-2026-0001', state: 'reserved' }),
      [NOTE_2]: note(NOTE_2, [LINE_X], { id: INVOICE, number: 'FA-2026-0001', state: 'reserved' }),
      // Shares the order line: the invoice that holds the release back.
      'note-4': note('note-4', [LINE_X], { id: LATER_INVOICE, number: 'FA-2026-0007', state: 'validated' }),
      // Another order line entirely: never named.
      'note-5': note('note-5', [LINE_Y], { id: 'other', number: 'FA-2026-0009', state: 'reserved' }),
    };
    handlers['deliveries.detail'] = (args) => notes[args.id as string];
  }

  it('names the later invoice of the same order line', async () => {
    await show_invoice('reserved');
    back_end();
    handlers['delivery_invoices.detail'] = (args) =>
      args.invoice_id === LATER_INVOICE ? detail_of('validated', 2, LATER_INVOICE, 'FA-2026-0007', '2026-12-11 10:00:00') : detail_of('reserved', 4);
    fireEvent.change(field('delivery-invoicing-reason'), { target: { value: 'Prix' } });
    fireEvent.click(button('diRelease'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: translate('diRelease') }));
    const shown = await within(await screen.findByRole('dialog')).findByRole('alert');
    await waitFor(() => expect(shown.textContent).toContain('FA-2026-0007'));
    expect(shown.textContent).toBe(translate('diReleaseLaterFirst', { numbers: '\u2066FA-2026-0007\u2069' }));
    expect(calls_of('deliveries.index')[0]).toMatchObject({ order_id: ORDER_A, status: 'confirmed' });
    expect(calls_of('deliveries.detail').map((args) => args.id)).not.toContain(undefined);
  });

  it('falls back to the general explanation when the invoices cannot be read', async () => {
    await show_invoice('reserved');
    back_end();
    handlers['deliveries.index'] = refuse('FORBIDDEN');
    fireEvent.change(field('delivery-invoicing-reason'), { target: { value: 'Prix' } });
    fireEvent.click(button('diRelease'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: translate('diRelease') }));
    await within(await screen.findByRole('dialog')).findByText(error_message_of('ROUNDING_CONFLICT'));
  });
});
