// Long documents printed to PDF through the real program: a 70-line invoice and a 70-line delivery
// note, in French and in Arabic, made with the operations and saved by the document command with
// the documents' own page builders. On every page that holds lines the table's heading row comes
// first, no line is cut between two pages, and every amount keeps its currency on its line.
// Pictures of the pages are kept with the test output.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeSession, killLeftovers, makeWork, openSession, removeWork, requireDisplay, startDriver } from './webdriver.mjs';

requireDisplay();
const binary = process.env.QUILLANCE_BINARY;
if (!binary) throw new Error('QUILLANCE_BINARY must be set');

const LINES = 70;
const work = makeWork('quillance-e2e-multipage-');
const out = join(work, 'out');
for (const d of [out, join(work, 'tmp'), join(work, 'state'), join(work, 'cache')]) mkdirSync(d, { recursive: true });
const pictures = join(process.env.TEST_OUTPUT_DIR || out, 'print_multipage');
mkdirSync(pictures, { recursive: true });

const WORDS = {
  fr: { client: 'Société Nour Équipements', line: 'tube acier galvanisé', more: 'livré sur palette filmée', last: 'pose comprise' },
  ar: { client: 'مؤسسة النور للتجهيز', line: 'أنبوب فولاذي مجلفن', more: 'مسلم على منصة مغلفة', last: 'التركيب مشمول' },
};

// The title of the lines' first column, on invoices and delivery notes alike.
const HEADING = { fr: 'Description', ar: 'الوصف' };

// Line n's text: one, two or three text lines, so that rows of every height meet a page's end.
// Its first text line starts with the marker Lnn, its last one ends with Znn.
function description(language, n) {
  const w = WORDS[language];
  const id = String(n).padStart(2, '0');
  const texts = [`L${id} ${w.line}`];
  if (n % 3 === 0) texts.push(w.more);
  if (n % 7 === 0) texts.push(w.last);
  texts[texts.length - 1] += ` Z${id}`;
  return texts.join('\n');
}

// Arabic comes back from the PDF in presentation forms; NFKC gives the letters back.
const pageText = (file, page) =>
  execFileSync('pdftotext', ['-layout', '-f', `${page}`, '-l', `${page}`, file, '-'], { encoding: 'utf8' })
    .normalize('NFKC')
    .replace(/[\u2066-\u2069\u200e\u200f]/g, '');
const pageCount = (file) => Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);
const squeeze = (line) => line.trim().replace(/\s+/g, ' ');

// The checks every long document's PDF must pass; answers the pages' texts.
function checkPages(file, name, heading) {
  // The file and its pictures stay with the test output, to be looked at, also when a check fails.
  copyFileSync(file, join(pictures, `${name}.pdf`));
  execFileSync('pdftoppm', ['-r', '50', '-png', file, join(pictures, name)]);
  const pages = pageCount(file);
  assert.ok(pages >= 3, `${name}: ${LINES} lines on ${pages} pages`);
  const texts = [];
  for (let p = 1; p <= pages; p++) texts.push(pageText(file, p));
  let headed = 0;
  const seen = new Map();  // marker → page
  texts.forEach((text, index) => {
    const page = index + 1;
    const lines = text.split('\n');
    for (const m of text.matchAll(/\b([LZ])(\d\d)\b/g)) {
      const key = `${m[1]}${m[2]}`;
      assert.ok(!seen.has(key), `${name}: ${key} printed twice (pages ${seen.get(key)} and ${page})`);
      seen.set(key, page);
    }
    const first = text.search(/\bL\d\d\b/);
    if (first < 0) return;
    // The heading row stands above the page's first row: its description column's title comes
    // before the first line's text, once.
    const at = text.indexOf(heading);
    assert.ok(at >= 0 && at < first, `${name}: page ${page} has lines but no heading row above them`);
    assert.equal(text.indexOf(heading, at + heading.length), -1, `${name}: page ${page} repeats its heading row`);
    headed++;
    // An amount keeps its currency: every currency code follows digits on its own text line.
    for (const l of lines) {
      const codes = (l.match(/\bMAD\b/g) || []).length;
      const amounts = (l.match(/\d MAD\b/g) || []).length;
      assert.equal(amounts, codes, `${name}: page ${page} cuts an amount from its currency: "${l}"`);
    }
  });
  assert.ok(headed >= 2, `${name}: ${headed} pages with lines`);
  for (let n = 1; n <= LINES; n++) {
    const id = String(n).padStart(2, '0');
    assert.ok(seen.has(`L${id}`) && seen.has(`Z${id}`), `${name}: line ${n} missing (${seen.get(`L${id}`)}, ${seen.get(`Z${id}`)})`);
    assert.equal(seen.get(`Z${id}`), seen.get(`L${id}`), `${name}: line ${n} begins on page ${seen.get(`L${id}`)} and ends on page ${seen.get(`Z${id}`)}`);
  }
  // At least one page after the first starts with lines, under the heading row.
  assert.ok([...seen.values()].some((p) => p > 1));
  return { pages, headed };
}

const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Casablanca' }).format(new Date());

const driver = await startDriver({ XDG_STATE_HOME: join(work, 'state'), XDG_CACHE_HOME: join(work, 'cache'), TMPDIR: join(work, 'tmp') });
let session;
try {
  session = await openSession(driver.base, { binary, args: ['--automation', '--data-dir', join(work, 'data')] });
  const s = session;
  await s.waitFor('return document.readyState === "complete" && !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillance);');
  let token = null;
  const ok = async (operation, args) => {
    const r = await s.bridge({ command: 'quillance_request', token, operation, args });
    assert.equal(r.ok, true, `${operation}: ${r.error}`);
    return r.value;
  };
  await ok('auth.setup', { username: 'admin', name: 'Admin', password: 'Motdepasse-Solide-2027' });
  token = (await ok('auth.login', { username: 'admin', password: 'Motdepasse-Solide-2027' })).token;
  await ok('company.save', { record: { name: 'Tavmir Services SARL', address: '12 rue Ibn Batouta', city: 'Casablanca', ice: '002233445000011' } });
  const pdf = async (args, name) => {
    const path = join(out, `${name}.pdf`);
    const r = await s.bridge({ command: 'quillance_document', token, action: 'pdf', args: { ...args, path } });
    assert.deepEqual(r, { ok: true, value: { ok: true, status: 'pdf_saved' } }, name);
    assert.equal(readFileSync(path).subarray(0, 5).toString('latin1'), '%PDF-');
    return path;
  };

  for (const language of ['fr', 'ar']) {
    const saved = await ok('records.save', {
      entity: 'clients',
      record: { code: `CLI-${language}`, type: 'company', name: WORDS[language].client, city: 'Casablanca', ice: '001525874000092' },
    });
    const client_id = saved.id ?? saved.record?.id;
    assert.ok(client_id, JSON.stringify(saved));

    // The invoice: amounts from a few dirhams to hundreds of thousands, which their columns hold.
    const lines = [];
    for (let n = 1; n <= LINES; n++) {
      lines.push({ description: description(language, n), quantity_milli: 1000 * (1 + (n % 3)), unit: 'u', price_cents: 1234 * 7 ** (n % 6), discount_bp: n % 4 === 0 ? 500 : 0, tax_bp: 2000 });
    }
    const invoice = (await ok('documents.save', { kind: 'invoice', client_id, date: today, due_date: null, notes: '', conditions: '', lines })).document;
    await ok('invoices.validate', { id: invoice.id });
    const invoicePdf = await pdf({ document_type: 'invoice', id: invoice.id, language }, `invoice-${language}`);
    const i = checkPages(invoicePdf, `invoice-${language}`, HEADING[language]);
    console.log(`invoice ${language}: ${i.pages} pages, ${i.headed} of them with lines under their heading row`);

    // The delivery note: a confirmed order of the same 70 lines, delivered whole.
    const drafted = await ok('orders.create', {
      request_id: crypto.randomUUID(),
      client_id,
      date: today,
      lines: lines.map((l) => ({ ...l, item_type: 'descriptive' })),
    });
    const order = await ok('orders.confirm', { id: drafted.order.id, expected_revision: drafted.order.revision, request_id: crypto.randomUUID() });
    const sources = await ok('deliveries.sources', { order_id: order.order.id });
    const note = await ok('deliveries.create', {
      request_id: crypto.randomUUID(),
      order_id: order.order.id,
      date: today,
      lines: sources.lines.map((l) => ({ order_line_id: l.order_line_id, quantity_milli: l.remaining_milli ?? 1000 })),
    });
    await ok('deliveries.confirm', {
      request_id: crypto.randomUUID(),
      id: note.delivery.id,
      expected_revision: note.delivery.revision,
      recipient_name: 'Karim Alaoui',
      received_date: today,
    });
    const notePdf = await pdf({ document_type: 'delivery', id: note.delivery.id, language }, `delivery-${language}`);
    const d = checkPages(notePdf, `delivery-${language}`, HEADING[language]);
    console.log(`delivery note ${language}: ${d.pages} pages, ${d.headed} of them with lines under their heading row`);
  }
} finally {
  if (session) await closeSession(session);
  await driver.stop();
  killLeftovers(join(work, 'data'));
  await removeWork(work);
}
