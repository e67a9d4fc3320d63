// The reports area's data layer: operation names, the filter form and its applied form, and the
// checks of every reply before a screen reads it.
import type { Args } from '../../bridge';
import { date_locale, format_date } from '../../format';

export const REPORTS_OPERATIONS = {
  run: 'reports.run',
  render: 'reports.render',
  csv: 'reports.csv',
  clients: 'records.index',
  taxes: 'tax.list',
} as const;

export const REPORT_KINDS = [
  'turnover',
  'receipts',
  'outstanding',
  'invoices',
  'unpaid',
  'overdue',
  'quotations',
  'credits',
  'clients',
  'products',
  'vat',
  'methods',
] as const;
export type ReportKind = (typeof REPORT_KINDS)[number];

// The picker's option groups, in order, each labelled by its key.
export const REPORT_GROUPS: readonly (readonly [group: string, kinds: readonly ReportKind[]])[] = [
  ['w4Sales', ['turnover', 'invoices', 'quotations', 'credits']],
  ['w4Collections', ['receipts', 'outstanding', 'unpaid', 'overdue', 'methods']],
  ['w4Analysis', ['clients', 'products', 'vat']],
];

const TITLE_KEYS: Partial<Record<ReportKind, string>> = {
  clients: 'clientsReport',
  unpaid: 'w4ReportUnpaid',
  overdue: 'w4ReportOverdue',
  outstanding: 'w4ReportOutstanding',
};

export function report_title_key(kind: ReportKind): string {
  return TITLE_KEYS[kind] ?? kind;
}

export function is_report_kind(value: unknown): value is ReportKind {
  return typeof value === 'string' && (REPORT_KINDS as readonly string[]).includes(value);
}

// The note under the selector: which date a kind counts by.
export function report_note_keys(kind: ReportKind): string[] {
  if (kind === 'receipts' || kind === 'methods') return ['w4ReceiptsNote'];
  if (kind === 'turnover') return ['w4RevenueNote'];
  if (kind === 'clients') return ['reportsNote', 'reportClientNote'];
  return ['reportsNote'];
}

const STATUS_CODES: Partial<Record<ReportKind, readonly string[]>> = {
  quotations: ['draft', 'sent', 'accepted', 'refused', 'expired'],
  invoices: ['draft', 'validated'],
  credits: ['draft', 'validated'],
};

// The status codes a kind filters on; empty for a kind without a status field.
export function status_options(kind: ReportKind): readonly string[] {
  return STATUS_CODES[kind] ?? [];
}

export interface ReportForm {
  date_start: string;
  date_end: string;
  client_id: string;
  status: string;
  // The empty text (any rate) or the `rate_bp` of the chosen rate.
  tax_bp: '' | number;
}

export type AppliedFilters = ReportForm & { report: ReportKind };

export function empty_report_filters(): ReportForm {
  return { date_start: '', date_end: '', client_id: '', status: '', tax_bp: '' };
}

const FORM_KEYS = ['date_start', 'date_end', 'client_id', 'status', 'tax_bp'] as const;

export function has_report_filters(filters: ReportForm | Readonly<Record<string, unknown>>): boolean {
  return Object.entries(filters).some(([key, value]) => key !== 'report' && value !== '' && value !== undefined && value !== null && value !== 'all');
}

// The form's own members in a fixed order, so that two forms compare by their JSON text.
export function form_of(filters: ReportForm): ReportForm {
  const copy = {} as Record<string, unknown>;
  for (const key of FORM_KEYS) copy[key] = filters[key];
  return copy as unknown as ReportForm;
}

export function same_filters(form: ReportForm, applied: AppliedFilters): boolean {
  return JSON.stringify(form_of(form)) === JSON.stringify(form_of(applied));
}

export function applied_of(kind: ReportKind, form: ReportForm): AppliedFilters {
  return { report: kind, ...form_of(form) };
}

// What every report call sends: the applied filters, nothing of the page state.
export function report_args(applied: AppliedFilters): Args {
  return { ...applied };
}

export type Row = Readonly<Record<string, unknown>>;

export interface ReportResult {
  report: ReportKind;
  columns: string[];
  rows: Row[];
  summary: Row;
  total: number;
  page: number;
  pages: number;
  filters: Row;
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

// A reply of "reports.run", or null when it is not one: the page then shows the load alert rather
// than a half-drawn table.
export function read_report_result(reply: unknown): ReportResult | null {
  if (!is_object(reply)) return null;
  const { report, columns, rows, summary, filters } = reply;
  const total = count(reply.total);
  const page = count(reply.page);
  const pages = count(reply.pages);
  if (!is_report_kind(report) || total === null || page === null || pages === null || page < 1 || pages < 1) return null;
  if (!Array.isArray(columns) || !columns.every((column) => typeof column === 'string')) return null;
  if (!Array.isArray(rows) || !rows.every(is_object)) return null;
  return {
    report,
    columns: columns as string[],
    rows: rows as Row[],
    summary: is_object(summary) ? summary : {},
    total,
    page,
    pages,
    filters: is_object(filters) ? filters : {},
  };
}

// The largest page the preview accepts: the print command refuses anything longer anyway.
export const PREVIEW_LIMIT = 1_900_000;

// The printable page of a "reports.render" reply, or null when it cannot be shown safely.
export function read_report_page(reply: unknown): string | null {
  if (!is_object(reply)) return null;
  const { html } = reply;
  if (typeof html !== 'string' || !html.startsWith('<!doctype html>') || html.length > PREVIEW_LIMIT) return null;
  return html;
}

export interface ClientOption {
  id: string;
  name: string;
}

// The clients of a "records.index" reply, as options.
export function read_clients(reply: unknown): ClientOption[] {
  const rows = is_object(reply) && Array.isArray(reply.rows) ? reply.rows : [];
  return rows
    .filter(is_object)
    .filter((row) => typeof row.id === 'string' && row.id !== '')
    .map((row) => ({ id: row.id as string, name: typeof row.name === 'string' ? row.name : '' }));
}

export interface TaxOption {
  id: string;
  label: string;
  rate_bp: number;
}

// The rates of a "tax.list" reply.
export function read_taxes(reply: unknown): TaxOption[] {
  if (!Array.isArray(reply)) return [];
  return reply
    .filter(is_object)
    .filter((row) => typeof row.rate_bp === 'number' && Number.isSafeInteger(row.rate_bp) && row.rate_bp >= 0 && row.rate_bp <= 10000)
    .map((row) => ({
      id: typeof row.id === 'string' ? row.id : String(row.rate_bp),
      label: typeof row.label === 'string' ? row.label : '',
      rate_bp: row.rate_bp as number,
    }));
}


// A date in the medium style of the language, without the direction marks of the Arabic form: it
// is shown inside a left-to-right run, where those marks would put the day after the year.
export function shown_date(text: unknown, language: string): string {
  return format_date(typeof text === 'string' ? text : '', date_locale(language)).replace(/[\u200e\u200f\u061c]/g, '');
}
