import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The direction of dependency in the interface: app/ composes everything; each pages/<area> stands
// on the shared layers only; the shared layers never reach up into a page or into the root.
const SRC = dirname(fileURLToPath(import.meta.url));
const LAYERS = new Set(readdirSync(SRC, { withFileTypes: true }).filter((entry) => entry.isDirectory()).map((entry) => entry.name));
const SHARED = new Set(['lib', 'components', 'bridge', 'i18n', 'format']);

// Static imports and re-exports, side-effect imports, dynamic imports, and the modules a test
// replaces with vi.mock: each names a module the file depends on.
const SPECIFIER_PATTERNS: readonly RegExp[] = [
  /^\s*(?:import|export)\b[^'"`;]*?\bfrom\s*(['"])([^'"]+)\1/gm,
  /^\s*import\s*(['"])([^'"]+)\1/gm,
  /\bimport\(\s*(['"])([^'"]+)\1\s*\)/g,
  /\bvi\.mock\(\s*(['"])([^'"]+)\1/g,
];

function specifiers(source: string): string[] {
  const found: string[] = [];
  for (const pattern of SPECIFIER_PATTERNS) for (const match of source.matchAll(pattern)) found.push(match[2] as string);
  return found;
}

interface Place {
  layer: string;
  area: string;
}

// Where a path under src/ lies: its top folder, and for a page its area (the folder under pages/,
// or the file's own name for a file lying directly in pages/).
function place(path_in_src: string): Place {
  const parts = path_in_src.split(sep);
  const top = parts[0] ?? '';
  const layer = LAYERS.has(top) ? top : '';
  const area = layer === 'pages' ? (parts[1] ?? '').replace(/\.[^.]*$/, '') : '';
  return { layer, area };
}

// The rule a specifier of a file breaks, or null. `file` is relative to src/.
function broken_rule(file: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const target = relative(SRC, resolve(SRC, dirname(file), specifier));
  if (target.startsWith('..')) return null;
  const from = place(file);
  const to = place(target);
  if (from.layer === 'pages' && to.layer === 'pages' && from.area !== to.area) return `pages/${from.area} imports another area (pages/${to.area})`;
  if (from.layer === 'pages' && to.layer === 'app') return `pages/${from.area} imports the composition root`;
  if (SHARED.has(from.layer) && (to.layer === 'app' || to.layer === 'pages')) return `${from.layer}/ imports ${to.layer}/`;
  return null;
}

function source_files(): string[] {
  return readdirSync(SRC, { recursive: true, encoding: 'utf8' })
    .filter((file) => /\.tsx?$/.test(file))
    .sort();
}

describe('module boundaries', () => {
  it.each([
    // Pages: their own folder and the shared layers only.
    ['pages/orders/OrdersWorkspace.tsx', './types', null],
    ['pages/orders/OrdersWorkspace.tsx', '../../lib', null],
    ['pages/orders/OrdersWorkspace.tsx', '../../components', null],
    ['pages/orders/parts/Lines.tsx', '../api', null],
    ['pages/orders/OrdersWorkspace.tsx', '../deliveries/types', 'pages/orders imports another area (pages/deliveries)'],
    ['pages/orders/parts/Lines.tsx', '../../deliveries/api', 'pages/orders imports another area (pages/deliveries)'],
    // A name that merely begins like the importer's area is still another area.
    ['pages/orders/OrdersWorkspace.tsx', '../orders_archive/api', 'pages/orders imports another area (pages/orders_archive)'],
    ['pages/orders/OrdersWorkspace.tsx', '../types', 'pages/orders imports another area (pages/types)'],
    ['pages/orders/OrdersWorkspace.tsx', '../../app/AppRoot', 'pages/orders imports the composition root'],
    ['pages/orders/OrdersWorkspace.tsx', '../../app', 'pages/orders imports the composition root'],
    // Shared layers never reach up.
    ['lib/use_operation_data.ts', '../app/AppRoot', 'lib/ imports app/'],
    ['lib/use_operation_data.ts', '../pages/orders/api', 'lib/ imports pages/'],
    ['components/forms.tsx', '../pages/orders/types', 'components/ imports pages/'],
    ['bridge/requests.ts', '../app', 'bridge/ imports app/'],
    ['i18n/fragments/frame_keys.test.ts', '../../app/AppShell', 'i18n/ imports app/'],
    ['format/numbers.ts', '../pages/reports/ReportsPage', 'format/ imports pages/'],
    ['lib/navigation.ts', '../i18n', null],
    // The root composes pages; entry points and packages are outside the rules.
    ['app/PageRegion.tsx', '../pages/orders/OrdersWorkspace', null],
    ['gallery/Gallery.tsx', '../lib/product_mark', null],
    ['lib/navigation.ts', 'lucide-react', null],
    ['lib/product_mark.ts', '../../public/product-mark.png', null],
  ])('%s importing %s breaks: %s', (file, specifier, expected) => {
    expect(broken_rule(file.split('/').join(sep), specifier)).toBe(expected);
  });

  it('reads every kind of import the sources use', () => {
    const read = (file: string) => specifiers(readFileSync(join(SRC, file), 'utf8'));
    // Guards the reader itself: one that found nothing would pass every source.
    expect(read('app/PageRegion.tsx')).toContain('../pages/orders/OrdersWorkspace');
    expect(read('app/AppRoot.tsx')).toContain('./frame.css');
    expect(read('app/AppRoot.context.test.tsx')).toContain('../pages/records/RecordsWorkspace');
    expect(read('lib/index.ts')).toContain('./navigation');
    expect(specifiers("const page = await import('../pages/orders/OrdersWorkspace');")).toEqual(['../pages/orders/OrdersWorkspace']);
    expect(specifiers("// import { AppRoot } from '../app/AppRoot';\n")).toEqual([]);
  });

  it('no source file crosses them', () => {
    const files = source_files();
    expect(files.filter((file) => place(file).layer === 'pages').length).toBeGreaterThan(0);
    const broken: string[] = [];
    for (const file of files) {
      for (const specifier of specifiers(readFileSync(join(SRC, file), 'utf8'))) {
        const rule = broken_rule(file, specifier);
        if (rule) broken.push(`${file.split(sep).join('/')}: '${specifier}': ${rule}`);
      }
    }
    expect(broken).toEqual([]);
  });
});

// A page reaches the back end only through the shell: `run`, `output_document` and `save_csv`,
// which handle an ended session and a refusal in one place; the bridge's own calls skip that, so
// no page names them.
const BRIDGE_CALLS: readonly string[] = [
  'request_operation',
  'request_document_output',
  'request_save_csv',
  'save_csv_via_dialog',
  'invoke_command',
];

function direct_bridge_calls(file: string, source: string): string[] {
  if (place(file).layer !== 'pages') return [];
  return BRIDGE_CALLS.filter((name) => new RegExp(`\\b${name}\\b`).test(source));
}

describe('the way to the back end', () => {
  it.each([
    ['pages/orders/api.ts', "import { request_operation } from '../../bridge';", ['request_operation']],
    ['pages/deliveries/DeliveryDetail.tsx', 'await request_operation(operation, args);', ['request_operation']],
    ['pages/records/import/ImportWizard.tsx', "invoke_command('quillance_request', {});", ['invoke_command']],
    // Printing, PDF and CSV files are back-end calls too: the same ended session must sign out.
    ['pages/reports/ReportsPage.tsx', 'const reply = await request_document_output({ ...args, path }, action);', ['request_document_output']],
    ['pages/records/RecordsWorkspace.tsx', "await save_csv_via_dialog('records.csv', args, name);", ['save_csv_via_dialog']],
    ['pages/records/import/ImportWizard.tsx', "import { request_save_csv } from '../../../bridge';", ['request_save_csv']],
    ['pages/reports/ReportsPage.tsx', "await save_csv(REPORTS_OPERATIONS.csv, args, 'turnover.csv');", []],
    // The dialogs ask the user, not the back end.
    ['pages/backup/BackupPage.tsx', "import { ask_dialog, open_dialog } from '../../bridge';", []],
    // A test of a page mocks the same names; it would exercise a path the screens no longer take.
    ['pages/orders/orders.test.tsx', "vi.mock('../../bridge', () => ({ request_operation: vi.fn() }));", ['request_operation']],
    ['pages/orders/api.ts', "return run('orders.detail', { id }, INLINE);", []],
    // A longer name that merely contains one of them is not a call of it.
    ['pages/orders/api.ts', 'const my_request_operation_count = 1;', []],
    // The shared layers hold the request function itself.
    ['lib/run.ts', "import { request_operation } from '../bridge';", []],
    ['app/AppRoot.tsx', "request_operation('auth.logout');", []],
    ['lib/run.ts', 'await request_document_output(sent, action);', []],
  ])('%s containing %s calls the bridge directly: %j', (file, source, expected) => {
    expect(direct_bridge_calls(file.split('/').join(sep), source)).toEqual(expected);
  });

  it('no page calls the bridge directly', () => {
    const found: string[] = [];
    for (const file of source_files()) {
      for (const name of direct_bridge_calls(file, readFileSync(join(SRC, file), 'utf8'))) found.push(`${file.split(sep).join('/')}: ${name}`);
    }
    expect(found).toEqual([]);
  });
});
