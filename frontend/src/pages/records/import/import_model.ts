// What the import wizard reads: its file, the replies of the preview and the commit, and the labels
// of the columns a row error names.
import { error_message_of, type TranslateFn } from '../../../i18n';
import type { ImportEntity } from '../api';

export const IMPORT_FILE_LIMIT = 5_000_000;
export const IMPORT_PAGE_SIZE = 100;

export type ImportPolicy = 'ignore' | 'update' | 'new';
export const IMPORT_POLICIES: readonly ImportPolicy[] = ['ignore', 'update', 'new'];

export const client_import_columns = [
  'code',
  'type',
  'name',
  'ice',
  'if_number',
  'rc',
  'cnss',
  'address',
  'city',
  'country',
  'contact',
  'email',
  'phone',
  'mobile',
  'notes',
  'active',
] as const;

export const catalog_import_columns = [
  'reference',
  'type',
  'name',
  'description',
  'unit',
  'price_ht',
  'tax_percent',
  'discount_percent',
  'active',
  'notes',
] as const;

// Converted columns come back under the stored name; they are shown under the file's column.
const SOURCE_COLUMN: Readonly<Record<string, string>> = {
  price_cents: 'price_ht',
  tax_bp: 'tax_percent',
  discount_bp: 'discount_percent',
};

const CATALOG_LABEL_KEY: Readonly<Record<string, string>> = {
  name: 'listProduct',
  price_ht: 'price_cents',
  tax_percent: 'tax_bp',
  discount_percent: 'discount_bp',
};

export function import_column_label(entity: ImportEntity, key: string, t: TranslateFn): string {
  if (entity === 'catalog_items') {
    const column = SOURCE_COLUMN[key] ?? key;
    if (!(catalog_import_columns as readonly string[]).includes(column)) return t('unknownField');
    return t(CATALOG_LABEL_KEY[column] ?? column);
  }
  if (!(client_import_columns as readonly string[]).includes(key)) return t('unknownField');
  return t(key);
}

// "column: CODE" becomes the column's label, " : " and the code's message; a bare code its message.
export function import_error_text(entity: ImportEntity, error: string, t: TranslateFn): string {
  const split = error.indexOf(': ');
  if (split < 0) return error_message_of(error);
  return `${import_column_label(entity, error.slice(0, split), t)} : ${error_message_of(error.slice(split + 2))}`;
}

// The file's text: at most 5,000,000 bytes of strict UTF-8, a byte-order mark dropped. Anything
// else is refused with "importFileError".
export async function read_import_file(file: File): Promise<string> {
  if (file.size > IMPORT_FILE_LIMIT) throw new Error('importFileError');
  let bytes: ArrayBuffer;
  try {
    bytes = await file.arrayBuffer();
  } catch {
    throw new Error('importFileError');
  }
  if (bytes.byteLength > IMPORT_FILE_LIMIT) throw new Error('importFileError');
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('importFileError');
  }
}

export interface ImportRow {
  line: number;
  action: string;
  record: Record<string, unknown>;
  errors: string[];
}

export type ImportSummary = Readonly<Record<string, number>>;

export interface ImportPreview {
  fingerprint: string;
  page: number;
  pages: number;
  rows: ImportRow[];
  summary: ImportSummary;
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The back end writes the counts in ascending key order, which is the order of the tiles; the
// shell's bridge hands objects over without keeping their key order, so it is restored here.
export function read_summary(value: unknown): ImportSummary | null {
  if (!is_object(value)) return null;
  const summary: Record<string, number> = {};
  const keys = Object.keys(value).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const key of keys) {
    const count = value[key];
    if (typeof count === 'number') summary[key] = count;
  }
  return summary;
}

function read_row(value: unknown): ImportRow | null {
  if (!is_object(value) || typeof value.line !== 'number') return null;
  return {
    line: value.line,
    action: typeof value.action === 'string' ? value.action : '',
    record: is_object(value.record) ? value.record : {},
    errors: Array.isArray(value.errors) ? value.errors.filter((e): e is string => typeof e === 'string') : [],
  };
}

// A reply of "imports.preview", or a failure that the wizard shows like any refused request.
export function read_preview(reply: unknown): ImportPreview {
  const summary = is_object(reply) ? read_summary(reply.summary) : null;
  if (!is_object(reply) || typeof reply.fingerprint !== 'string' || !Array.isArray(reply.rows) || summary === null) {
    throw new Error('STORAGE_ERROR');
  }
  const rows = reply.rows.map(read_row).filter((row): row is ImportRow => row !== null);
  const page = typeof reply.page === 'number' && reply.page >= 1 ? reply.page : 1;
  const pages = typeof reply.pages === 'number' ? reply.pages : 1;
  return { fingerprint: reply.fingerprint, page, pages, rows, summary };
}

export function read_commit(reply: unknown): ImportSummary {
  const summary = read_summary(reply);
  if (summary === null) throw new Error('STORAGE_ERROR');
  return summary;
}

export function has_errors(preview: ImportPreview | null): boolean {
  return (preview?.summary.errors ?? 0) > 0;
}
