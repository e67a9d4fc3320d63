import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n';
import { DeliveryDetail } from './DeliveryDetail';
import { ALL_RIGHTS, NOTE_ID, ORDER_ID, detail_reply, shell, sources_reply, source_line, LINE_A, request } from './test_fixtures';

// A loaded machine renders slowly: waits and tests get room.
configure({ asyncUtilTimeout: 5000 });


type Json = Record<string, unknown>;
type Answer = (operation: string, args: Json) => unknown;

function answer_with(write: Answer, detail: () => Json = () => detail_reply()) {
  request.mockImplementation(async (operation: string, args: Json = {}) => {
    if (operation === 'deliveries.detail') return detail();
    if (operation === 'deliveries.sources') return sources_reply([source_line(LINE_A, 'Tubes acier', 10_000, 4000)]);
    return write(operation, args);
  });
}

function calls_of(operation: string): Json[] {
  return request.mock.calls.filter(([op]) => op === operation).map(([, args]) => args as Json);
}

async function mount(rights: readonly string[] = ALL_RIGHTS) {
  const s = shell(rights);
  const dirty = vi.fn();
  render(s.wrap(<DeliveryDetail noteId={NOTE_ID} onBack={vi.fn()} onEdit={vi.fn()} dirty={dirty} />));
  await screen.findByRole('heading', { level: 1 });
  return { ...s, dirty };
}

async function open_action(key: string) {
  fireEvent.click(screen.getByRole('button', { name: translate(key) }));
  return screen.findByRole('dialog');
}

const proceed = (dialog: HTMLElement) => within(dialog).getByRole('button', { name: translate('deliveryProceed') });

beforeEach(() => {
  request.mockReset();
});

describe('DeliveryDetail actions', { timeout: 20000 }, () => {
  it.each(['OVERDELIVERY', 'REVISION_CONFLICT', 'INVALID_TRANSITION'])(
    'after %s the dialog stays open, says the data changed and refuses a second attempt; the note behind reloads',
    async (code) => {
      answer_with(() => Promise.reject(new Error(code)));
      await mount();
      const dialog = await open_action('deliveryAction_confirm');
      fireEvent.click(proceed(dialog));
      await within(dialog).findByText(translate('deliveryStale'));
      expect(proceed(dialog)).toHaveProperty('disabled', true);
      expect(within(dialog).getByRole('button', { name: translate('deliveryReload') })).toHaveProperty('disabled', false);
      await waitFor(() => expect(calls_of('deliveries.detail')).toHaveLength(2));
      fireEvent.click(proceed(dialog));
      expect(calls_of('deliveries.confirm')).toHaveLength(1);
    },
  );

  it('closes the remaining quantities of the order, with the order id and revision, not the note', async () => {
    answer_with(() => ({ order: {} }));
    await mount();
    const dialog = await open_action('deliveryAction_close_remaining');
    expect(proceed(dialog)).toHaveProperty('disabled', true);
    fireEvent.change(within(dialog).getByLabelText(translate('deliveryReason')), { target: { value: '  Client a renoncé au reste  ' } });
    fireEvent.click(proceed(dialog));
    await waitFor(() => expect(calls_of('orders.close_remaining')).toHaveLength(1));
    const args = calls_of('orders.close_remaining')[0] as Json;
    expect(Object.keys(args)).toEqual(['id', 'expected_revision', 'reason', 'request_id']);
    expect(args).toMatchObject({ id: ORDER_ID, expected_revision: 5, reason: 'Client a renoncé au reste' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('resends an unchanged form with the same request id and a changed one with a new id', async () => {
    answer_with(() => Promise.reject(new Error('STORAGE_ERROR')));
    await mount();
    const dialog = await open_action('deliveryAction_cancel');
    fireEvent.change(within(dialog).getByLabelText(translate('deliveryReason')), { target: { value: 'Doublon' } });
    fireEvent.click(proceed(dialog));
    await within(dialog).findByText(translate('error'));
    fireEvent.click(proceed(dialog));
    await waitFor(() => expect(calls_of('deliveries.cancel')).toHaveLength(2));
    fireEvent.change(within(dialog).getByLabelText(translate('deliveryReason')), { target: { value: 'Doublon saisi deux fois' } });
    fireEvent.click(proceed(dialog));
    await waitFor(() => expect(calls_of('deliveries.cancel')).toHaveLength(3));
    const [first, second, third] = calls_of('deliveries.cancel').map((args) => args.request_id);
    expect(second).toBe(first);
    expect(third).not.toBe(first);
    expect(within(dialog).queryByText(translate('deliveryStale'))).toBeNull();
  });

  it('confirms with the trimmed recipient details prefilled from the note, then shows the numbered note', async () => {
    let confirmed = false;
    answer_with(
      () => {
        confirmed = true;
        return { delivery: { id: NOTE_ID } };
      },
      () => (confirmed ? detail_reply({ status: 'confirmed', number: 'BL-2026-0001', revision: 4 }, { confirm: false, edit: false, cancel: false }) : detail_reply()),
    );
    const { dirty } = await mount();
    const dialog = await open_action('deliveryAction_confirm');
    expect(within(dialog).getByLabelText(translate('deliveryRecipient'))).toHaveProperty('value', 'Karim');
    fireEvent.change(within(dialog).getByLabelText(translate('deliveryRecipient')), { target: { value: ' Karim Alaoui ' } });
    expect(dirty).toHaveBeenLastCalledWith(true);
    fireEvent.click(proceed(dialog));
    await screen.findByText('BL-2026-0001');
    expect(calls_of('deliveries.confirm')[0]).toMatchObject({
      id: NOTE_ID,
      expected_revision: 3,
      recipient_name: 'Karim Alaoui',
      received_date: '2026-12-11',
      recipient_capacity: 'Magasinier',
      recipient_reference: 'REC-9',
      notes: 'Quai 2',
    });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(dirty).toHaveBeenLastCalledWith(false);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 })));
  });

  it('asks before dropping a filled dialog and closes an untouched one at once', async () => {
    answer_with(() => ({}), () => detail_reply({}, { reverse: true }));
    await mount();
    let dialog = await open_action('deliveryAction_reverse');
    fireEvent.click(within(dialog).getByRole('button', { name: translate('deliveryBack') }));
    expect(screen.queryByRole('dialog')).toBeNull();
    dialog = await open_action('deliveryAction_cancel');
    fireEvent.change(within(dialog).getByLabelText(translate('deliveryReason')), { target: { value: 'Erreur' } });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    const question = await screen.findByRole('dialog', { name: translate('formDirtyTitle') });
    fireEvent.click(within(question).getByRole('button', { name: translate('formContinue') }));
    dialog = await screen.findByRole('dialog', { name: translate('deliveryAction_cancel') });
    expect(within(dialog).getByLabelText(translate('deliveryReason'))).toHaveProperty('value', 'Erreur');
  });

  it('shows an action only when its flag and the right agree', async () => {
    answer_with(() => ({}), () => detail_reply({}, { confirm: false, reverse: true }));
    await mount(ALL_RIGHTS.filter((right) => right !== 'deliveries.reverse'));
    expect(screen.queryByRole('button', { name: translate('deliveryAction_confirm') })).toBeNull();
    expect(screen.queryByRole('button', { name: translate('deliveryAction_reverse') })).toBeNull();
    expect(screen.getByRole('button', { name: translate('deliveryAction_cancel') })).toHaveProperty('disabled', false);
  });

  it('shows a note claimed by a draft invoice with a link to it', async () => {
    answer_with(
      () => ({}),
      () =>
        detail_reply({ status: 'confirmed', number: 'BL-2026-0002' }, { reverse: false, confirm: false }, {
          invoice_association: { state: 'reserved', invoice: { id: 'inv-1', number: null, state: 'reserved' } },
        }),
    );
    const s = await mount();
    expect(screen.getByText(translate('cxInvoiceReserved'))).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: new RegExp(translate('cxOpenInvoice')) }));
    expect(s.opened).toEqual([{ page: 'invoices', id: 'inv-1' }]);
  });
});

describe('DeliveryDetail on a failed action', { timeout: 20000 }, () => {
  it.each([
    // The session ended while the dialog was open: shown in the dialog like any failure; the
    // user stays on the note.
    ['UNAUTHORIZED'],
    // Any other failure is the dialog's to show; the shell adds nothing.
    ['STORAGE_ERROR'],
  ])('on %s the dialog shows it, nobody is signed out and nothing is notified', async (code) => {
    answer_with(() => Promise.reject(new Error(code)));
    const { state } = await mount();
    const dialog = await open_action('deliveryAction_confirm');
    fireEvent.click(proceed(dialog));
    await waitFor(() => expect(calls_of('deliveries.confirm')).toHaveLength(1));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toContain(translate('error')));
    expect(state.logouts).toBe(0);
    expect(state.notes).toEqual([]);
  });
});

describe('DeliveryDetail loading', { timeout: 20000 }, () => {
  it('shows only the invalid notice when a stored identity cannot be read', async () => {
    request.mockResolvedValue(detail_reply({ company_snapshot: '{"name": 3, "x": [1]}' }));
    const s = shell();
    render(s.wrap(<DeliveryDetail noteId={NOTE_ID} onBack={vi.fn()} onEdit={vi.fn()} dirty={vi.fn()} />));
    await screen.findByText(translate('deliveryInvalid'));
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('DeliveryDetail invoicing card', { timeout: 20000 }, () => {
  const INVOICE = { id: '77777777-7777-4777-8777-777777777777', number: 'FAC-2026-0003' };
  const cases: { why: string; note: Json; association: Json; rights: readonly string[]; shown: boolean }[] = [
    { why: 'a confirmed note no invoice holds offers the invoicing panel', note: { status: 'confirmed', number: 'BL-2026-0004' }, association: { state: 'unclaimed', invoice: null }, rights: ALL_RIGHTS, shown: true },
    { why: 'a draft cannot be invoiced', note: {}, association: { state: 'unclaimed', invoice: null }, rights: ALL_RIGHTS, shown: false },
    { why: 'a note held by an invoice links to it instead', note: { status: 'confirmed', number: 'BL-2026-0004' }, association: { state: 'reserved', invoice: { ...INVOICE, state: 'reserved' } }, rights: ALL_RIGHTS, shown: false },
    { why: 'without reading invoices there is no invoicing state to act on', note: { status: 'confirmed', number: 'BL-2026-0004' }, association: { state: 'unclaimed', invoice: null }, rights: ALL_RIGHTS.filter((r) => r !== 'invoices.view'), shown: false },
  ];
  it.each(cases)('$why', async ({ note, association, rights, shown }) => {
    answer_with(() => ({}), () => detail_reply(note, {}, { invoice_association: association }));
    const invoicing = vi.fn((_order: string, _note: string, _dirty: (dirty: boolean) => void, _changed: () => void) => <p>panel</p>);
    const s = shell(rights);
    const dirty = vi.fn();
    render(s.wrap(<DeliveryDetail noteId={NOTE_ID} onBack={vi.fn()} onEdit={vi.fn()} dirty={dirty} invoicing={invoicing} />));
    await screen.findByRole('heading', { level: 1 });
    expect(screen.queryByText('panel') !== null).toBe(shown);
    if (!shown) return;
    const [order, id, card_dirty, changed] = invoicing.mock.calls.at(-1) ?? [];
    expect([order, id]).toEqual([ORDER_ID, NOTE_ID]);
    // The card's unsaved choices reach the page's flag; a change reads the note again.
    act(() => card_dirty?.(true));
    expect(dirty).toHaveBeenLastCalledWith(true);
    act(() => changed?.());
    await waitFor(() => expect(calls_of('deliveries.detail')).toHaveLength(2));
    await screen.findByRole('heading', { level: 1 });
    expect(dirty).toHaveBeenLastCalledWith(false);
  });
});
