// The order screens' only way to the back end: one typed call per operation over the shell's
// request function, each checking the shape of its reply before a screen shows it. A reply that
// cannot be shown safely rejects with "INVALID_ORDER_DATA", which the error table translates like
// a back-end code. The screens show every failure in place, so the calls ask for no notification;
// an ended session still signs out.
import type { Args } from '../../bridge';
import { IN_PLACE, parse_snapshot, type Run } from '../../lib';

// The order screens read stored identities with the shared check.
export { parse_snapshot };

export const ORDER_OPERATIONS = {
  index: 'orders.index',
  detail: 'orders.detail',
  conversion_state: 'quotations.conversion_state',
  preview: 'orders.preview',
  create: 'orders.create',
  update: 'orders.update',
  confirm: 'orders.confirm',
  from_quotation: 'orders.from_quotation',
  records: 'records.list',
} as const;

export const INVALID_ORDER_DATA = 'INVALID_ORDER_DATA';

export type Row = Record<string, unknown>;

export function invalid(): Error {
  return new Error(INVALID_ORDER_DATA);
}

function require(condition: boolean): void {
  if (!condition) throw invalid();
}

export function is_object(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const is_text = (value: unknown): value is string => typeof value === 'string';
const is_text_or_null = (value: unknown) => value === null || is_text(value);
const is_safe_count = (value: unknown, minimum: number, maximum = Number.MAX_SAFE_INTEGER) =>
  typeof value === 'number' && Number.isSafeInteger(value) && value >= minimum && value <= maximum;

// A stored integer: a safe integer, or a text of digits for values beyond what a number holds exactly.
export function check_order_integer(value: unknown): void {
  if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return;
  if (typeof value === 'string' && /^[0-9]+$/.test(value)) return;
  throw invalid();
}

export type OrderStatus = 'draft' | 'confirmed' | 'closed';

export function check_order_status(value: unknown): asserts value is OrderStatus {
  require(value === 'draft' || value === 'confirmed' || value === 'closed');
}

const AMOUNTS = ['gross_cents', 'discount_cents', 'net_cents', 'tax_cents', 'total_cents'] as const;

function list_of(value: unknown): unknown[] {
  require(Array.isArray(value));
  return value as unknown[];
}

// ---------------------------------------------------------------------------------------------
// Listing

export interface OrdersIndex {
  page: number;
  page_size: number;
  search: string;
  sort: string;
  descending: boolean;
  status?: string;
  date_from?: string;
  date_to?: string;
}

export interface OrderRow {
  id: string;
  number: string | null;
  customer: string;
  date: string;
  status: OrderStatus;
  total_cents: number | string;
}

export interface OrdersPage {
  rows: OrderRow[];
  total: number;
  page: number;
  page_size: number;
}

export async function fetch_orders_index(run: Run, index: OrdersIndex): Promise<OrdersPage> {
  const reply = await run(ORDER_OPERATIONS.index, { ...index }, IN_PLACE);
  require(is_object(reply));
  const r = reply as Row;
  const rows = list_of(r.rows);
  require(is_safe_count(r.total, 0) && is_safe_count(r.page, 1) && is_safe_count(r.page_size, 1, 100));
  for (const row of rows) {
    require(is_object(row));
    const o = row as Row;
    check_order_status(o.status);
    check_order_integer(o.total_cents);
    require(is_text(o.id) && is_text(o.customer) && is_text(o.date) && is_text_or_null(o.number));
  }
  return { rows: rows as OrderRow[], total: r.total as number, page: r.page as number, page_size: r.page_size as number };
}

// ---------------------------------------------------------------------------------------------
// Detail

export interface OrderLine {
  id: string;
  item_id: string | null;
  item_type: string;
  description: string;
  unit: string;
  quantity_milli: number | string;
  price_cents: number | string;
  discount_bp: number | string;
  tax_bp: number | string;
  net_cents: number | string;
  tax_cents: number | string;
  total_cents: number | string;
}

export interface OrderRecord {
  id: string;
  number: string | null;
  status: OrderStatus;
  client_id: string;
  date: string;
  expected_date: string | null;
  notes: string;
  conditions: string;
  revision: number | string;
  source_quote_id?: string | null;
  client_snapshot: string;
  company_snapshot: string;
}

export interface OrderDetail {
  catalogue_metadata_provenance?: string;
  order: OrderRecord;
  lines: OrderLine[];
  totals: Record<(typeof AMOUNTS)[number], number | string>;
  source_quote?: { id: string; number: string } | null;
  client: Row;
  company: Row;
}

const within_rate = (value: unknown) => (typeof value === 'number' ? value <= 10000 : BigInt(value as string) <= 10000n);

export function check_order_detail(reply: unknown): OrderDetail {
  require(is_object(reply));
  const r = reply as Row;
  require(is_object(r.order) && r.totals !== undefined && is_object(r.totals));
  const lines = list_of(r.lines);
  const order = r.order as Row;
  require(is_text(order.id) && is_text(order.date) && is_text(order.notes) && is_text(order.conditions));
  require(is_text_or_null(order.number) && is_text_or_null(order.expected_date ?? null));
  if (r.source_quote !== undefined && r.source_quote !== null) {
    require(is_object(r.source_quote));
    const source = r.source_quote as Row;
    require(is_text(source.id) && is_text(source.number));
  }
  check_order_status(order.status);
  const client = parse_snapshot(order.client_snapshot);
  const company = parse_snapshot(order.company_snapshot);
  check_order_integer(order.revision);
  for (const member of AMOUNTS) check_order_integer((r.totals as Row)[member]);
  for (const line of lines) {
    require(is_object(line));
    const l = line as Row;
    for (const member of ['quantity_milli', 'price_cents', 'discount_bp', 'tax_bp', 'net_cents', 'tax_cents', 'total_cents']) check_order_integer(l[member]);
    require(within_rate(l.discount_bp) && within_rate(l.tax_bp));
    require(is_text(l.id) && is_text(l.description) && is_text(l.unit));
  }
  return { ...(r as unknown as OrderDetail), client, company };
}

export async function fetch_order_detail(run: Run, id: string): Promise<OrderDetail> {
  return check_order_detail(await run(ORDER_OPERATIONS.detail, { id }, IN_PLACE));
}

// ---------------------------------------------------------------------------------------------
// Conversion state of a quotation

export type Route = 'order' | 'invoice' | null;

export interface ConversionState {
  status: string;
  route: Route;
  eligible_order: boolean;
  eligible_invoice: boolean;
  destination: { kind: 'order' | 'invoice'; id: string } | null;
}

export async function fetch_conversion_state(run: Run, quotation_id: string): Promise<ConversionState> {
  const reply = await run(ORDER_OPERATIONS.conversion_state, { quotation_id }, IN_PLACE);
  require(is_object(reply));
  const r = reply as Row;
  require(is_text(r.status) && (r.route === null || r.route === 'order' || r.route === 'invoice'));
  require(typeof r.eligible_order === 'boolean' && typeof r.eligible_invoice === 'boolean');
  if (r.destination !== null) {
    require(is_object(r.destination));
    const d = r.destination as Row;
    require((d.kind === 'order' || d.kind === 'invoice') && is_text(d.id));
  }
  return r as unknown as ConversionState;
}

// ---------------------------------------------------------------------------------------------
// Drafting

export interface DraftLine {
  id?: string;
  item_id: string | null;
  item_type: string;
  description: string;
  unit: string;
  quantity_milli: number;
  price_cents: number;
  discount_bp: number;
  tax_bp: number;
}

export interface DraftPayload {
  id?: string;
  expected_revision?: number;
  client_id: string;
  date: string;
  expected_date?: string;
  notes: string;
  conditions: string;
  lines: DraftLine[];
}

export interface OrderPreview {
  lines: Row[];
  totals: Row;
}

export async function preview_order(run: Run, payload: DraftPayload & { request_id: string }): Promise<OrderPreview> {
  const reply = await run(ORDER_OPERATIONS.preview, { ...payload }, IN_PLACE);
  require(is_object(reply));
  const r = reply as Row;
  const lines = list_of(r.lines);
  require(lines.length === payload.lines.length && is_object(r.totals));
  for (const line of lines) {
    require(is_object(line));
    for (const member of AMOUNTS) check_order_integer((line as Row)[member]);
  }
  for (const member of AMOUNTS) check_order_integer((r.totals as Row)[member]);
  return r as unknown as OrderPreview;
}

export function save_order(run: Run, payload: DraftPayload & { request_id: string }): Promise<unknown> {
  return run(payload.id !== undefined ? ORDER_OPERATIONS.update : ORDER_OPERATIONS.create, { ...payload }, IN_PLACE);
}

export function confirm_order(run: Run, request: { id: string; expected_revision: number; request_id: string }): Promise<unknown> {
  return run(ORDER_OPERATIONS.confirm, { ...request }, IN_PLACE);
}

export function order_from_quotation(run: Run, request: { quotation_id: string; request_id: string }): Promise<unknown> {
  return run(ORDER_OPERATIONS.from_quotation, { ...request }, IN_PLACE);
}

// The id of the order a write answered with; the screens refuse a reply without one.
export function order_id_of(reply: unknown): string {
  require(is_object(reply) && is_object((reply as Row).order) && is_text(((reply as Row).order as Row).id));
  return ((reply as Row).order as Row).id as string;
}

// ---------------------------------------------------------------------------------------------
// Choices of the editor

export interface ClientChoice {
  id: string;
  name: string;
  active: 0 | 1;
}

export interface CatalogChoice {
  id: string;
  name: string;
  description: string;
  reference: string;
  unit: string;
  type: 'product' | 'service';
  active: 0 | 1;
  price_cents: number;
  discount_bp: number;
  tax_bp: number;
}

export async function fetch_clients(run: Run): Promise<ClientChoice[]> {
  const reply = list_of(await run(ORDER_OPERATIONS.records, { entity: 'clients' } as Args, IN_PLACE));
  for (const entry of reply) {
    require(is_object(entry));
    const c = entry as Row;
    require(is_text(c.id) && is_text(c.name) && (c.active === 0 || c.active === 1));
  }
  return reply as ClientChoice[];
}

export async function fetch_catalog_items(run: Run): Promise<CatalogChoice[]> {
  const reply = list_of(await run(ORDER_OPERATIONS.records, { entity: 'catalog_items' } as Args, IN_PLACE));
  for (const entry of reply) {
    require(is_object(entry));
    const c = entry as Row;
    require(is_text(c.id) && is_text(c.name) && is_text(c.description) && is_text(c.reference) && is_text(c.unit));
    require((c.type === 'product' || c.type === 'service') && (c.active === 0 || c.active === 1));
    require(is_safe_count(c.price_cents, 0, 1_000_000_000_000) && is_safe_count(c.discount_bp, 0, 10000) && is_safe_count(c.tax_bp, 0, 10000));
  }
  return reply as CatalogChoice[];
}
