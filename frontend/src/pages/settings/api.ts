// The operations of the settings page, its typed calls and the checks of their replies.
import type { Run } from '../../lib';

export const OPERATIONS = {
  preferences: 'settings.get',
  save_preferences: 'settings.save',
  commercial: 'commercial.settings.get',
  save_commercial: 'commercial.settings.save',
  methods: 'payment_methods.list',
  save_method: 'payment_methods.save',
  taxes: 'tax.list',
  save_tax: 'tax.save',
} as const;

export const TABS = ['general', 'documents', 'numbering', 'tax', 'payments', 'print', 'appearance'] as const;
export type SettingsTab = (typeof TABS)[number];

// The tabs whose fields belong to the commercial settings record, saved together.
export const COMMERCIAL_TABS: readonly SettingsTab[] = ['general', 'documents', 'numbering', 'print'];

export const NUMBERING_KINDS = ['quotation', 'invoice', 'credit'] as const;
export type NumberingKind = (typeof NUMBERING_KINDS)[number];

export type SettingsRecord = Record<string, unknown>;
export type Row = Readonly<Record<string, unknown>>;

export function tab_label_key(tab: SettingsTab): string {
  return `settings${tab.charAt(0).toUpperCase()}${tab.slice(1)}`;
}

export function read_record(reply: unknown): SettingsRecord | null {
  return typeof reply === 'object' && reply !== null && !Array.isArray(reply) ? (reply as SettingsRecord) : null;
}

export function read_rows(reply: unknown): Row[] | null {
  return Array.isArray(reply) ? reply.filter((row): row is Row => typeof row === 'object' && row !== null && !Array.isArray(row)) : null;
}

export function text_of(row: Row | null | undefined, key: string): string {
  const value = row?.[key];
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

export function is_active(row: Row): boolean {
  return row.active !== 0 && row.active !== '0';
}

// The numbering rule of one kind as stored, or an empty rule when the record lacks it.
export function rule_of(record: SettingsRecord, kind: NumberingKind): SettingsRecord {
  const numbering = record.numbering;
  if (typeof numbering !== 'object' || numbering === null) return {};
  const rule = (numbering as Record<string, unknown>)[kind];
  return typeof rule === 'object' && rule !== null && !Array.isArray(rule) ? (rule as SettingsRecord) : {};
}

// A number field's value: an integer as typed, or the text itself while it is not one (the field's
// own checks then refuse the form).
export function integer_or_text(text: string): number | string {
  return /^-?[0-9]+$/.test(text.trim()) ? Number(text.trim()) : text;
}

export function save_preferences(run: Run, record: SettingsRecord): Promise<unknown> {
  return run(OPERATIONS.save_preferences, { record });
}

export function save_commercial_settings(run: Run, record: SettingsRecord): Promise<unknown> {
  return run(OPERATIONS.save_commercial, { record });
}

export function save_payment_method(run: Run, method: Row): Promise<unknown> {
  return run(OPERATIONS.save_method, { ...method });
}

export function save_tax_rate(run: Run, rate: Row): Promise<unknown> {
  return run(OPERATIONS.save_tax, { ...rate });
}
