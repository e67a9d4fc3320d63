// The operations of the records pages, their typed calls and the checks of their replies, in one place.
import type { PageKey, Run } from '../../lib';

export type RecordsPage = 'clients' | 'catalog' | 'users' | 'roles';
export type Entity = 'clients' | 'catalog_items' | 'users' | 'roles';
export type ImportEntity = 'clients' | 'catalog_items';

export const OPERATIONS = {
  index: 'records.index',
  list: 'records.list',
  save: 'records.save',
  archive: 'records.archive',
  delete: 'records.delete',
  csv: 'records.csv',
  template: 'imports.template',
  preview: 'imports.preview',
  commit: 'imports.commit',
} as const;

export const ENTITY_OF_PAGE: Readonly<Record<RecordsPage, Entity>> = {
  clients: 'clients',
  catalog: 'catalog_items',
  users: 'users',
  roles: 'roles',
};

export const MANAGE_PERMISSION: Readonly<Record<RecordsPage, string>> = {
  clients: 'clients.manage',
  catalog: 'catalog.manage',
  users: 'users.manage',
  roles: 'roles.manage',
};

export function is_records_page(page: PageKey): page is RecordsPage {
  return page === 'clients' || page === 'catalog' || page === 'users' || page === 'roles';
}

// Clients and catalogue items are paged by the back end; users and roles come whole.
export function is_paged(page: RecordsPage): page is 'clients' | 'catalog' {
  return page === 'clients' || page === 'catalog';
}

export type Row = Readonly<Record<string, unknown>>;

export interface Paged {
  rows: Row[];
  total: number;
  page: number;
  page_size: number;
  pages: number;
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function count(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : fallback;
}

// A reply of "records.index"; null for anything else, which the page shows as not loaded.
export function read_paged(reply: unknown): Paged | null {
  if (!is_object(reply) || !Array.isArray(reply.rows)) return null;
  const rows = reply.rows.filter(is_object);
  const page_size = count(reply.page_size, 25) || 25;
  return {
    rows,
    total: count(reply.total, rows.length),
    page: Math.max(1, count(reply.page, 1)),
    page_size,
    pages: Math.max(1, count(reply.pages, 1)),
  };
}

// A reply of "records.list": every row, as objects.
export function read_list(reply: unknown): Row[] | null {
  return Array.isArray(reply) ? reply.filter(is_object) : null;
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

// The name a question about a record shows: its name, else its reference, else its code.
export function display_name(row: Row): string {
  return text_of(row, 'name') || text_of(row, 'reference') || text_of(row, 'code');
}

// The value of a list filter over users and roles: any of these columns holding the text, any case.
const SEARCHED_COLUMNS = ['name', 'username', 'code', 'reference', 'ice', 'phone', 'email'] as const;

export function filter_rows(rows: readonly Row[], search: string, status: string): Row[] {
  const needle = search.trim().toLocaleLowerCase();
  return rows.filter((row) => {
    if (status === '1' || status === '0') {
      if (String(row.active) !== status) return false;
    }
    if (needle === '') return true;
    return SEARCHED_COLUMNS.some((column) => text_of(row, column).toLocaleLowerCase().includes(needle));
  });
}

export function save_record(run: Run, entity: Entity, record: Row): Promise<unknown> {
  return run(OPERATIONS.save, { entity, record });
}

export function remove_record(run: Run, kind: 'archive' | 'delete', entity: Entity, id: string): Promise<unknown> {
  return run(kind === 'archive' ? OPERATIONS.archive : OPERATIONS.delete, { entity, id });
}

export function preview_import(run: Run, args: { entity: ImportEntity; csv: string; policy: string; page: number }): Promise<unknown> {
  return run(OPERATIONS.preview, { ...args });
}

export function commit_import(run: Run, args: { entity: ImportEntity; csv: string; policy: string; fingerprint: string; request_id: string }): Promise<unknown> {
  return run(OPERATIONS.commit, { ...args });
}
