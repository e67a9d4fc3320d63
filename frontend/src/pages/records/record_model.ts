// What the forms of the records pages hold, and what a save sends.
import { exact_integer, format_fixed, parse_decimal } from '../../format';
import type { RecordsPage, Row } from './api';
import { read_permissions } from './permissions';

export type FormRecord = Record<string, unknown>;

// The catalogue's numbers are edited as texts with two decimals.
export const CATALOG_NUMBERS = ['price_cents', 'tax_bp', 'discount_bp'] as const;

// A client starts as an active company in Morocco; the other pages share one starting record and
// each form shows only its own fields of it.
export function new_record(page: RecordsPage): FormRecord {
  if (page === 'clients') return { active: 1, type: 'company', country: 'Maroc' };
  return { active: 1, type: 'product', country: 'Maroc', unit: 'u', price_cents: 0, tax_bp: 2000, discount_bp: 0, permissions: [] };
}

function two_decimals(value: unknown): string {
  const exact = exact_integer(value);
  return exact === undefined ? '' : format_fixed(exact, 2);
}

export function to_form(page: RecordsPage, row: Row): FormRecord {
  const form: FormRecord = { ...row };
  if (page === 'catalog') for (const key of CATALOG_NUMBERS) form[key] = two_decimals(row[key]);
  if (page === 'roles') form.permissions = read_permissions(row.permissions);
  if (page === 'users') form.password = '';
  form.active = row.active === 0 || row.active === '0' ? 0 : 1;
  return form;
}

// The record as sent: the whole form, the catalogue's texts turned into cents and basis points
// (an empty text counts as 0). Throws "INVALID_INPUT" for a number that does not read.
export function to_payload(page: RecordsPage, form: FormRecord): FormRecord {
  const record: FormRecord = { ...form };
  if (page === 'catalog') {
    for (const key of CATALOG_NUMBERS) {
      const text = typeof form[key] === 'string' ? (form[key] as string) : '';
      record[key] = text.trim() === '' ? 0 : parse_decimal(text, 2);
    }
  }
  record.active = form.active === 0 || form.active === '0' ? 0 : 1;
  return record;
}
