// The order editor's form: what the user typed, and the one check that decides both the live
// preview and the save. Amounts stay texts until they pass; then they become exact integers.
import { format_fixed, format_quantity_input, parse_decimal, type DecimalPlaces } from '../../format';
import { new_uuid, today_local } from '../../lib';
import type { DraftLine, DraftPayload, OrderDetail } from './api';

export type ItemType = 'descriptive' | 'product' | 'service';

export interface LineForm {
  key: string;
  id?: string;
  item_id: string | null;
  item_type: ItemType;
  description: string;
  unit: string;
  quantity: string;
  price: string;
  discount: string;
  tax: string;
}

export interface OrderForm {
  client_id: string;
  date: string;
  expected_date: string;
  notes: string;
  conditions: string;
  lines: LineForm[];
}

export const MAX_LINES = 500;

export function empty_order_line(): LineForm {
  return {
    key: new_uuid(),
    item_id: null,
    item_type: 'descriptive',
    description: '',
    unit: 'u',
    quantity: '1',
    price: '0.00',
    discount: '0.00',
    tax: '20.00',
  };
}

const as_item_type = (value: string): ItemType => (value === 'product' || value === 'service' ? value : 'descriptive');

export function order_to_draft(detail?: OrderDetail | null, today = today_local()): OrderForm {
  if (!detail) return { client_id: '', date: today, expected_date: '', notes: '', conditions: '', lines: [empty_order_line()] };
  const { order } = detail;
  return {
    client_id: order.client_id,
    date: order.date,
    expected_date: order.expected_date ?? '',
    notes: order.notes,
    conditions: order.conditions,
    lines: detail.lines.map((line) => ({
      key: line.id,
      id: line.id,
      item_id: line.item_id ?? null,
      item_type: as_item_type(line.item_type),
      description: line.description,
      unit: line.unit,
      quantity: format_quantity_input(BigInt(line.quantity_milli)),
      price: format_fixed(BigInt(line.price_cents), 2),
      discount: format_fixed(BigInt(line.discount_bp), 2),
      tax: format_fixed(BigInt(line.tax_bp), 2),
    })),
  };
}

// A calendar day written YYYY-MM-DD, from year 1 on.
export function is_order_date(text: string): boolean {
  if (!/^[0-9]{4}-[0-9]{2}-[0-9]{2}$/.test(text) || text < '0001-01-01') return false;
  const noon = new Date(`${text}T12:00:00Z`);
  if (Number.isNaN(noon.getTime())) return false;
  return noon.toISOString().slice(0, 10) === text;
}

// Control characters other than the line feed.
const CONTROL = /[\u0000-\u0009\u000B-\u001F\u007F-\u009F]/;
const bytes = (text: string) => new TextEncoder().encode(text).length;
const bad_text = (text: string, limit: number) => bytes(text.trim()) > limit || CONTROL.test(text);

export type FieldErrors = Record<string, string>;

export interface FormCheck {
  errors: FieldErrors;
  payload: DraftPayload | null;
}

function integer_in(text: string, places: DecimalPlaces, minimum: number, maximum: number): number | null {
  try {
    const value = parse_decimal(text, places);
    return value >= minimum && value <= maximum ? value : null;
  } catch {
    return null;
  }
}

// Field names of the errors: "client_id", "date", "expected_date", "notes", "conditions", "lines",
// "revision", and per line "<key>.<field>".
export function check_order_form(form: OrderForm, existing?: { id: string; revision: unknown } | null): FormCheck {
  const errors: FieldErrors = {};
  const mark = (field: string) => (errors[field] = 'ordersInvalid');
  if (form.client_id === '') mark('client_id');
  if (!is_order_date(form.date)) mark('date');
  if (form.expected_date !== '' && (!is_order_date(form.expected_date) || form.expected_date < form.date)) mark('expected_date');
  if (bad_text(form.notes, 2000)) mark('notes');
  if (bad_text(form.conditions, 2000)) mark('conditions');
  if (form.lines.length === 0 || form.lines.length > MAX_LINES) mark('lines');
  const lines: DraftLine[] = [];
  for (const line of form.lines) {
    const at = (field: string) => `${line.key}.${field}`;
    if (line.description.trim() === '' || bad_text(line.description, 2000)) mark(at('description'));
    if (line.unit.trim() === '' || bad_text(line.unit, 80)) mark(at('unit'));
    if (line.item_type !== 'descriptive' && !line.item_id) mark(at('item_id'));
    const quantity_milli = integer_in(line.quantity, 3, 1, 1_000_000_000);
    const price_cents = integer_in(line.price, 2, 0, 1_000_000_000_000);
    const discount_bp = integer_in(line.discount, 2, 0, 10_000);
    const tax_bp = integer_in(line.tax, 2, 0, 10_000);
    if (quantity_milli === null) mark(at('quantity'));
    if (price_cents === null) mark(at('price'));
    if (discount_bp === null) mark(at('discount'));
    if (tax_bp === null) mark(at('tax'));
    lines.push({
      ...(line.id !== undefined ? { id: line.id } : {}),
      item_id: line.item_type === 'descriptive' ? null : line.item_id,
      item_type: line.item_type,
      description: line.description.trim(),
      unit: line.unit.trim(),
      quantity_milli: quantity_milli ?? 0,
      price_cents: price_cents ?? 0,
      discount_bp: discount_bp ?? 0,
      tax_bp: tax_bp ?? 0,
    });
  }
  if (Object.keys(errors).length > 0) return { errors, payload: null };
  let revision: number | null = null;
  if (existing) {
    revision = Number(existing.revision);
    if (!Number.isSafeInteger(revision) || revision <= 0 || revision >= Number.MAX_SAFE_INTEGER) return { errors: { revision: 'ordersInvalid' }, payload: null };
  }
  const payload: DraftPayload = {
    ...(existing ? { id: existing.id, expected_revision: revision as number } : {}),
    client_id: form.client_id,
    date: form.date,
    ...(form.expected_date !== '' ? { expected_date: form.expected_date } : {}),
    notes: form.notes.trim(),
    conditions: form.conditions.trim(),
    lines,
  };
  return { errors, payload };
}
