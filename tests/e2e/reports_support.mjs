// Reports, the dashboard and a client's activity in the real program, in one language. The data is
// written through the program's own operations, as a user's screens would write it: two clients,
// five invoices (one outside the period, one draft), payments, a validated credit note and 28
// quotations. The screens are then read against the same data.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bare, bare_money } from './commercial_support.mjs';
import {
  admin_signed_in,
  close_toasts,
  fill,
  open_page,
  preset_dialog,
  run_operation,
  set_language,
  set_theme,
  toast,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

export const LOOKS = {
  fr: {
    a: { code: 'RPT-A', type: 'company', name: 'Atlas Équipements SARL', city: 'Casablanca' },
    b: { code: 'RPT-B', type: 'company', name: 'Boulangerie du Port', city: 'Agadir' },
    item: 'Prestation de maintenance',
    reason: 'Geste commercial',
    csv_saved: 'CSV enregistré',
    pdf_saved: 'PDF enregistré',
    page_word: 'Page',
    quotations_count: '27 résultats',
    pdf_in_french: 'Le PDF et l’impression de ce document sont en français, la langue des documents des réglages commerciaux.',
  },
  ar: {
    a: { code: 'RPT-AR-A', type: 'company', name: 'شركة الأطلس للتجهيز', city: 'فاس' },
    b: { code: 'RPT-AR-B', type: 'company', name: 'مخبزة الميناء', city: 'طنجة' },
    item: 'خدمة الصيانة',
    reason: 'تخفيض تجاري',
    csv_saved: 'تم حفظ CSV',
    pdf_saved: 'تم حفظ PDF',
    page_word: 'صفحة',
    quotations_count: '27 نتيجة',
    pdf_in_french: 'ملف PDF وطباعة هذا المستند بالفرنسية، لغة المستندات في الإعدادات التجارية.',
  },
};

// Today in the shop's zone, and the day `days` before it.
export function day(days = 0) {
  const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Casablanca' }).format(new Date());
  const d = new Date(`${today}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() - days);
  return d.toISOString().slice(0, 10);
}

// The period the reports are run over; the oldest invoice lies before it.
export const PERIOD = { start: day(45), end: day(0) };

async function ok(s, operation, args) {
  const r = await run_operation(s, operation, args);
  assert.ok(r && !r.error, `${operation}: ${JSON.stringify(r)}`);
  return r.value;
}

function line(description, quantity, price_cents, tax_bp) {
  return { item_id: null, description, quantity_milli: quantity * 1000, unit: 'u', price_cents, discount_bp: 0, tax_bp };
}

async function invoice(s, client, date, due_date, lines, validate = true) {
  const id = (await ok(s, 'documents.save', { kind: 'invoice', client_id: client, date, due_date, notes: '', conditions: '', lines })).document.id;
  if (!validate) return { id, number: null };
  const validated = await ok(s, 'invoices.validate', { id });
  return { id, number: validated.document.number, lines: validated.lines };
}

async function pay(s, invoice_id, date, amount_cents, method) {
  await ok(s, 'payments.record', { invoice_id, date, amount_cents, method, reference: `REF-${amount_cents}`, notes: '', request_id: randomUUID() });
}

// Amounts, in cents, worked out by hand:
// A0 (before the period): 1 × 80,00 at 20 % = 96,00, paid in full.
// A1: 10 × 100,00 at 20 % = 1 200,00, due 20 days ago; 500,00 paid; one unit credited (120,00): 580,00 left, overdue.
// A2: 3 × 250,00 at 10 % = 825,00, due in 20 days; 200,00 paid: 625,00 left.
// A3: a draft of 10,00 at 20 % = 12,00, counted nowhere but in the invoice list.
// B1: 2 × 400,00 at 20 % = 960,00, paid in full.
export const EXPECTED = {
  invoiced: 96_00 + 1200_00 + 825_00 + 960_00,
  credited: 120_00,
  collected: 96_00 + 500_00 + 200_00 + 960_00,
  outstanding: 580_00 + 625_00,
  overdue_count: 1,
  active_clients: 2,
  pending_count: 28,
  // Client A over the period.
  a_invoices_total: 1200_00 + 825_00 + 12_00,
  a_receipts: 500_00 + 200_00,
  // Client A in its profile: every quotation, its validated invoices.
  a_quotations: 27,
  a_validated: 3,
  a_outstanding: 580_00 + 625_00,
};

export async function seed(s, language) {
  const L = LOOKS[language];
  await ok(s, 'tax.save', { id: 't20', label: 'TVA 20 %', rate_bp: 2000, active: 1 });
  await ok(s, 'tax.save', { id: 't10', label: 'TVA 10 %', rate_bp: 1000, active: 1 });
  await ok(s, 'payment_methods.save', { code: 'transfer', label_fr: 'Virement bancaire', label_ar: 'تحويل بنكي', active: 1, position: 0 });
  await ok(s, 'payment_methods.save', { code: 'cash', label_fr: 'Espèces', label_ar: 'نقداً', active: 1, position: 1 });
  const a = (await ok(s, 'records.save', { entity: 'clients', record: L.a })).id;
  const b = (await ok(s, 'records.save', { entity: 'clients', record: L.b })).id;

  const a0 = await invoice(s, a, day(60), null, [line(L.item, 1, 80_00, 2000)]);
  await pay(s, a0.id, day(58), 96_00, 'transfer');
  const a1 = await invoice(s, a, day(30), day(20), [line(L.item, 10, 100_00, 2000)]);
  await pay(s, a1.id, day(25), 500_00, 'transfer');
  const credit = await ok(s, 'credits.save', {
    invoice_id: a1.id,
    date: day(5),
    reason: L.reason,
    notes: '',
    conditions: '',
    request_id: randomUUID(),
    lines: [{ source_line_id: a1.lines[0].id, quantity_milli: 1000 }],
  });
  await ok(s, 'credits.validate', { id: credit.document.id });
  const a2 = await invoice(s, a, day(8), day(-20), [line(L.item, 3, 250_00, 1000)]);
  await pay(s, a2.id, day(2), 200_00, 'cash');
  const a3 = await invoice(s, a, day(0), null, [line(L.item, 1, 10_00, 2000)], false);
  const b1 = await invoice(s, b, day(12), day(-10), [line(L.item, 2, 400_00, 2000)]);
  await pay(s, b1.id, day(3), 960_00, 'transfer');

  // 27 quotations of client A inside the period (two pages of the report), one of client B.
  for (let k = 1; k <= 27; k += 1) {
    await ok(s, 'documents.save', { kind: 'quotation', client_id: a, date: day(k), due_date: null, notes: '', conditions: '', lines: [line(L.item, 1, k * 10_00, 2000)] });
  }
  await ok(s, 'documents.save', { kind: 'quotation', client_id: b, date: day(1), due_date: null, notes: '', conditions: '', lines: [line(L.item, 1, 50_00, 2000)] });
  return { a, b, a0, a1, a2, a3, b1 };
}

// Waits until the view has been drawn twice since the last change: the driver's picture can
// otherwise show the frame before it (a wide table not yet painted, the previous theme).
async function settle(s) {
  await s.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await new Promise((r) => setTimeout(r, 400));
}

// Pictures of the view as it stands, light then dark.
export async function two_looks(s, name, language) {
  await close_toasts(s);
  for (const theme of ['light', 'dark']) {
    await set_theme(s, theme);
    await settle(s);
    await s.shot(`${name}-${language}-${theme}.png`);
  }
  await set_theme(s, 'light');
}

const TABLE_ROWS = '.reports-table tbody tr';

async function wait_results(s) {
  await s.waitFor('return !!document.querySelector(".reports-results") && !document.querySelector(".reports-results .loading-state") && !!document.querySelector(".reports-summary");', 30000);
}

// Runs one report on the screen with the client and the period, and checks it against the reply
// of the same run asked through the program.
async function run_report(s, kind, client, clientName) {
  await fill(s, '#report-kind', kind);
  await s.waitForSelector(`#report-client option[value="${client}"]`);
  await fill(s, '#report-client', client);
  await fill(s, '#report-date-start', PERIOD.start);
  await fill(s, '#report-date-end', PERIOD.end);
  await close_toasts(s);
  await s.click('[data-action="run-report"]');
  await wait_results(s);
  const reply = await ok(s, 'reports.run', { report: kind, client_id: client, date_start: PERIOD.start, date_end: PERIOD.end, status: '', tax_bp: '', page: 1 });
  const shown = await s.execute(`return document.querySelectorAll(${JSON.stringify(TABLE_ROWS)}).length;`);
  assert.equal(shown, reply.rows.length, `${kind}: rows on screen`);
  const applied = await s.text('.reports-applied');
  assert.ok(applied.includes(clientName), applied);
  return reply;
}

function show_results(s) {
  return s.execute('document.querySelector(".reports-results").scrollIntoView({ block: "start" });');
}

export async function reports_cycle(language) {
  const L = LOOKS[language];
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    try {
      await set_language(s, language);
      const data = await seed(s, language);
      await withFiles(async (files) => {
        await open_page(s, 'reports');
        await s.waitForSelector('.reports-start');
        await two_looks(s, 'reports-start', language);

        // Invoices of client A over the period: the draft and two validated ones, not the older one.
        const invoices = await run_report(s, 'invoices', data.a, L.a.name);
        assert.deepEqual(invoices.rows.map((r) => r.id).sort(), [data.a1.id, data.a2.id, data.a3.id].sort());
        assert.equal(invoices.summary.total_cents, EXPECTED.a_invoices_total);
        const table = await s.text('.reports-table tbody');
        for (const number of [data.a1.number, data.a2.number]) assert.ok(table.includes(number), table);
        assert.ok(bare(await s.text('.reports-summary')).includes(bare_money(EXPECTED.a_invoices_total)), await s.text('.reports-summary'));
        await show_results(s);
        await two_looks(s, 'reports-invoices', language);

        // Saved as CSV: byte-order mark, the header line, ";" between quoted fields, CR LF.
        const csv_path = join(files, 'factures.csv');
        await preset_dialog(s, 'save', csv_path);
        await s.click('[data-output="csv"]');
        await toast(s, L.csv_saved, 30000);
        const csv = readFileSync(csv_path, 'utf8');
        assert.ok(csv.startsWith('\uFEFFid;number;date;due_date;client;status;net_mad;tax_mad;total_mad;credited_mad;paid_mad;balance_mad;days_overdue\r\n'), csv.slice(0, 160));
        const lines = csv.split('\r\n').filter(Boolean);
        assert.equal(lines.length, 4, csv);
        const a1_line = lines.find((l) => l.includes(`"${data.a1.number}"`));
        assert.ok(a1_line && a1_line.startsWith(`"${data.a1.id}";"${data.a1.number}";"${day(30)}";"${day(20)}";"${L.a.name}";"overdue";`), a1_line);
        assert.ok(a1_line.includes('"1200.00";"120.00";"500.00";"580.00"'), a1_line);

        // Receipts of client A over the period: the two payments inside it.
        const receipts = await run_report(s, 'receipts', data.a, L.a.name);
        assert.equal(receipts.total, 2);
        assert.equal(receipts.summary.amount_cents, EXPECTED.a_receipts);
        assert.ok(bare(await s.text('.reports-summary')).includes(bare_money(EXPECTED.a_receipts)));
        await show_results(s);
        await two_looks(s, 'reports-receipts', language);

        // Quotations of client A: 27 in the period, two pages.
        const quotations = await run_report(s, 'quotations', data.a, L.a.name);
        assert.equal(quotations.total, 27);
        assert.equal(quotations.pages, 2);
        assert.ok((await s.text('.reports-count')).includes(L.quotations_count), await s.text('.reports-count'));
        await s.execute('document.querySelector(".reports-table .ux-pagination").scrollIntoView({ block: "center" });');
        await s.click('.reports-table .ux-pagination .ux-actions button:last-child');
        await s.waitFor(`return document.querySelectorAll(${JSON.stringify(TABLE_ROWS)}).length === 2 && !document.querySelector('.reports-results .loading-state');`, 30000);
        await two_looks(s, 'reports-quotations-page2', language);

        // The same filters as a PDF: a page counter on every page.
        const pdf_path = join(files, 'devis.pdf');
        await preset_dialog(s, 'save', pdf_path);
        await s.execute('window.scrollTo(0, 0);');
        await s.click('[data-output="pdf"]');
        await toast(s, L.pdf_saved, 60000);
        const info = execFileSync('pdfinfo', [pdf_path], { encoding: 'utf8' });
        const pages = Number(/Pages:\s+(\d+)/.exec(info)?.[1]);
        assert.ok(pages >= 1, info);
        const text = execFileSync('pdftotext', [pdf_path, '-'], { encoding: 'utf8' }).replace(/[\u2066-\u2069]/g, '');
        // The Arabic footer sets the counter in its own left-to-right run beside the word.
        if (language === 'fr') assert.ok(text.includes(`Page 1 / ${pages}`), text.slice(-400));
        else assert.ok(text.includes(L.page_word) && text.includes(`1 / ${pages}`), text.slice(-400));

        // The printable preview of the same report.
        await s.click('[data-output="preview"]');
        await s.waitForSelector('iframe.document-preview');
        await two_looks(s, 'reports-preview', language);
        await s.click('[data-action="close-preview"]');
        await s.waitForSelector('.reports-results');
      });
    } catch (failure) {
      await s.shot(`reports-failure-${language}.png`).catch(() => {});
      throw failure;
    }
  });
}

// The figures of the dashboard against the same data, an invoice opened from a list, and a
// client's activity in its profile.
export async function dashboard_cycle(language) {
  const L = LOOKS[language];
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    try {
      // The first page after sign-in, for a user who may see it.
      await s.waitForSelector('.page-content[data-current-page="dashboard"] .dashboard-kpis');
      await set_language(s, language);
      const data = await seed(s, language);
      const figures = await ok(s, 'dashboard', {});
      assert.deepEqual(figures, {
        invoiced_cents: String(EXPECTED.invoiced),
        credited_cents: String(EXPECTED.credited),
        collected_cents: String(EXPECTED.collected),
        outstanding_cents: String(EXPECTED.outstanding),
        overdue_count: EXPECTED.overdue_count,
        active_clients: EXPECTED.active_clients,
        pending_count: EXPECTED.pending_count,
      });

      // The dashboard is the page a user who may see it lands on; it is shown anew from the sidebar.
      await open_page(s, 'dashboard');
      await s.waitFor('return !document.querySelector(".dashboard-kpis[aria-busy]") && !document.querySelector(".dashboard-widget .loading-state");', 30000);
      const figure = (member) => s.text(`[data-figure="${member}"] .ux-identifier`);
      assert.equal(bare(await figure('invoiced_cents')), bare_money(EXPECTED.invoiced));
      assert.equal(bare(await figure('collected_cents')), bare_money(EXPECTED.collected));
      assert.equal(bare(await figure('outstanding_cents')), bare_money(EXPECTED.outstanding));
      assert.equal(bare(await figure('credited_cents')), bare_money(EXPECTED.credited));
      const digits = (text) => String(text).replace(/[٠-٩]/g, (d) => String('٠١٢٣٤٥٦٧٨٩'.indexOf(d))).replace(/\D/g, '');
      assert.equal(digits(await figure('overdue_count')), String(EXPECTED.overdue_count));
      assert.equal(digits(await figure('pending_count')), String(EXPECTED.pending_count));
      assert.equal(digits(await figure('active_clients')), String(EXPECTED.active_clients));
      const overdue_rows = await s.execute('return [...document.querySelectorAll(".dashboard-widget[data-list=\\"overdue\\"] .dashboard-row")].map((r) => r.dataset.id);');
      assert.deepEqual(overdue_rows, [data.a1.id]);
      const recent = await s.execute('return [...document.querySelectorAll(".dashboard-widget[data-list=\\"recent_invoices\\"] .dashboard-row")].map((r) => r.dataset.id);');
      assert.deepEqual(recent, [data.a3.id, data.a2.id, data.b1.id, data.a1.id, data.a0.id]);
      await two_looks(s, 'dashboard', language);

      // An invoice opened from the overdue list, in place, then the lists again.
      await close_toasts(s);
      await s.click(`.dashboard-widget[data-list="overdue"] .dashboard-row[data-id="${data.a1.id}"] [data-action="open-invoice"]`);
      await s.waitFor(`return (document.querySelector('.dashboard-invoice .commercial-detail-heading h2') || {}).textContent?.includes(${JSON.stringify(data.a1.number)});`, 30000);
      assert.equal(await s.execute('return document.querySelector(".page-content").dataset.currentPage;'), 'dashboard');
      // One way back, to the lists.
      assert.equal(await s.execute('return [...document.querySelectorAll(".dashboard-invoice [data-action=\\"back\\"], .dashboard-invoice [data-action=\\"dashboard-back\\"]")].filter((b) => b.offsetParent !== null).length;'), 1);
      // The invoice with its return button, just under the bar of the window.
      await s.execute('window.scrollBy(0, document.querySelector(".dashboard-invoice").getBoundingClientRect().top - 80);');
      await two_looks(s, 'dashboard-invoice', language);
      // Brought to the middle of the view first: at the top edge the bar of the window lies over it.
      await s.execute('document.querySelector("[data-action=\\"dashboard-back\\"]").scrollIntoView({ block: "center" });');
      await s.click('[data-action="dashboard-back"]');
      await s.waitForSelector('.dashboard-widget[data-list="overdue"]');

      // The client's profile: its quotations, validated invoices and what is left to collect.
      await open_page(s, 'clients');
      await s.waitFor(`return !!document.querySelector('.records-workspace tr[data-id="${data.a}"]');`, 30000);
      await close_toasts(s);
      await s.click(`.records-workspace tr[data-id="${data.a}"] .ux-row-actions > .ux-button:first-child`);
      await s.waitFor('return !!document.querySelector(".client-activity") && !document.querySelector(".client-activity[aria-busy]");', 30000);
      const activity = (name) => s.text(`.client-activity [data-figure="${name}"] dd`);
      assert.equal(await activity('quotations'), String(EXPECTED.a_quotations));
      assert.equal(await activity('invoices'), String(EXPECTED.a_validated));
      assert.equal(bare(await activity('outstanding')), bare_money(EXPECTED.a_outstanding));
      await s.execute('document.querySelector(".client-activity").scrollIntoView({ block: "center" });');
      await two_looks(s, 'client-activity', language);
      assert.ok((await s.text('.records-workspace')).includes(L.a.name));
    } catch (failure) {
      await s.shot(`dashboard-failure-${language}.png`).catch(() => {});
      throw failure;
    }
  });
}

// ---- printed reports, every kind in one language

// The reports whose twelve columns do not fit a portrait line and are printed landscape.
const LANDSCAPE = new Set(['invoices', 'outstanding', 'unpaid', 'overdue']);
const KINDS = ['turnover', 'invoices', 'quotations', 'credits', 'receipts', 'outstanding', 'unpaid', 'overdue', 'methods', 'clients', 'products', 'vat'];

// Words that a narrow column used to cut inside ("Partielle/ment", "Échéance/s en retard") and the
// Arabic column headings that used to run together; each must come out of the PDF whole.
const WHOLE_WORDS = {
  fr: { invoices: ['Partiellement', 'Échéances', 'Restant', 'Jours'] },
  ar: { invoices: ['المدفوع', 'المتبقي', 'الإشعارات', 'الإجمالي'] },
};

function pdf_pages(path) {
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  const pages = Number(/Pages:\s+(\d+)/.exec(info)?.[1]);
  const [, w, h] = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(info) ?? [];
  return { pages, landscape: Number(w) > Number(h), info };
}

// Poppler writes Arabic in presentation forms between embedding marks: read back as letters.
const plain = (text) => text.normalize('NFKC').replace(/[\u202a-\u202e\u2066-\u2069\u200e\u200f]/g, '');

function page_text(path, page) {
  return plain(execFileSync('pdftotext', ['-layout', '-f', String(page), '-l', String(page), path, '-'], { encoding: 'utf8' }));
}

// The heights of the table's figures on every page, as poppler measures each word's box: a
// figure set in a smaller size has a lower box. Amounts followed by "MAD" belong to the summary,
// which is set larger on purpose, and are left out.
function figure_heights(path) {
  const xhtml = execFileSync('pdftotext', ['-bbox', path, '-'], { encoding: 'utf8' });
  const words = [...xhtml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    height: Number(m[4]) - Number(m[2]),
    text: plain(m[5]),
  }));
  const heights = new Set();
  words.forEach((w, i) => {
    if (!/^-?\d+[.,]\d{2}$/.test(w.text)) return;
    if (words[i + 1]?.text === 'MAD' || words[i - 1]?.text === 'MAD') return;
    heights.add(w.height.toFixed(1));
  });
  return [...heights];
}

// Every report kind saved as PDF from the reports page, each read back page by page: no document
// number, date or amount cut across two lines, no word cut inside, one type size for the table's
// figures, the Arabic column headings apart, and the twelve-column reports on landscape pages.
// The files and a picture of each first page stay under test-output/report-pdfs/ to be looked at.
export async function report_pdfs(s, data, language, files) {
  const L = LOOKS[language];
  const kept = process.env.TEST_OUTPUT_DIR ? join(process.env.TEST_OUTPUT_DIR, 'report-pdfs') : null;
  if (kept) mkdirSync(kept, { recursive: true });
  for (const kind of KINDS) {
    // Client A has paid something on each of its invoices; client B's second invoice is unpaid.
    const b = kind === 'unpaid';
    const reply = await run_report(s, kind, b ? data.b : data.a, b ? L.b.name : L.a.name);
    assert.ok(reply.total > 0, `${kind}: rows to print`);
    const path = join(files, `${kind}-${language}.pdf`);
    await preset_dialog(s, 'save', path);
    await s.execute('window.scrollTo(0, 0);');
    await close_toasts(s);
    await s.click('[data-output="pdf"]');
    await toast(s, L.pdf_saved, 60000);
    const { pages, landscape, info } = pdf_pages(path);
    assert.ok(pages >= 1, info);
    assert.equal(landscape, LANDSCAPE.has(kind), `${kind} ${language}: landscape pages\n${info}`);
    let all = '';
    for (let page = 1; page <= pages; page += 1) {
      const text = page_text(path, page);
      all += text;
      // A number cut after its year ("FAC-2026-" then "0004" on the next line) or a date cut
      // after its first slash or dash.
      assert.doesNotMatch(text, /\b(?:FAC|DEV|AV)-(?!\d{4}-\d{4})/, `${kind} ${language} page ${page}: a document number cut\n${text}`);
      assert.doesNotMatch(text, /(?<![\d/])\d{2}\/(?!\d{2}\/\d{4})|(?<![\w-])\d{4}-(?!\d{2}-\d{2})\d/, `${kind} ${language} page ${page}: a date cut\n${text}`);
    }
    for (const row of reply.rows) {
      if (typeof row.number === 'string' && row.number !== '') assert.ok(all.includes(row.number), `${kind} ${language}: ${row.number} whole\n${all}`);
    }
    for (const word of WHOLE_WORDS[language][kind] ?? []) assert.ok(all.split(/\s+/).includes(word), `${kind} ${language}: "${word}" whole\n${all}`);
    const heights = figure_heights(path);
    assert.ok(heights.length <= 1, `${kind} ${language}: the table's figures in ${heights.length} sizes (${heights.join(', ')})`);
    if (kept) {
      copyFileSync(path, join(kept, `${kind}-${language}.pdf`));
      execFileSync('pdftoppm', ['-r', '60', '-png', '-f', '1', '-l', '1', path, join(kept, `${kind}-${language}`)]);
    }
  }
}

// The invoices report at the width of a 1366-pixel window: the table scrolls inside its panel
// and its first column stays in view, or the whole table fits.
export async function report_table_at_1366(s, language) {
  await s.call('POST', '/window/rect', { width: 1366, height: 800 });
  await s.waitFor('return Math.abs(window.outerWidth - 1366) < 40;');
  await settle(s);
  await show_results(s);
  const WRAP = '.reports-table .ux-table-wrap';
  const geometry = () =>
    s.execute(
      `const wrap = document.querySelector(arguments[0]);
       const heads = wrap.querySelectorAll('thead th');
       const r = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, right: b.right }; };
       return { wrap: r(wrap), first: r(heads[0]), last: r(heads[heads.length - 1]), scroll: wrap.scrollWidth - wrap.clientWidth,
                view: document.documentElement.clientWidth, sticky: getComputedStyle(heads[0]).position };`,
      [WRAP],
    );
  const inside = (cell, wrap) => cell.left >= wrap.left - 1 && cell.right <= wrap.right + 1;
  const before = await geometry();
  // The panel itself stays inside the window.
  assert.ok(before.wrap.left >= 0 && before.wrap.right <= before.view + 1, JSON.stringify(before));
  await s.shot(`reports-invoices-1366-${language}.png`);
  if (before.scroll <= 1) {
    assert.ok(inside(before.last, before.wrap), JSON.stringify(before));
    return;
  }
  // Scrolled to its far end (to the left in Arabic), the last column is in view and so is the first.
  await s.execute(`const w = document.querySelector(arguments[0]); w.scrollLeft = getComputedStyle(w).direction === 'rtl' ? -w.scrollWidth : w.scrollWidth;`, [WRAP]);
  await settle(s);
  const after = await geometry();
  assert.equal(after.sticky, 'sticky', JSON.stringify(after));
  assert.ok(inside(after.last, after.wrap), `last column out of the panel: ${JSON.stringify(after)}`);
  assert.ok(inside(after.first, after.wrap), `first column scrolled away: ${JSON.stringify(after)}`);
  await s.shot(`reports-invoices-1366-scrolled-${language}.png`);
  await s.execute(`document.querySelector(arguments[0]).scrollLeft = 0;`, [WRAP]);
}

// An invoice's detail in an Arabic interface with the default settings (documents in French):
// the preview is Arabic, a line says that the PDF will be French, and the saved PDF is French.
export async function pdf_language_told(s, data, language, files) {
  const L = LOOKS[language];
  await open_page(s, 'dashboard');
  await s.waitFor('return !document.querySelector(".dashboard-kpis[aria-busy]") && !document.querySelector(".dashboard-widget .loading-state");', 30000);
  await close_toasts(s);
  await s.click(`.dashboard-widget[data-list="overdue"] .dashboard-row[data-id="${data.a1.id}"] [data-action="open-invoice"]`);
  await s.waitForSelector('.commercial-document-detail');
  const note = await s.execute('const n = document.querySelector(".commercial-print-language"); return n ? { text: n.textContent, language: n.dataset.printLanguage } : null;');
  if (language === 'fr') {
    assert.equal(note, null, 'French everywhere: nothing to say');
    return;
  }
  assert.deepEqual(note, { text: L.pdf_in_french, language: 'fr' });
  await s.click('.commercial-document-detail .commercial-detail-heading .ux-actions > button:first-child');
  await s.waitForSelector('.commercial-preview-frame');
  const preview_language = await s.execute('return new DOMParser().parseFromString(document.querySelector(".commercial-preview-frame").getAttribute("srcdoc"), "text/html").documentElement.lang;');
  assert.equal(preview_language, 'ar');
  await s.execute('document.querySelector(".commercial-document-detail").scrollIntoView({ block: "start" });');
  await s.shot(`invoice-preview-pdf-language-${language}.png`);
  const path = join(files, `invoice-${language}.pdf`);
  await preset_dialog(s, 'save', path);
  await close_toasts(s);
  // At the top, where the bar of the window lies over nothing.
  await s.execute('window.scrollTo(0, 0);');
  await s.click('.commercial-document-detail button[aria-haspopup="menu"]');
  await s.waitForSelector('.ux-menu [data-item="pdf"]');
  await s.click('.ux-menu [data-item="pdf"]');
  await toast(s, L.pdf_saved, 60000);
  const text = execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' });
  assert.ok(/FACTURE/i.test(text) && text.includes('Description') && text.includes(data.a1.number), text.slice(0, 400));
  assert.doesNotMatch(text, /فاتورة/);
}

export async function reports_print_cycle(language) {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    try {
      await set_language(s, language);
      const data = await seed(s, language);
      // An invoice with nothing paid yet, for the unpaid report.
      await invoice(s, data.b, day(6), day(-24), [line(LOOKS[language].item, 4, 125_00, 2000)]);
      await withFiles(async (files) => {
        await open_page(s, 'reports');
        await s.waitForSelector('.reports-start');
        await run_report(s, 'invoices', data.a, LOOKS[language].a.name);
        await report_table_at_1366(s, language);
        await report_pdfs(s, data, language, files);
        await pdf_language_told(s, data, language, files);
      });
    } catch (failure) {
      await s.shot(`reports-print-failure-${language}.png`).catch(() => {});
      throw failure;
    }
  });
}
