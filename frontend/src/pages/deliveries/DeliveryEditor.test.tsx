import { configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n';
import { fetch_delivery_detail } from './api';
import { DeliveryEditor } from './DeliveryEditor';
import { LINE_A, LINE_B, LINE_C, NOTE_ID, NOTE_LINE_A, ORDER_ID, detail_reply, shell, source_line, sources_reply, request, direct_run } from './test_fixtures';

// A loaded machine renders slowly: waits and tests get room.
configure({ asyncUtilTimeout: 5000 });


type Json = Record<string, unknown>;

// Half a unit left, three units left, nothing left.
const LINES = [source_line(LINE_A, 'Tubes acier', 10_000, 9500), source_line(LINE_B, 'Coudes', 3000, 0), source_line(LINE_C, 'Brides', 2000, 2000)];

function answer(write: (operation: string, args: Json) => unknown = () => ({ delivery: { id: NOTE_ID } })) {
  request.mockImplementation(async (operation: string, args: Json = {}) => {
    switch (operation) {
      case 'deliveries.sources':
        return 'order_id' in args ? sources_reply(LINES) : { rows: [{ id: ORDER_ID, number: 'BC-2026-0007', customer: 'Atlas' }], total: 1, page: 1 };
      case 'orders.detail':
        return { order: { id: ORDER_ID, revision: 5, date: '2026-12-01', client_snapshot: JSON.stringify({ name: 'Atlas Équipements' }) } };
      case 'deliveries.detail':
        return detail_reply();
      default:
        return write(operation, args);
    }
  });
}

function calls_of(operation: string): Json[] {
  return request.mock.calls.filter(([op]) => op === operation).map(([, args]) => args as Json);
}

const tick = (description: string) => screen.getByRole('checkbox', { name: `${translate('deliverySelect')} ${description}` }) as HTMLInputElement;
const quantity_of = (label: string, description: string) => screen.getByRole('textbox', { name: `${translate(label)} ${description}` }) as HTMLInputElement;
const save = () => fireEvent.click(screen.getByRole('button', { name: translate('deliverySave') }));

async function mount_creation() {
  const s = shell();
  const dirty = vi.fn();
  const saved = vi.fn();
  render(s.wrap(<DeliveryEditor existing={null} initialOrderId={ORDER_ID} onSaved={saved} onCancel={vi.fn()} dirty={dirty} />));
  await screen.findByRole('table');
  await screen.findByText('Atlas Équipements');
  return { ...s, dirty, saved };
}

beforeEach(() => {
  request.mockReset();
});

describe('DeliveryEditor', { timeout: 20000 }, () => {
  it('fills a ticked line with one unit, or with the whole remainder when it is smaller; an empty line cannot be ticked', async () => {
    answer();
    await mount_creation();
    fireEvent.click(tick('Tubes acier'));
    expect(quantity_of('editorThisQuantity', 'Tubes acier').value).toBe('0,5');
    fireEvent.click(tick('Coudes'));
    expect(quantity_of('editorThisQuantity', 'Coudes').value).toBe('1');
    expect(tick('Brides').disabled).toBe(true);
    fireEvent.click(tick('Coudes'));
    expect(screen.queryByRole('textbox', { name: `${translate('editorThisQuantity')} Coudes` })).toBeNull();
  });

  it.each([
    ['four decimals', '1,2345'],
    ['zero', '0'],
    ['a sign', '-1'],
  ])('refuses %s with the invalid notice and sends nothing', async (_why, text) => {
    answer();
    await mount_creation();
    fireEvent.click(tick('Coudes'));
    fireEvent.change(quantity_of('editorThisQuantity', 'Coudes'), { target: { value: text } });
    save();
    expect(await screen.findAllByText(translate('deliveryInvalid'))).toHaveLength(2);
    expect(calls_of('deliveries.create')).toHaveLength(0);
  });

  it('sends the lines in the order of the order, and the same request id for an unchanged retry', async () => {
    answer(() => Promise.reject(new Error('STORAGE_ERROR')));
    const { saved } = await mount_creation();
    fireEvent.click(tick('Coudes'));
    fireEvent.click(tick('Tubes acier'));
    fireEvent.change(quantity_of('editorThisQuantity', 'Coudes'), { target: { value: '2.5' } });
    save();
    await screen.findByText(translate('error'));
    save();
    await waitFor(() => expect(calls_of('deliveries.create')).toHaveLength(2));
    fireEvent.change(quantity_of('editorThisQuantity', 'Coudes'), { target: { value: '2' } });
    save();
    await waitFor(() => expect(calls_of('deliveries.create')).toHaveLength(3));
    const [first, second, third] = calls_of('deliveries.create');
    expect(first).toMatchObject({
      order_id: ORDER_ID,
      lines: [
        { order_line_id: LINE_A, quantity_milli: 500 },
        { order_line_id: LINE_B, quantity_milli: 2500 },
      ],
    });
    expect(first).not.toHaveProperty('recipient_name');
    expect(second?.request_id).toBe(first?.request_id);
    expect(third?.request_id).not.toBe(first?.request_id);
    expect(saved).not.toHaveBeenCalled();
  });

  it('sends back the recipient details of an edited draft unchanged, with its line ids and revision', async () => {
    answer();
    const existing = await fetch_delivery_detail(direct_run, NOTE_ID);
    const s = shell();
    const saved = vi.fn();
    render(s.wrap(<DeliveryEditor existing={existing} initialOrderId={null} onSaved={saved} onCancel={vi.fn()} dirty={vi.fn()} />));
    await screen.findByRole('table');
    expect(quantity_of('deliveryQuantity', 'Tubes acier').value).toBe('2,5');
    fireEvent.change(quantity_of('deliveryQuantity', 'Tubes acier'), { target: { value: '0,5' } });
    save();
    await waitFor(() => expect(saved).toHaveBeenCalledWith(NOTE_ID));
    expect(calls_of('deliveries.update')[0]).toMatchObject({
      id: NOTE_ID,
      expected_revision: 3,
      order_id: ORDER_ID,
      date: '2026-12-10',
      notes: 'Quai 2',
      recipient_name: 'Karim',
      received_date: '2026-12-11',
      recipient_capacity: 'Magasinier',
      recipient_reference: 'REC-9',
      lines: [{ id: NOTE_LINE_A, order_line_id: LINE_A, quantity_milli: 500 }],
    });
  });

  it('marks the form stale on a revision conflict, keeps the input and reloads the remaining quantities', async () => {
    answer(() => Promise.reject(new Error('REVISION_CONFLICT')));
    const existing = await fetch_delivery_detail(direct_run, NOTE_ID);
    const s = shell();
    render(s.wrap(<DeliveryEditor existing={existing} initialOrderId={null} onSaved={vi.fn()} onCancel={vi.fn()} dirty={vi.fn()} />));
    await screen.findByRole('table');
    fireEvent.change(quantity_of('deliveryQuantity', 'Tubes acier'), { target: { value: '0,25' } });
    save();
    await screen.findByText(translate('deliveryStale'));
    await waitFor(() => expect(calls_of('deliveries.sources')).toHaveLength(2));
    expect(quantity_of('deliveryQuantity', 'Tubes acier').value).toBe('0,25');
    expect(screen.getByRole('button', { name: translate('deliverySave') })).toHaveProperty('disabled', true);
  });

  it('refuses a draft it may not edit', async () => {
    answer();
    const existing = { ...(await fetch_delivery_detail(direct_run, NOTE_ID)) };
    existing.eligibility = { ...existing.eligibility, edit: false };
    const s = shell();
    render(s.wrap(<DeliveryEditor existing={existing} initialOrderId={null} onSaved={vi.fn()} onCancel={vi.fn()} dirty={vi.fn()} />));
    expect(screen.getByText(translate('deliveryDenied'))).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
  });
});
