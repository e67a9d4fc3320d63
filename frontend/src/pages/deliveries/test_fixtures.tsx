// A small fake back end for the delivery screens: replies built from a few rows, every request
// recorded, and a shell context with chosen rights.
import { vi } from 'vitest';
import type { OpenTarget, Run } from '../../lib';
import { shell_harness } from '../../lib/test_support';

export const ORDER_ID = '11111111-1111-4111-8111-111111111111';
export const NOTE_ID = '22222222-2222-4222-8222-222222222222';
export const LINE_A = '33333333-3333-4333-8333-333333333333';
export const LINE_B = '44444444-4444-4444-8444-444444444444';
export const LINE_C = '55555555-5555-4555-8555-555555555555';
export const NOTE_LINE_A = '66666666-6666-4666-8666-666666666666';

export const ALL_RIGHTS = [
  'deliveries.view',
  'deliveries.manage',
  'deliveries.confirm',
  'deliveries.reverse',
  'orders.view',
  'orders.cancel',
  'invoices.view',
];

export const CLIENT = JSON.stringify({ name: 'Atlas Équipements', address: '12 rue Ibn Batouta', city: 'Casablanca', ice: '001525874000092' });
export const COMPANY = JSON.stringify({ name: 'Tavmir SARL', city: 'Rabat', rc: '4455' });

type Json = Record<string, unknown>;

export function quantity(order_line_id: string, ordered: number, delivered: number, closed: number): Json {
  return { order_line_id, ordered_milli: ordered, delivered_milli: delivered, closed_milli: closed, remaining_milli: ordered - delivered - closed };
}

export function detail_reply(note: Json = {}, eligibility: Json = {}, extra: Json = {}): Json {
  return {
    delivery: {
      id: NOTE_ID,
      order_id: ORDER_ID,
      number: null,
      date: '2026-12-10',
      status: 'draft',
      revision: 3,
      client_snapshot: CLIENT,
      company_snapshot: COMPANY,
      recipient_name: 'Karim',
      received_date: '2026-12-11',
      recipient_capacity: 'Magasinier',
      recipient_reference: 'REC-9',
      notes: 'Quai 2',
      ...note,
    },
    lines: [{ id: NOTE_LINE_A, order_line_id: LINE_A, description: 'Tubes acier', unit: 'm', quantity_milli: 2500 }],
    quantities: [quantity(LINE_A, 10_000, 4000, 0), quantity(LINE_B, 3000, 0, 0)],
    source: { id: ORDER_ID, number: 'BC-2026-0007', revision: 5 },
    eligibility: { edit: true, cancel: true, confirm: true, reverse: false, close_remaining: true, source_link: true, ...eligibility },
    invoice_association: { state: 'unclaimed', invoice: null },
    reversal_history: [],
    ...extra,
  };
}

export function sources_reply(lines: Json[] = [], order: Json = {}, eligible = true): Json {
  return {
    order: { id: ORDER_ID, number: 'BC-2026-0007', date: '2026-12-01', status: 'confirmed', revision: 5, ...order },
    lines,
    eligible,
  };
}

export function source_line(id: string, description: string, ordered: number, delivered: number, closed = 0): Json {
  return { id, description, unit: 'pièce', ...quantity(id, ordered, delivered, closed) };
}

// The fake back end: a test sets its answers with mockImplementation and reads request.mock.calls.
export const request = vi.fn<(operation: string, args: Json) => unknown>();

// The request function the shell would hand a screen, over the fake back end; for the reply
// checks called directly.
export const direct_run: Run = async <T,>(operation: string, args: Json = {}) => (await request(operation, args)) as T;

// A shell with the chosen rights whose requests go to the fake back end; it records the links
// followed, the notifications and the sign-outs.
export function shell(rights: readonly string[] = ALL_RIGHTS) {
  const harness = shell_harness((operation, args) => request(operation, args), rights);
  const opened: OpenTarget[] = [];
  harness.context.open = vi.fn((target: OpenTarget) => {
    opened.push(target);
  });
  return { opened, state: harness.state, wrap: harness.wrap };
}
