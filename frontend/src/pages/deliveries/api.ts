// The delivery screens' data layer: each read operation's reply is checked member by member before
// any screen sees it, so a malformed or unexpected reply shows as one clear error instead of a
// half-drawn page. Every call goes through the shell's request function; the screens show each
// failure in place, so the calls ask for no notification, and an ended session still signs out.
import type { Args } from '../../bridge';
import { IN_PLACE, parse_snapshot, type Run, type Snapshot } from '../../lib';

export type { Snapshot };

export const DELIVERY_OPERATIONS = {
  index: 'deliveries.index',
  detail: 'deliveries.detail',
  sources: 'deliveries.sources',
  create: 'deliveries.create',
  update: 'deliveries.update',
  confirm: 'deliveries.confirm',
  cancel: 'deliveries.cancel',
  reverse: 'deliveries.reverse',
  close_remaining: 'orders.close_remaining',
  order_detail: 'orders.detail',
} as const;

export const DELIVERY_STATUSES = ['draft', 'confirmed', 'cancelled', 'reversed'] as const;
export type DeliveryStatus = (typeof DELIVERY_STATUSES)[number];
export type OrderStatus = 'draft' | 'confirmed' | 'closed';
export type DeliveryAction = 'confirm' | 'cancel' | 'reverse' | 'close_remaining';
export const DELIVERY_ACTIONS: readonly DeliveryAction[] = ['confirm', 'cancel', 'reverse', 'close_remaining'];

// Lists of deliverable orders come 25 to a page; the delivery list asks for the same.
export const PAGE_SIZE = 25;
export const TEXT_LIMIT = 200;
export const NOTES_LIMIT = 2000;
export const MAX_QUANTITY_MILLI = 1_000_000_000;

export interface QuantityRow {
  order_line_id: string;
  ordered_milli: number;
  delivered_milli: number;
  closed_milli: number;
  remaining_milli: number;
}

export interface DeliveryNote {
  id: string;
  order_id: string;
  number: string | null;
  date: string;
  status: DeliveryStatus;
  revision: number;
  client_snapshot: string;
  company_snapshot: string;
  recipient_name: string;
  received_date: string | null;
  recipient_capacity: string;
  recipient_reference: string;
  notes: string;
}

export interface DeliveryLine {
  id: string;
  order_line_id: string;
  description: string;
  unit: string;
  quantity_milli: number;
}

export interface DeliverySource {
  id: string;
  number: string;
  revision: number;
}

export interface Eligibility {
  edit: boolean;
  cancel: boolean;
  confirm: boolean;
  reverse: boolean;
  close_remaining: boolean;
  source_link: boolean;
}

export type InvoiceState = 'unclaimed' | 'reserved' | 'validated';

export interface InvoiceAssociation {
  state: InvoiceState;
  invoice: { id: string; number: string | null; state: InvoiceState } | null;
}

export interface ReversalEntry {
  reason: string;
  created_at: string;
}

export interface DeliveryDetailResult {
  delivery: DeliveryNote;
  lines: DeliveryLine[];
  quantities: QuantityRow[];
  source: DeliverySource;
  eligibility: Eligibility;
  invoice_association?: InvoiceAssociation;
  reversal_history?: ReversalEntry[] | null;
  // The two snapshots, read once here so that no screen parses them again.
  client: Snapshot;
  company: Snapshot;
}

export interface DeliveryIndexRow {
  id: string;
  order_id: string;
  order_number: string;
  customer: string;
  date: string;
  status: DeliveryStatus;
  number: string | null;
}

export interface DeliveryIndex {
  rows: DeliveryIndexRow[];
  total: number;
  page: number;
  page_size: number;
}

export interface SourceLine extends QuantityRow {
  id: string;
  description: string;
  unit: string;
}

export interface OrderDeliverySources {
  order: { id: string; number: string | null; status: OrderStatus; revision: number; date?: string };
  lines: SourceLine[];
  eligible: boolean;
}

export interface DeliverableOrder {
  id: string;
  number: string;
  customer: string;
}

export interface DeliverableOrderPage {
  rows: DeliverableOrder[];
  total: number;
  page: number;
}

// What the editor shows of an order beside its quantities.
export interface OrderContext {
  id: string;
  revision: number;
  date: string;
  client: Snapshot;
}

type Row = Record<string, unknown>;

export function fail_delivery_data(): never {
  throw new Error('INVALID_DELIVERY_DATA');
}

function fail_order_data(): never {
  throw new Error('INVALID_ORDER_DATA');
}

function object_of(value: unknown, fail: () => never = fail_delivery_data): Row {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) fail();
  return value as Row;
}

function array_of(value: unknown): unknown[] {
  if (!Array.isArray(value)) fail_delivery_data();
  return value;
}

export function check_delivery_integer(value: unknown, minimum = 0): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < minimum) fail_delivery_data();
  return value;
}

export function check_delivery_text(value: unknown): string {
  if (typeof value !== 'string') fail_delivery_data();
  return value;
}

function text_or_null(value: unknown): string | null {
  return value === null ? null : check_delivery_text(value);
}

function boolean_of(value: unknown): boolean {
  if (typeof value !== 'boolean') fail_delivery_data();
  return value;
}

function one_of<T extends string>(value: unknown, allowed: readonly T[]): T {
  if (typeof value !== 'string' || !(allowed as readonly string[]).includes(value)) fail_delivery_data();
  return value as T;
}

export function check_quantity_row(value: unknown): QuantityRow {
  const row = object_of(value);
  const order_line_id = check_delivery_text(row.order_line_id);
  const ordered_milli = check_delivery_integer(row.ordered_milli);
  const delivered_milli = check_delivery_integer(row.delivered_milli);
  const closed_milli = check_delivery_integer(row.closed_milli);
  const remaining_milli = check_delivery_integer(row.remaining_milli);
  if (ordered_milli !== delivered_milli + closed_milli + remaining_milli) fail_delivery_data();
  return { order_line_id, ordered_milli, delivered_milli, closed_milli, remaining_milli };
}

function check_index(value: unknown): DeliveryIndex {
  const reply = object_of(value);
  const rows = array_of(reply.rows).map((entry): DeliveryIndexRow => {
    const row = object_of(entry);
    return {
      id: check_delivery_text(row.id),
      order_id: check_delivery_text(row.order_id),
      order_number: check_delivery_text(row.order_number),
      customer: check_delivery_text(row.customer),
      date: check_delivery_text(row.date),
      status: one_of(row.status, DELIVERY_STATUSES),
      number: text_or_null(row.number),
    };
  });
  return {
    rows,
    total: check_delivery_integer(reply.total),
    page: check_delivery_integer(reply.page, 1),
    page_size: check_delivery_integer(reply.page_size, 1),
  };
}

const INVOICE_STATES: readonly InvoiceState[] = ['unclaimed', 'reserved', 'validated'];

function check_invoice_association(value: unknown): InvoiceAssociation {
  const association = object_of(value);
  const state = one_of(association.state, INVOICE_STATES);
  if (state === 'unclaimed') {
    if (association.invoice !== null) fail_delivery_data();
    return { state, invoice: null };
  }
  const invoice = object_of(association.invoice);
  if (invoice.state !== state) fail_delivery_data();
  return { state, invoice: { id: check_delivery_text(invoice.id), number: text_or_null(invoice.number), state } };
}

function check_detail(value: unknown): DeliveryDetailResult {
  const reply = object_of(value);
  const note = object_of(reply.delivery);
  const source = object_of(reply.source);
  const eligibility = object_of(reply.eligibility);
  const delivery: DeliveryNote = {
    id: check_delivery_text(note.id),
    order_id: check_delivery_text(note.order_id),
    number: text_or_null(note.number),
    date: check_delivery_text(note.date),
    status: one_of(note.status, DELIVERY_STATUSES),
    revision: check_delivery_integer(note.revision, 1),
    client_snapshot: check_delivery_text(note.client_snapshot),
    company_snapshot: check_delivery_text(note.company_snapshot),
    recipient_name: check_delivery_text(note.recipient_name),
    received_date: text_or_null(note.received_date),
    recipient_capacity: check_delivery_text(note.recipient_capacity),
    recipient_reference: check_delivery_text(note.recipient_reference),
    notes: check_delivery_text(note.notes),
  };
  const client = parse_snapshot(delivery.client_snapshot);
  const company = parse_snapshot(delivery.company_snapshot);
  const quantities = array_of(reply.quantities).map(check_quantity_row);
  const lines = array_of(reply.lines).map((entry): DeliveryLine => {
    const line = object_of(entry);
    return {
      id: check_delivery_text(line.id),
      order_line_id: check_delivery_text(line.order_line_id),
      description: check_delivery_text(line.description),
      unit: check_delivery_text(line.unit),
      quantity_milli: check_delivery_integer(line.quantity_milli, 1),
    };
  });
  const checked_source: DeliverySource = {
    id: check_delivery_text(source.id),
    number: check_delivery_text(source.number),
    revision: check_delivery_integer(source.revision, 1),
  };
  const flags: Eligibility = {
    edit: boolean_of(eligibility.edit),
    cancel: boolean_of(eligibility.cancel),
    confirm: boolean_of(eligibility.confirm),
    reverse: boolean_of(eligibility.reverse),
    close_remaining: boolean_of(eligibility.close_remaining),
    source_link: boolean_of(eligibility.source_link),
  };
  const result: DeliveryDetailResult = { delivery, lines, quantities, source: checked_source, eligibility: flags, client, company };
  if ('invoice_association' in reply && reply.invoice_association !== undefined) {
    result.invoice_association = check_invoice_association(reply.invoice_association);
  }
  if (reply.reversal_history !== undefined && reply.reversal_history !== null) {
    result.reversal_history = array_of(reply.reversal_history).map((entry) => {
      const item = object_of(entry);
      return { reason: check_delivery_text(item.reason), created_at: check_delivery_text(item.created_at) };
    });
  }
  return result;
}

const ORDER_STATUSES: readonly OrderStatus[] = ['draft', 'confirmed', 'closed'];

function check_sources(value: unknown, order_id: string): OrderDeliverySources {
  const reply = object_of(value);
  const order = object_of(reply.order);
  if (order.id !== order_id) fail_delivery_data();
  const checked_order: OrderDeliverySources['order'] = {
    id: order_id,
    number: order.number === undefined ? null : text_or_null(order.number),
    status: one_of(order.status, ORDER_STATUSES),
    revision: check_delivery_integer(order.revision, 1),
  };
  if (typeof order.date === 'string') checked_order.date = order.date;
  const lines = array_of(reply.lines).map((entry): SourceLine => {
    const line = object_of(entry);
    return {
      ...check_quantity_row(line),
      id: check_delivery_text(line.id),
      description: check_delivery_text(line.description),
      unit: check_delivery_text(line.unit),
    };
  });
  return { order: checked_order, lines, eligible: boolean_of(reply.eligible) };
}

function check_deliverable_page(value: unknown): DeliverableOrderPage {
  const reply = object_of(value);
  const rows = array_of(reply.rows).map((entry): DeliverableOrder => {
    const row = object_of(entry);
    return { id: check_delivery_text(row.id), number: check_delivery_text(row.number), customer: check_delivery_text(row.customer) };
  });
  return { rows, total: check_delivery_integer(reply.total), page: check_delivery_integer(reply.page, 1) };
}

export async function fetch_deliveries_index(run: Run, args: Args): Promise<DeliveryIndex> {
  return check_index(await run(DELIVERY_OPERATIONS.index, args, IN_PLACE));
}

export async function fetch_delivery_detail(run: Run, id: string): Promise<DeliveryDetailResult> {
  return check_detail(await run(DELIVERY_OPERATIONS.detail, { id }, IN_PLACE));
}

export async function fetch_delivery_sources(run: Run, order_id: string): Promise<OrderDeliverySources> {
  return check_sources(await run(DELIVERY_OPERATIONS.sources, { order_id }, IN_PLACE), order_id);
}

export async function search_deliverable_orders(run: Run, search: string, page: number): Promise<DeliverableOrderPage> {
  return check_deliverable_page(await run(DELIVERY_OPERATIONS.sources, { search, page }, IN_PLACE));
}

// The order's detail, for the editor's client context only: the members it shows are checked, a
// malformed reply is the order's own data fault.
export async function fetch_order_context(run: Run, order_id: string): Promise<OrderContext> {
  const reply = object_of(await run(DELIVERY_OPERATIONS.order_detail, { id: order_id }, IN_PLACE), fail_order_data);
  const order = object_of(reply.order, fail_order_data);
  const revision = order.revision;
  if (typeof order.id !== 'string' || typeof order.date !== 'string') fail_order_data();
  if (typeof revision !== 'number' || !Number.isSafeInteger(revision) || revision < 1) fail_order_data();
  return { id: order.id, revision, date: order.date, client: parse_snapshot(order.client_snapshot) };
}

// A draft saved: the id of the note the reply names, or null when the reply names none.
export async function save_delivery(run: Run, operation: typeof DELIVERY_OPERATIONS.create | typeof DELIVERY_OPERATIONS.update, args: Args): Promise<string | null> {
  const reply = (await run(operation, args, IN_PLACE)) as { delivery?: { id?: unknown } } | null;
  const id = reply?.delivery?.id;
  return typeof id === 'string' ? id : null;
}

// One of the note's actions; its reply is not read, the screen loads the note again.
export async function perform_delivery_action(run: Run, operation: (typeof DELIVERY_OPERATIONS)[DeliveryAction], args: Args): Promise<void> {
  await run(operation, args, IN_PLACE);
}

// The status badge of a note: confirmed is the good end, a draft is neutral, a cancelled or
// reversed note is a warning.
export function status_tone(status: DeliveryStatus): 'positive' | 'neutral' | 'warning' {
  return status === 'confirmed' ? 'positive' : status === 'draft' ? 'neutral' : 'warning';
}

// The codes after which the shown data can no longer be trusted.
export const STALE_CODES: ReadonlySet<string> = new Set(['OVERDELIVERY', 'REVISION_CONFLICT', 'INVALID_TRANSITION']);
