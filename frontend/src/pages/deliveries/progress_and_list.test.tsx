import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dictionary_ar, dictionary_fr, translate } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import { fetch_delivery_detail, fetch_delivery_sources, type QuantityRow } from './api';
import { DeliveriesWorkspace } from './DeliveriesWorkspace';
import { OrderDeliveryProgress, progress_badge } from './OrderDeliveryProgress';
import { NOTE_ID, ORDER_ID, detail_reply, quantity, shell, source_line, sources_reply, request, direct_run } from './test_fixtures';

// A loaded machine renders slowly: waits and tests get room.
configure({ asyncUtilTimeout: 5000 });


type Json = Record<string, unknown>;

function calls_of(operation: string): Json[] {
  return request.mock.calls.filter(([op]) => op === operation).map(([, args]) => args as Json);
}

function index_row(id: string, order_id = ORDER_ID, number: string | null = 'BL-2026-0001'): Json {
  return { id, order_id, order_number: 'BC-2026-0007', customer: 'Atlas', date: '2026-12-10', status: number ? 'confirmed' : 'draft', number, revision: 1 };
}

beforeEach(() => {
  request.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('progress badge', { timeout: 20000 }, () => {
  const q = (ordered: number, delivered: number, closed: number): QuantityRow => quantity('l', ordered, delivered, closed) as unknown as QuantityRow;
  it.each([
    // A draft order's quantities are no deliveries yet, whatever the lines say.
    ['draft order', true, [q(5, 0, 0)], 'cxDraftQuantities', 'neutral'],
    // Everything delivered and nothing closed: complete.
    ['all delivered', false, [q(5, 5, 0), q(2, 2, 0)], 'cxComplete', 'neutral'],
    // A closed remainder is not a delivery: closed wins even where the rest was delivered.
    ['delivered and closed', false, [q(5, 5, 0), q(2, 1, 1)], 'cxClosed', 'warning'],
    ['closed without delivery', false, [q(5, 0, 5)], 'cxClosed', 'warning'],
    ['part delivered', false, [q(5, 2, 0), q(2, 0, 0)], 'cxPartial', 'neutral'],
    ['nothing delivered', false, [q(5, 0, 0)], 'cxPending', 'neutral'],
  ] as const)('%s', (_why, draft, lines, label, tone) => {
    expect(progress_badge(draft, lines)).toEqual({ label, tone });
  });
});

describe('OrderDeliveryProgress', { timeout: 20000 }, () => {
  it('shows the history as unavailable when a row belongs to another order', async () => {
    request.mockImplementation(async (operation: string) =>
      operation === 'deliveries.sources'
        ? sources_reply([source_line('l1', 'Tubes', 5000, 5000)])
        : { rows: [index_row('n1'), index_row('n2', '99999999-9999-4999-8999-999999999999')], total: 2, page: 1, page_size: 100 },
    );
    const s = shell();
    render(s.wrap(<OrderDeliveryProgress orderId={ORDER_ID} reloadKey={0} history />));
    await screen.findByText(translate('cxComplete'));
    await screen.findByText(translate('cxUnavailable'));
    expect(screen.queryByText(translate('deliveryOpen'))).toBeNull();
    expect(calls_of('deliveries.index')[0]).toEqual({ order_id: ORDER_ID, page: 1, page_size: 100, search: '', sort: 'date', descending: true });
  });

  it('offers a new note only with history, an eligible order and the right, and opens the listed notes', async () => {
    request.mockImplementation(async (operation: string) =>
      operation === 'deliveries.sources' ? sources_reply([source_line('l1', 'Tubes', 5000, 2000)]) : { rows: [index_row(NOTE_ID)], total: 1, page: 1, page_size: 100 },
    );
    const s = shell();
    render(s.wrap(<OrderDeliveryProgress orderId={ORDER_ID} reloadKey={0} history />));
    fireEvent.click(await screen.findByRole('button', { name: translate('deliveryOpen') }, { timeout: 5000 }));
    fireEvent.click(screen.getByRole('button', { name: translate('cxCreateDelivery') }));
    expect(s.opened).toEqual([{ page: 'deliveries', id: NOTE_ID }, { page: 'deliveries', orderId: ORDER_ID }]);
    expect(screen.getByRole('progressbar', { name: `${translate('deliveryEffective')} Tubes` }).getAttribute('aria-valuetext')).toBe('2 / 5 pièce');
  });

  it('says it is busy from a reload until its answer, and never shows the figures of the load before', async () => {
    let release: (value: Json) => void = () => {};
    request.mockImplementationOnce(async () => sources_reply([source_line('l1', 'Tubes', 5000, 2000)]));
    request.mockImplementationOnce(() => new Promise<Json>((resolve) => (release = resolve)));
    const s = shell();
    const { container, rerender } = render(s.wrap(<OrderDeliveryProgress orderId={ORDER_ID} reloadKey="1:1:0" />));
    const section = () => container.querySelector('[data-delivery-progress]') as HTMLElement;
    await screen.findByText(translate('cxPartial'));
    expect(section().getAttribute('aria-busy')).toBeNull();

    // A new revision of the note: the old figures go at once, the section is busy meanwhile.
    rerender(s.wrap(<OrderDeliveryProgress orderId={ORDER_ID} reloadKey="2:2:1" />));
    expect(section().getAttribute('aria-busy')).toBe('true');
    expect(screen.queryByText(translate('cxPartial'))).toBeNull();
    expect(screen.getByText(translate('deliveryLoading'))).toBeTruthy();

    await act(async () => release(sources_reply([source_line('l1', 'Tubes', 5000, 5000)])));
    await screen.findByText(translate('cxComplete'));
    expect(section().getAttribute('aria-busy')).toBeNull();
  });

  it('tells a user without both rights that the progress is restricted and asks nothing', () => {
    const s = shell(['deliveries.view']);
    render(s.wrap(<OrderDeliveryProgress orderId={ORDER_ID} reloadKey={0} />));
    expect(screen.getByText(translate('cxRestricted'))).toBeTruthy();
    expect(request).not.toHaveBeenCalled();
  });
});

describe('reply checks', { timeout: 20000 }, () => {
  it('refuses a quantity row whose parts do not add up', async () => {
    const reply = detail_reply();
    (reply.quantities as Json[])[0] = { ...quantity('x', 10, 4, 0), remaining_milli: 5 };
    request.mockResolvedValue(reply);
    await expect(fetch_delivery_detail(direct_run, NOTE_ID)).rejects.toThrow('INVALID_DELIVERY_DATA');
  });

  it.each([
    ['a nested member', JSON.stringify({ name: 'A', address: { street: 'x' } })],
    ['no name', JSON.stringify({ city: 'Fès' })],
    ['a list', '[]'],
  ])('refuses a snapshot with %s as order data', async (_why, snapshot) => {
    request.mockResolvedValue(detail_reply({ client_snapshot: snapshot }));
    await expect(fetch_delivery_detail(direct_run, NOTE_ID)).rejects.toThrow('INVALID_ORDER_DATA');
  });

  it('refuses the sources of another order', async () => {
    request.mockResolvedValue(sources_reply([], { id: NOTE_ID }));
    await expect(fetch_delivery_sources(direct_run, ORDER_ID)).rejects.toThrow('INVALID_DELIVERY_DATA');
  });
});

describe('DeliveriesWorkspace', { timeout: 20000 }, () => {
  it('folds quick typing into one list request for page 1', async () => {
    request.mockResolvedValue({ rows: [], total: 0, page: 1, page_size: 25 });
    vi.useFakeTimers();
    const s = shell(['deliveries.view']);
    render(s.wrap(<DeliveriesWorkspace dirty={vi.fn()} initialId={null} initialOrderId={null} />));
    const search = screen.getByRole('searchbox', { name: translate('deliverySearch') });
    for (const text of ['B', 'BL', 'BL-2']) {
      fireEvent.change(search, { target: { value: text } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(50);
      });
    }
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(calls_of('deliveries.index')).toEqual([{ search: 'BL-2', sort: 'date', descending: true, page: 1, page_size: 25 }]);
    expect(screen.queryByRole('button', { name: translate('deliveryNew') })).toBeNull();
  });

  it('puts the focus back on the open button of the row after the detail', async () => {
    request.mockImplementation(async (operation: string) =>
      operation === 'deliveries.index'
        ? { rows: [index_row('aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa'), index_row(NOTE_ID, ORDER_ID, null)], total: 2, page: 1, page_size: 25 }
        : operation === 'deliveries.detail'
          ? detail_reply()
          : sources_reply([]),
    );
    const s = shell();
    render(s.wrap(<DeliveriesWorkspace dirty={vi.fn()} initialId={null} initialOrderId={null} />));
    const open = await screen.findByRole('button', { name: `${translate('deliveryOpen')} Atlas` });
    fireEvent.click(open);
    fireEvent.click(await screen.findByRole('button', { name: translate('deliveryBack') }));
    await waitFor(() => expect(document.activeElement?.id).toBe(`delivery-${NOTE_ID}`));
    expect(calls_of('deliveries.index')).toHaveLength(2);
  });
});

describe('an ended session on the delivery screens', { timeout: 20000 }, () => {
  // The delivery screens keep the user where they are: the ended session reads in place as the
  // generic failure, nobody is signed out and nothing is notified.
  it('shows the refused list in place and stays signed in', async () => {
    request.mockRejectedValue(new Error('UNAUTHORIZED'));
    const s = shell();
    render(s.wrap(<DeliveriesWorkspace dirty={vi.fn()} initialId={null} initialOrderId={null} />));
    await waitFor(() => expect(calls_of('deliveries.index')).toHaveLength(1));
    expect((await screen.findByRole('alert')).textContent).toContain(translate('error'));
    expect(s.state.logouts).toBe(0);
    expect(s.state.notes).toEqual([]);
  });
});

describe('texts of the delivery screens', { timeout: 20000 }, () => {
  const SOURCES = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
  const INDIRECT = [
    ...['draft', 'confirmed', 'cancelled', 'reversed'].map((s) => `deliveryState_${s}`),
    ...['confirm', 'cancel', 'reverse', 'close_remaining'].map((a) => `deliveryAction_${a}`),
    ...['date', 'number', 'status'].map((s) => `deliverySort_${s}`),
    ...['cxDraftQuantities', 'cxClosed', 'cxComplete', 'cxPartial', 'cxPending'],
    ...['ordersConfirmed', 'ordersClosed', 'ordersDraft'],
  ];

  it('exist in the French and in the Arabic dictionary', () => {
    const { keys } = collect_keys(SOURCES);
    expect(keys.has('deliveryStale')).toBe(true);
    const missing: string[] = [];
    for (const key of new Set([...keys.keys(), ...INDIRECT])) {
      for (const [language, dictionary] of [['fr', dictionary_fr], ['ar', dictionary_ar]] as const) {
        if (!Object.hasOwn(dictionary, key)) missing.push(`${language}:${key}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it.each([
    ['deliveryStale', 'Les données ont changé. Vos saisies sont conservées. Consultez les quantités actualisées et rechargez avant de poursuivre.'],
    ['cxHistoryCount', '{{shown}} sur {{total}} bons de livraison'],
    ['deliveryAction_close_remaining', 'Clôturer le reste du BC'],
  ])('%s reads as written', (key, fr) => {
    expect(dictionary_fr[key]).toBe(fr);
  });
});
