// The draft watermark on every printed page. A draft order of 60 lines and a draft delivery note
// of as many, in French and in Arabic, are printed to PDF through the real program twice: as
// their pages are, and with the watermark's element taken out of the page (a print without
// watermark, laid out the same). Rendered side by side, every page of the draft differs from its
// plain twin by the watermark alone: faint ink of the watermark's colour in the same place on
// every page, never darker, and about as much of it on each page, so no page carries it twice.
// The pages operations answer come from a folder (QUILLANCE_AUTOMATION_PRINT_PAGES); what is in
// it is what the operations themselves answered. Pictures of the pages are kept with the test
// output.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeSession, killLeftovers, makeWork, openSession, removeWork, requireDisplay, startDriver } from './webdriver.mjs';

requireDisplay();
const binary = process.env.QUILLANCE_BINARY;
if (!binary) throw new Error('QUILLANCE_BINARY must be set');

const LINES = 60;
const work = makeWork('quillance-e2e-watermark-');
const out = join(work, 'out');
const pages = join(work, 'pages');
for (const d of [out, pages, join(work, 'tmp'), join(work, 'state'), join(work, 'cache')]) mkdirSync(d, { recursive: true });
const pictures = join(process.env.TEST_OUTPUT_DIR || out, 'print_watermark');
mkdirSync(pictures, { recursive: true });

const CLIENT = { fr: 'Société Nour Équipements', ar: 'مؤسسة النور للتجهيز' };
const LINE = { fr: 'tube acier galvanisé', ar: 'أنبوب فولاذي مجلفن' };

// A PDF's pages as pictures at 50 dots per inch: [{ width, height, rgb }] from binary PPM files.
function pictures50(file, name) {
  const prefix = join(out, name);
  copyFileSync(file, join(pictures, `${name}.pdf`));
  execFileSync('pdftoppm', ['-r', '50', file, prefix]);
  execFileSync('pdftoppm', ['-r', '50', '-png', file, join(pictures, name)]);
  return readdirSync(out)
    .filter((f) => f.startsWith(`${name}-`) && f.endsWith('.ppm'))
    .sort()
    .map((f) => {
      const data = readFileSync(join(out, f));
      // "P6\n<w> <h>\n255\n" then the pixels.
      const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 40).toString('latin1'));
      assert.ok(header, `${f} is a binary PPM`);
      return { width: Number(header[1]), height: Number(header[2]), rgb: data.subarray(header[0].length) };
    });
}

// The pixels where a draft page differs from its plain twin.
function watermarkInk(draft, plain) {
  assert.equal(draft.width, plain.width);
  assert.equal(draft.height, plain.height);
  const ink = [];
  for (let i = 0; i < draft.rgb.length; i += 3) {
    const d = [draft.rgb[i], draft.rgb[i + 1], draft.rgb[i + 2]];
    const p = [plain.rgb[i], plain.rgb[i + 1], plain.rgb[i + 2]];
    if (d[0] !== p[0] || d[1] !== p[1] || d[2] !== p[2]) {
      const n = i / 3;
      ink.push({ x: n % draft.width, y: Math.floor(n / draft.width), d, p });
    }
  }
  return ink;
}

// `expected` is the watermark's colour over white, as the page's rule gives it.
function checkWatermark(name, draftFile, plainFile, expected) {
  const drafts = pictures50(draftFile, name);
  const plains = pictures50(plainFile, `${name}-plain`);
  assert.ok(drafts.length >= 3, `${name}: ${LINES} lines on ${drafts.length} pages`);
  assert.equal(drafts.length, plains.length, `${name}: the watermark changes the page count`);
  const counts = [];
  const centres = [];
  drafts.forEach((draft, index) => {
    const ink = watermarkInk(draft, plains[index]);
    counts.push(ink.length);
    assert.ok(ink.length > 800, `${name}: page ${index + 1} shows no watermark (${ink.length} pixels differ)`);
    // Over white, the watermark is its own faint colour: as dark as `expected` where a glyph
    // covers the pixel whole, lighter on the glyphs' edges, and never darker.
    const overWhite = ink.filter((q) => q.p[0] === 255 && q.p[1] === 255 && q.p[2] === 255);
    assert.ok(overWhite.length > 500, `${name}: page ${index + 1}: ${overWhite.length} watermark pixels over white`);
    for (let c = 0; c < 3; c++) {
      const darkest = Math.min(...overWhite.map((q) => q.d[c]));
      assert.ok(Math.abs(darkest - expected[c]) <= 3, `${name}: page ${index + 1}: channel ${c} down to ${darkest}, not ${expected[c]}`);
    }
    const full = overWhite.filter((q) => Math.abs(q.d[0] - expected[0]) <= 2);
    assert.ok(full.length > overWhite.length / 4, `${name}: page ${index + 1}: ${full.length} of ${overWhite.length} pixels in the watermark's colour`);
    centres.push({
      x: ink.reduce((a, q) => a + q.x, 0) / ink.length / draft.width,
      y: ink.reduce((a, q) => a + q.y, 0) / ink.length / draft.height,
    });
  });
  // The same place on every page (the ink hidden under a page's own content varies a little),
  // and about as much of it: a page that printed the page's own watermark too would carry more.
  for (const c of centres) {
    assert.ok(Math.abs(c.x - centres[0].x) < 0.04 && Math.abs(c.y - centres[0].y) < 0.04, `${name}: watermark moves: ${JSON.stringify(centres)}`);
    // It stands in the middle of the sheet, where the page's rule places it.
    assert.ok(c.x > 0.25 && c.x < 0.75 && c.y > 0.3 && c.y < 0.65, `${name}: watermark at ${JSON.stringify(c)}`);
  }
  const most = Math.max(...counts);
  const least = Math.min(...counts);
  assert.ok(most < least * 1.6, `${name}: watermark pixels per page ${counts.join(', ')}`);
  return counts;
}

const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Casablanca' }).format(new Date());

const driver = await startDriver({ XDG_STATE_HOME: join(work, 'state'), XDG_CACHE_HOME: join(work, 'cache'), TMPDIR: join(work, 'tmp'), QUILLANCE_AUTOMATION_PRINT_PAGES: pages });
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
  const pdf = async (documentType, id, name) => {
    const path = join(out, `${name}.pdf`);
    const r = await s.bridge({ command: 'quillance_document', token, action: 'pdf', args: { document_type: documentType, id, path } });
    assert.deepEqual(r, { ok: true, value: { ok: true, status: 'pdf_saved' } }, name);
    return path;
  };
  // The page as the operation answered it, and the same without the watermark's element.
  const printBoth = async (documentType, html, watermarkClass, name) => {
    const element = new RegExp(`<div class='${watermarkClass}'[^>]*>[^<]*</div>`, 'g');
    assert.equal((html.match(element) || []).length, 1, `${name}: one watermark in the page`);
    writeFileSync(join(pages, `${name}.html`), html);
    writeFileSync(join(pages, `${name}-plain.html`), html.replace(element, ''));
    return [await pdf(documentType, name, name), await pdf(documentType, `${name}-plain`, `${name}-plain`)];
  };

  for (const language of ['fr', 'ar']) {
    const saved = await ok('records.save', {
      entity: 'clients',
      record: { code: `CLI-${language}`, type: 'company', name: CLIENT[language], city: 'Casablanca', ice: '001525874000092' },
    });
    const client_id = saved.id;
    const lines = [];
    for (let n = 1; n <= LINES; n++) {
      lines.push({ description: `${LINE[language]} ${n}`, quantity_milli: 1000 * (1 + (n % 3)), unit: 'u', price_cents: 1234 * 7 ** (n % 5), discount_bp: 0, tax_bp: 2000, item_type: 'descriptive' });
    }

    // A draft order: "order-watermark", rgba(120,120,120,.14) over white.
    const drafted = await ok('orders.create', { request_id: crypto.randomUUID(), client_id, date: today, lines });
    const orderPage = (await ok('orders.render', { id: drafted.order.id, language })).html;
    const [order, orderPlain] = await printBoth('order', orderPage, 'order-watermark', `order-${language}`);
    const o = checkWatermark(`order-${language}`, order, orderPlain, [236, 236, 236]);
    console.log(`draft order ${language}: ${o.length} pages, watermark pixels per page ${o.join(', ')}`);

    // A draft delivery note of the confirmed order: "draft-watermark", the body's #203239 at 8 %.
    const confirmed = await ok('orders.confirm', { id: drafted.order.id, expected_revision: drafted.order.revision, request_id: crypto.randomUUID() });
    const sources = await ok('deliveries.sources', { order_id: confirmed.order.id });
    const note = await ok('deliveries.create', {
      request_id: crypto.randomUUID(),
      order_id: confirmed.order.id,
      date: today,
      lines: sources.lines.map((l) => ({ order_line_id: l.order_line_id, quantity_milli: l.remaining_milli ?? 1000 })),
    });
    const notePage = (await ok('deliveries.render', { id: note.delivery.id, language })).html;
    const [delivery, deliveryPlain] = await printBoth('delivery', notePage, 'draft-watermark', `delivery-${language}`);
    const d = checkWatermark(`delivery-${language}`, delivery, deliveryPlain, [237, 239, 239]);
    console.log(`draft delivery note ${language}: ${d.length} pages, watermark pixels per page ${d.join(', ')}`);
  }
} finally {
  if (session) await closeSession(session);
  await driver.stop();
  killLeftovers(join(work, 'data'));
  await removeWork(work);
}
