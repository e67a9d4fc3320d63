import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Every operation name the interface sends must be a row of the back end's route table: a name
// the gateway does not know fails only when a user reaches that screen, as "UNKNOWN_OPERATION".
const SRC = dirname(fileURLToPath(import.meta.url));
const ROUTES_CPP = resolve(SRC, '../../src/gateway/routes.cpp');

// ---------------------------------------------------------------------------------------------
// The route table, read from its C++ source

function without_comments(source: string): string {
  return source.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/\/\/[^\n]*/g, ' ');
}

// The text between an opening bracket at `open` and its match, string literals skipped.
function bracketed(source: string, open: number): string {
  let depth = 0;
  for (let i = open; i < source.length; i++) {
    const c = source[i];
    if (c === '"') {
      for (i++; i < source.length && source[i] !== '"'; i++) if (source[i] === '\\') i++;
    } else if (c === '(' || c === '{' || c === '[') depth++;
    else if (c === ')' || c === '}' || c === ']') {
      depth--;
      if (depth === 0) return source.slice(open + 1, i);
    }
  }
  throw new Error('the route table never closes');
}

// The elements of an initializer list, split at the commas outside any bracket.
function elements(list: string): string[] {
  const found: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === '"') {
      for (i++; i < list.length && list[i] !== '"'; i++) if (list[i] === '\\') i++;
    } else if (c === '(' || c === '{' || c === '[') depth++;
    else if (c === ')' || c === '}' || c === ']') depth--;
    else if (c === ',' && depth === 0) {
      found.push(list.slice(start, i));
      start = i + 1;
    }
  }
  found.push(list.slice(start));
  return found.map((element) => element.trim()).filter((element) => element !== '');
}

// The names of the table's rows: the first text of each row, whichever helper builds it
// (`handled("orders.index", …)`, `exporting(admin("reports.csv", …), …)`, `Route{.name = "…"}`).
function route_names(cpp: string): string[] {
  const source = without_comments(cpp);
  const table = /to_array\s*<\s*Route\s*>\s*\(|\bRoute\s+\w+\s*\[\s*\]\s*=\s*/.exec(source);
  if (!table) throw new Error('no route table found');
  const open = source.indexOf('{', table.index);
  return elements(bracketed(source, open)).map((row) => {
    const name = /"((?:[^"\\]|\\.)*)"/.exec(row);
    if (!name) throw new Error(`a route row without a name: ${row.slice(0, 80)}`);
    return name[1] as string;
  });
}

// ---------------------------------------------------------------------------------------------
// The names the interface sends

// Calls whose first argument is an operation name.
const SENDING_CALLS = ['run', 'request_operation', 'use_operation_data', 'use_delayed_preview', 'save_csv_via_dialog', 'request_save_csv'];
const CALL = new RegExp(`\\b(?:${SENDING_CALLS.join('|')})\\s*(?:<[^()]*?>)?\\(`, 'g');

// The first argument of the call whose parenthesis ends just before `from`, and the texts written
// at its own level: both sides of a choice, but not a text passed to a call inside it
// (`can('clients.view') ? OPERATIONS.records : ''` sends no "clients.view"), nor one compared.
function first_argument_texts(source: string, from: number): string[] {
  const texts: string[] = [];
  let depth = 0;
  for (let i = from; i < source.length; i++) {
    const c = source[i];
    if (c === "'" || c === '"' || c === '`') {
      const start = i + 1;
      for (i++; i < source.length && source[i] !== c; i++) if (source[i] === '\\') i++;
      // A text compared with something chooses the operation; it is not one.
      const compared = /[!=]==?\s*$/.test(source.slice(from, start - 1)) || /^\s*[!=]==?/.test(source.slice(i + 1));
      if (depth === 0 && !compared) texts.push(source.slice(start, i));
    } else if (c === '(' || c === '{' || c === '[') depth++;
    else if (c === ')' || c === '}' || c === ']') {
      if (depth === 0) break;
      depth--;
    } else if (c === ',' && depth === 0) break;
  }
  return texts;
}

// The literal names a source sends: texts in the first argument of a sending call, and the values
// of members that name an operation (`render_operation: '…'`). The tables of names are read from
// the modules themselves (below).
function sent_literals(source: string): string[] {
  const found: string[] = [];
  for (const call of source.matchAll(CALL)) found.push(...first_argument_texts(source, (call.index ?? 0) + call[0].length));
  for (const member of source.matchAll(/\b\w*operation\w*\s*:\s*(['"])([^'"\n]*)\1/gi)) found.push(member[2] as string);
  // An empty name is how a view asks for nothing.
  return found.filter((name) => name !== '');
}

// Each area's table of the operations it sends: every export named …OPERATIONS.
const API_MODULES = import.meta.glob<Record<string, unknown>>('./pages/*/api.ts', { eager: true });

function table_names(): Map<string, string> {
  const names = new Map<string, string>();
  for (const [file, module] of Object.entries(API_MODULES)) {
    for (const [name, value] of Object.entries(module)) {
      if (!/OPERATIONS$/.test(name) || typeof value !== 'object' || value === null) continue;
      for (const operation of Object.values(value)) if (typeof operation === 'string') names.set(operation, `${file.slice(2)} ${name}`);
    }
  }
  return names;
}

function source_names(): Map<string, string> {
  const names = new Map<string, string>();
  const files = readdirSync(SRC, { recursive: true, encoding: 'utf8' }).filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file) && !file.split(sep).includes('gallery'));
  for (const file of files.sort()) {
    for (const name of sent_literals(readFileSync(join(SRC, file), 'utf8'))) if (!names.has(name)) names.set(name, file.split(sep).join('/'));
  }
  return names;
}

// The names the interface sends that the route table lacks, each with where it is sent from.
function unknown_names(sent: ReadonlyMap<string, string>, routes: readonly string[]): string[] {
  const known = new Set(routes);
  return [...sent].filter(([name]) => !known.has(name)).map(([name, where]) => `${name} (${where})`);
}

describe('the route table reader', () => {
  it('reads every kind of row and skips comments and permissions', () => {
    const cpp = `
      constexpr Route open(std::string_view name) { return Route{.name = name}; }
      constexpr auto kRoutes = std::to_array<Route>({
          // "commented.out" is not a row
          open("app.info", handle_app_info),
          handled("orders.index", OrderGroup, {"orders.view"}),
          /* "also.not", */ checked("orders.confirm", OrderGroup, {"orders.confirm", "orders.view"}),
          exporting(admin("reports.csv", {"reports.view"}), Around::ReportCsv),
          Route{.name = "reports.render", .router = Admin, .permissions = {"reports.view"},
                .around = Around::ReportPage},
      });
      std::span<const Route> routes() { return kRoutes; }`;
    expect(route_names(cpp)).toEqual(['app.info', 'orders.index', 'orders.confirm', 'reports.csv', 'reports.render']);
  });

  it('fails on a source without a table rather than finding nothing', () => {
    expect(() => route_names('int main() { return 0; }')).toThrow('no route table found');
  });

  it('reads the real table', () => {
    const names = route_names(readFileSync(ROUTES_CPP, 'utf8'));
    // Guards the reader: a table read short would let unknown names through.
    for (const name of ['app.info', 'auth.login', 'records.index', 'orders.confirm', 'deliveries.confirm', 'payments.record', 'backup.restore']) expect(names).toContain(name);
    expect(new Set(names).size).toBe(names.length);
  });
});

describe('the names the interface sends', () => {
  it.each([
    // Each row: a source text, and the names it sends.
    ["run(OPERATIONS.save, { record })", []], // a table member: read from the table itself
    ["await run<Row>('documents.detail', { id })", ['documents.detail']],
    ["run(payload.id !== undefined ? 'orders.update' : 'orders.create', args, INLINE)", ['orders.update', 'orders.create']],
    // A permission tested inside the first argument is not sent.
    ["use_operation_data<unknown>(can('clients.view') ? 'records.list' : '', ARGS)", ['records.list']],
    ["request_operation<{ token: string }>('auth.login', fields)", ['auth.login']],
    ["  render_operation: 'orders.render',", ['orders.render']],
    ["use_operation_data(paged ? '' : OPERATIONS.list)", []], // asks for nothing, or a table member
    // Texts compared in the condition choose the operation.
    ["use_operation_data(kind === 'invoice' || 'list' !== view.name ? '' : 'documents.list', { kind })", ['documents.list']],
    ["const text = t('ordersSave');", []], // not a sending call
    ["make_run({ logout, notify })", []],
  ])('%s sends %j', (source, names) => {
    expect(sent_literals(source)).toEqual(names);
  });

  it('are all rows of the route table', () => {
    const routes = route_names(readFileSync(ROUTES_CPP, 'utf8'));
    const tables = table_names();
    // Guards the collection: every area that talks to the back end has its table.
    for (const area of ['commercial', 'company', 'deliveries', 'orders', 'records', 'settings']) {
      expect([...tables.values()].some((where) => where.startsWith(`pages/${area}/`)), area).toBe(true);
    }
    const sent = new Map([...tables, ...source_names()]);
    for (const name of ['auth.login', 'app.info', 'orders.render', 'deliveries.confirm', 'payments.record']) expect(sent.has(name), name).toBe(true);
    expect(unknown_names(sent, routes)).toEqual([]);
  });

  it('reports a name planted in a screen that the route table lacks, with where it is sent from', () => {
    const routes = route_names(readFileSync(ROUTES_CPP, 'utf8'));
    const planted = new Map(source_names());
    for (const name of sent_literals("await run('orders.confirmm', { id })")) planted.set(name, 'pages/orders/planted.tsx');
    expect(unknown_names(planted, routes)).toEqual(['orders.confirmm (pages/orders/planted.tsx)']);
  });
});
