// Printing and PDF files through the real program. The print operations of orders, delivery
// notes and commercial documents are not served yet, so under --automation the program takes
// their pages from a folder (QUILLANCE_AUTOMATION_PRINT_PAGES, one "<id>.html" per document),
// after checking the session as they do; the pages are made by the real page layer
// (write_print_pages). Everything after the page is the program's own: the document command, the
// print window, the PDF with its page counters, the file and its audit record, the print dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_MS, closeSession, killLeftovers, makeWork, openSession, removeWork, requireDisplay, sleep, startDriver } from './webdriver.mjs';

requireDisplay();
const binary = process.env.QUILLANCE_BINARY;
const tool = process.env.QUILLANCE_PRINT_PAGES_TOOL;
if (!binary || !tool) throw new Error('QUILLANCE_BINARY and QUILLANCE_PRINT_PAGES_TOOL must be set');

// The wait for the print window, shortened only in a second run of the program for the page that
// never gets ready: every other print keeps the program's own wait, which a busy machine needs.
const LIMIT_MS = 8000;
const work = makeWork('quillance-e2e-print-');
const pages = join(work, 'pages');
const tmp = join(work, 'tmp');
const out = join(work, 'out');
for (const d of [pages, tmp, out, join(work, 'state'), join(work, 'cache')]) mkdirSync(d, { recursive: true });
execFileSync(tool, [pages]);

// Pages made here: one over the size limit, one without a head end, one that reports whether it
// can reach the program's bridge.
const head = readFileSync(join(pages, 'invoice-fr-1.html'), 'utf8');
writeFileSync(join(pages, 'too-big.html'), head + ' '.repeat(1_900_001 - Buffer.byteLength(head)));
writeFileSync(join(pages, 'exact.html'), head.replace('</body>', ' '.repeat(1_900_000 - Buffer.byteLength(head)) + '</body>'));
writeFileSync(join(pages, 'no-head.html'), '<!doctype html><html><body><p>Sans en-tête</p></body></html>');
writeFileSync(
  join(pages, 'bridge-check.html'),
  "<!doctype html><html><head><title>Pont</title></head><body><p id='r'>PENDING</p><script>" +
    "document.getElementById('r').textContent = (window.webkit && window.webkit.messageHandlers && " +
    "window.webkit.messageHandlers.quillance) ? 'BRIDGE-REACHABLE' : 'NO-BRIDGE';</script></body></html>",
);

const pdftotext = (file, first, last) =>
  execFileSync('pdftotext', [...(first ? ['-f', `${first}`, '-l', `${last}`] : []), file, '-'], { encoding: 'utf8' })
    // The counter's numbers stand between invisible isolates.
    .replace(/[\u2066-\u2069]/g, '');
const pdfinfo = (file) => execFileSync('pdfinfo', [file], { encoding: 'utf8' });
const jobFolders = () => readdirSync(tmp).filter((n) => n.startsWith('document-'));

// The names of the viewable top-level windows on the display.
function viewableWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  const names = [];
  for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)) {
    let info;
    try {
      info = execFileSync('xwininfo', ['-id', m[1]], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      continue;  // another program on the shared display closed this window meanwhile
    }
    if (/Map State: IsViewable/.test(info)) names.push(m[2]);
  }
  return names;
}

const environment = {
  XDG_STATE_HOME: join(work, 'state'),
  XDG_CACHE_HOME: join(work, 'cache'),
  TMPDIR: tmp,
  QUILLANCE_AUTOMATION_PRINT_PAGES: pages,
};
let driver = await startDriver(environment);
let session;
try {
  session = await openSession(driver.base, { binary, args: ['--automation', '--data-dir', join(work, 'data')] });
  const s = session;
  await s.waitFor('return document.readyState === "complete" && !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillance);');
  const request = async (operation, args, token = null) => {
    const r = await s.bridge({ command: 'quillance_request', token, operation, args });
    assert.equal(r.ok, true, `${operation}: ${r.error}`);
    return r.value;
  };
  await request('auth.setup', { username: 'admin', name: 'Admin', password: 'Motdepasse-Solide-2027' });
  const { token } = await request('auth.login', { username: 'admin', password: 'Motdepasse-Solide-2027' });
  const document = (args, action, t = token) => s.bridge({ command: 'quillance_document', token: t, args, action });
  const timed = async (args, action) => {
    const start = performance.now();
    const r = await document(args, action);
    return { r, ms: Math.round(performance.now() - start) };
  };
  const pictures = join(process.env.TEST_OUTPUT_DIR || out, 'document_output');
  mkdirSync(pictures, { recursive: true });

  // A one-page invoice saved as PDF: a new file, A4 portrait, its title and its counter.
  {
    const path = join(out, 'FAC-2027-0042.pdf');
    const { r, ms } = await timed({ document_type: 'invoice', id: 'invoice-fr-1', language: 'fr', path }, 'pdf');
    assert.deepEqual(r, { ok: true, value: { ok: true, status: 'pdf_saved' } });
    assert.equal(readFileSync(path).subarray(0, 5).toString('latin1'), '%PDF-');
    assert.match(pdfinfo(path), /Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts \(A4\)/);
    const text = pdftotext(path);
    assert.match(text, /FAC-2027-0042/);
    assert.match(text, /Tavmir Quillance Vexa · Page 1 \/ 1/);
    console.log(`invoice fr, 1 page, first print of the session: ${ms} ms, ${readFileSync(path).length} bytes`);
    execFileSync('pdftoppm', ['-r', '60', '-png', '-f', '1', '-l', '1', path, join(pictures, 'e2e-invoice-fr')]);
  }

  // An order form: "Page 1 / 1"; in Arabic, "صفحة".
  for (const lang of ['fr', 'ar']) {
    const path = join(out, `BC-${lang}.pdf`);
    const { r, ms } = await timed({ document_type: 'order', id: `order-${lang}-1`, language: lang, orientation: 'portrait', path }, 'pdf');
    assert.deepEqual(r, { ok: true, value: { ok: true, status: 'pdf_saved' } }, lang);
    const text = pdftotext(path);
    assert.match(text, /BC-2027-0007/);
    assert.match(text, lang === 'fr' ? /Page 1 \/ 1/ : /صفحة/);
    if (lang === 'ar') assert.match(text, /1 \/ 1/);
    console.log(`order ${lang}, 1 page: ${ms} ms, ${readFileSync(path).length} bytes`);
    execFileSync('pdftoppm', ['-r', '60', '-png', '-f', '1', '-l', '1', path, join(pictures, `e2e-order-${lang}`)]);
  }

  // Three pages: the last one says "Page 3 / 3"; a landscape invoice has landscape pages.
  for (const lang of ['fr', 'ar']) {
    const path = join(out, `FAC-3-${lang}.pdf`);
    const { r, ms } = await timed({ document_type: 'invoice', id: `invoice-${lang}-3`, language: lang, path }, 'pdf');
    assert.equal(r.ok, true, r.error);
    assert.match(pdfinfo(path), /Pages:\s+3\n/);
    assert.match(pdftotext(path, 3, 3), lang === 'fr' ? /Page 3 \/ 3/ : /3 \/ 3/);
    console.log(`invoice ${lang}, 3 pages: ${ms} ms, ${readFileSync(path).length} bytes`);
  }
  {
    const path = join(out, 'FAC-landscape.pdf');
    const r = await document({ document_type: 'invoice', id: 'invoice-fr-1', orientation: 'landscape', path }, 'pdf');
    assert.equal(r.ok, true, r.error);
    assert.match(pdfinfo(path), /Page size:\s+84[12](\.\d+)? x 595(\.\d+)? pts \(A4\)/);
  }

  // The print window has no bridge: its page reports what it can reach, in the PDF.
  {
    const path = join(out, 'bridge.pdf');
    assert.equal((await document({ id: 'bridge-check', path }, 'pdf')).ok, true);
    assert.match(pdftotext(path), /NO-BRIDGE/);
  }

  // Refusals: the action's spelling, the size limit, an existing target: no job folder is made.
  assert.deepEqual(await document({ id: 'invoice-fr-1' }, 'PDF'), { ok: false, error: 'FORBIDDEN' });
  assert.deepEqual(await document({ id: 'too-big' }, 'print'), { ok: false, error: 'PRINT_LIMIT' });
  writeFileSync(join(out, 'taken.pdf'), 'keep');
  assert.deepEqual(await document({ id: 'invoice-fr-1', path: join(out, 'taken.pdf') }, 'pdf'), { ok: false, error: 'FILE_EXISTS' });
  assert.equal(readFileSync(join(out, 'taken.pdf'), 'utf8'), 'keep');
  assert.deepEqual(await document({ id: 'invoice-fr-1', path: join(out, 'x.pdf') }, 'pdf', null), { ok: false, error: 'UNAUTHORIZED' });
  assert.deepEqual(jobFolders(), []);
  // A page of exactly the limit prints.
  assert.equal((await document({ id: 'exact', path: join(out, 'exact.pdf') }, 'pdf')).ok, true);

  // Print: the reply comes once the system print dialog is open over the shown print window.
  {
    const r = await document({ document_type: 'invoice', id: 'invoice-fr-3' }, 'print');
    assert.deepEqual(r, { ok: true, value: { ok: true, status: 'print_dialog_opened' } });
    let shown = [];
    for (const end = Date.now() + WAIT_MS; Date.now() < end; ) {
      shown = viewableWindows();
      if (shown.some((n) => /^(Print|Imprimer)$/.test(n))) break;
      await sleep(100);
    }
    assert.ok(shown.some((n) => /^(Print|Imprimer)$/.test(n)), `no print dialog among ${JSON.stringify(shown)}`);
    assert.ok(shown.includes('Tavmir Quillance Vexa — Document'), JSON.stringify(shown));
    // Its job folder is already gone.
    assert.deepEqual(jobFolders(), []);
  }
  await closeSession(session);
  session = null;
  await driver.stop();
  killLeftovers(join(work, 'data'));

  // The program again, its wait for the print window shortened.
  driver = await startDriver({ ...environment, QUILLANCE_AUTOMATION_PRINT_LIMIT_MS: `${LIMIT_MS}` });
  session = await openSession(driver.base, { binary, args: ['--automation', '--data-dir', join(work, 'data')] });
  await shortWait(session);
} finally {
  if (session) await closeSession(session);
  await driver.stop();
  killLeftovers(join(work, 'data'));
  await removeWork(work);
}

async function shortWait(s) {
  await s.waitFor('return document.readyState === "complete" && !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillance);');
  const login = await s.bridge({ command: 'quillance_request', token: null, operation: 'auth.login', args: { username: 'admin', password: 'Motdepasse-Solide-2027' } });
  assert.equal(login.ok, true, login.error);
  const token = login.value.token;
  const document = (args, action) => s.bridge({ command: 'quillance_document', token, args, action });
  // A page without "</head>" never gets ready: the command gives up after its limit, and neither
  // its window nor its folder is left.
  {
    const start = performance.now();
    const r = await document({ id: 'no-head', path: join(out, 'never.pdf') }, 'pdf');
    assert.deepEqual(r, { ok: false, error: 'PDF_ERROR' });
    assert.ok(performance.now() - start >= LIMIT_MS - 100);
    assert.equal(existsSync(join(out, 'never.pdf')), false);
    assert.deepEqual(jobFolders(), []);
    assert.ok(!viewableWindows().some((n) => n.endsWith('Document')));
  }
}
