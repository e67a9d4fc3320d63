// The delivery-invoice panel's only way to the back end: one typed call per operation over the
// shell's request function, each reply checked for the members the panel shows before it is used.
// A reply that cannot be shown safely rejects with "INVALID_DELIVERY_DATA", which the error table
// translates like a back-end code. The panel shows every failure in its own alert, so the calls ask
// for no notification; an ended session still signs out.
import type { Args } from '../../bridge';
import { IN_PLACE, type Run } from '../../lib';

export const DELIVERY_INVOICE_OPERATIONS = {
  sources: 'delivery_invoices.sources',
  detail: 'delivery_invoices.detail',
  preview: 'delivery_invoices.preview',
  create: 'delivery_invoices.create',
  release: 'delivery_invoices.release',
  reacquire: 'delivery_invoices.reacquire',
  validate: 'delivery_invoices.validate',
  // Read only to name the invoice that holds a release back (see find_later_invoices).
  deliveries: 'deliveries.index',
  delivery: 'deliveries.detail',
} as const;

export type WriteOperation = 'create' | 'release' | 'reacquire' | 'validate';

export const INVALID_DATA = 'INVALID_DELIVERY_DATA';
// Free texts the back end accepts: notes and reasons of at most 2000 bytes after trimming.
export const TEXT_LIMIT = 2000;

// A batch is still being assembled only inside the transaction that creates it; a reply never
// shows one, and one that did could not be acted on.
export type BatchState = 'reserved' | 'released' | 'validated';
const BATCH_STATES: readonly BatchState[] = ['reserved', 'released', 'validated'];

export interface SourceRow {
  id: string;
  number: string;
  date: string;
  order_id: string;
  order_number: string;
  client: string | null;
}

export interface DetailLine {
  id: string;
  description: string;
  quantity_milli: number;
  unit: string;
  total_cents: number;
}

export interface DeliveryInvoiceDetail {
  document: { id: string; number: string | null };
  batch: { state: BatchState; revision: number; order_id: string; created_at: string };
  source_order: { number: string } | null;
  deliveries: { delivery_id: string; number: string; date: string }[];
  lines: DetailLine[];
  total_cents: number | null;
}

export interface Preview {
  total_cents: number;
}

type Row = Record<string, unknown>;

function fail(): never {
  throw new Error(INVALID_DATA);
}

function object_of(value: unknown): Row {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) fail();
  return value as Row;
}

function list_of(value: unknown): unknown[] {
  if (!Array.isArray(value)) fail();
  return value;
}

function text(value: unknown): string {
  if (typeof value !== 'string') fail();
  return value;
}

function text_or_null(value: unknown): string | null {
  return value === null || value === undefined ? null : text(value);
}

function integer(value: unknown): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value)) fail();
  return value;
}

export function check_sources(value: unknown): SourceRow[] {
  return list_of(value).map((entry) => {
    const row = object_of(entry);
    return {
      id: text(row.id),
      number: text(row.number),
      date: text(row.date),
      order_id: text(row.order_id),
      order_number: text(row.order_number),
      client: text_or_null(row.client),
    };
  });
}

export function check_detail(value: unknown): DeliveryInvoiceDetail {
  const reply = object_of(value);
  const document = object_of(reply.document);
  const batch = object_of(reply.batch);
  const state = batch.state;
  if (!BATCH_STATES.includes(state as BatchState)) fail();
  const order = reply.source_order === null || reply.source_order === undefined ? null : object_of(reply.source_order);
  const totals = reply.totals === null || reply.totals === undefined ? null : object_of(reply.totals);
  return {
    document: { id: text(document.id), number: text_or_null(document.number) },
    batch: { state: state as BatchState, revision: integer(batch.revision), order_id: text(batch.order_id), created_at: text(batch.created_at) },
    source_order: order ? { number: text(order.number) } : null,
    deliveries: list_of(reply.deliveries).map((entry) => {
      const row = object_of(entry);
      return { delivery_id: text(row.delivery_id), number: text(row.number), date: text(row.date) };
    }),
    lines: list_of(reply.lines).map((entry) => {
      const row = object_of(entry);
      return {
        id: text(row.id),
        description: text(row.description),
        quantity_milli: integer(row.quantity_milli),
        unit: text(row.unit),
        total_cents: integer(row.total_cents),
      };
    }),
    total_cents: totals ? integer(totals.total_cents) : null,
  };
}

export function check_preview(value: unknown): Preview {
  return { total_cents: integer(object_of(value).total_cents) };
}

export async function fetch_sources(run: Run, orderId: string | null): Promise<SourceRow[]> {
  return check_sources(await run(DELIVERY_INVOICE_OPERATIONS.sources, orderId ? { order_id: orderId } : {}, IN_PLACE));
}

export async function fetch_detail(run: Run, invoiceId: string): Promise<DeliveryInvoiceDetail> {
  return check_detail(await run(DELIVERY_INVOICE_OPERATIONS.detail, { invoice_id: invoiceId }, IN_PLACE));
}

export async function fetch_preview(run: Run, args: Args): Promise<Preview> {
  return check_preview(await run(DELIVERY_INVOICE_OPERATIONS.preview, args, IN_PLACE));
}

export async function send_write(run: Run, operation: WriteOperation, args: Args): Promise<DeliveryInvoiceDetail> {
  return check_detail(await run(DELIVERY_INVOICE_OPERATIONS[operation], args, IN_PLACE));
}

// ---------------------------------------------------------------------------------------------
// Which invoice holds a release back

export interface NamedInvoice {
  id: string;
  number: string | null;
}

interface NoteFacts {
  order_lines: Set<string>;
  invoice: NamedInvoice | null;
}

const NOTE_PAGE = 100;

async function note_facts(run: Run, id: string): Promise<NoteFacts> {
  const reply = object_of(await run(DELIVERY_INVOICE_OPERATIONS.delivery, { id }, IN_PLACE));
  const order_lines = new Set(list_of(reply.lines).map((line) => text(object_of(line).order_line_id)));
  const association = reply.invoice_association === undefined || reply.invoice_association === null ? null : object_of(reply.invoice_association);
  const invoice = association && association.invoice !== null && association.invoice !== undefined ? object_of(association.invoice) : null;
  return { order_lines, invoice: invoice ? { id: text(invoice.id), number: text_or_null(invoice.number) } : null };
}

// A release answered "ROUNDING_CONFLICT" because another invoice, assembled after this one for the
// same order line, counted this invoice's amounts as already invoiced: giving this one back first
// would leave that one above what its quantity is worth. The back end names no invoice, so the
// panel looks for it among what it can read: the order's other notes, the invoice each is held
// by, and the lines they deliver. Invoices assembled after this one come first; when none is
// (a clock set back between the two), every invoice sharing an order line is named.
export async function find_later_invoices(run: Run, detail: DeliveryInvoiceDetail): Promise<NamedInvoice[]> {
  const own = new Set(detail.deliveries.map((note) => note.delivery_id));
  const others: string[] = [];
  for (let page = 1; ; page += 1) {
    const reply = object_of(
      await run(
        DELIVERY_INVOICE_OPERATIONS.deliveries,
        { order_id: detail.batch.order_id, status: 'confirmed', page, page_size: NOTE_PAGE, search: '', sort: 'date', descending: true },
        IN_PLACE,
      ),
    );
    const rows = list_of(reply.rows).map(object_of);
    for (const row of rows) {
      const id = text(row.id);
      if (!own.has(id)) others.push(id);
    }
    if (rows.length < NOTE_PAGE || page * NOTE_PAGE >= integer(reply.total)) break;
  }
  const own_lines = new Set<string>();
  for (const id of own) for (const line of (await note_facts(run, id)).order_lines) own_lines.add(line);
  const sharing = new Map<string, NamedInvoice>();
  for (const id of others) {
    const facts = await note_facts(run, id);
    if (!facts.invoice || facts.invoice.id === detail.document.id || sharing.has(facts.invoice.id)) continue;
    if ([...facts.order_lines].some((line) => own_lines.has(line))) sharing.set(facts.invoice.id, facts.invoice);
  }
  const later: NamedInvoice[] = [];
  for (const invoice of sharing.values()) {
    const other = await fetch_detail(run, invoice.id);
    if (other.batch.created_at >= detail.batch.created_at) later.push(invoice);
  }
  return later.length > 0 ? later : [...sharing.values()];
}
