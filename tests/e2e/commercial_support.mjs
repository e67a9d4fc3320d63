// The commercial cycle in the real program, in one language: a quotation with three lines and two
// VAT rates is drafted, sent, accepted and converted; the invoice is validated, paid twice, one
// payment is reversed, one line is credited in part; the receivables show what is left. The
// client, catalogue, VAT labels and payment methods are written through the program's own
// operations first. Pictures of every view in light and dark are saved with the test output.
import assert from 'node:assert/strict';
import {
  admin_signed_in,
  close_toasts,
  fill,
  open_page,
  run_operation,
  set_language,
  set_theme,
  sleep,
  submit,
  withPersistentProgram,
} from './master_data_support.mjs';
import { WAIT_MS } from './webdriver.mjs';

export const LOOKS = {
  fr: {
    client: { code: 'CLI-COM', type: 'company', name: 'Atlas Équipements SARL', ice: '001525874000092', city: 'Casablanca', email: 'achats@atlas.ma' },
    items: [
      { reference: 'PAP-A4', type: 'product', name: 'Ramette papier A4', unit: 'u', price_cents: 45_50, tax_bp: 2000, discount_bp: 0 },
      { reference: 'ENC-NR', type: 'product', name: 'Cartouche d’encre noire', unit: 'u', price_cents: 289_90, tax_bp: 2000, discount_bp: 0 },
    ],
    service: 'Formation bureautique',
    taxes: { t20: 'TVA 20 %', t10: 'TVA 10 %' },
    transfer: 'Virement bancaire',
    reason: 'Cartouche retournée',
    reversal: 'Chèque sans provision',
  },
  ar: {
    client: { code: 'CLI-AR', type: 'company', name: 'شركة الأطلس للتجهيز', ice: '002233445000011', city: 'فاس', email: 'info@atlas-fes.ma' },
    items: [
      { reference: 'PAP-AR', type: 'product', name: 'رزمة ورق A4', unit: 'u', price_cents: 45_50, tax_bp: 2000, discount_bp: 0 },
      { reference: 'ENC-AR', type: 'product', name: 'خرطوشة حبر سوداء', unit: 'u', price_cents: 289_90, tax_bp: 2000, discount_bp: 0 },
    ],
    service: 'تكوين في المكتبيات',
    taxes: { t20: 'ض.ق.م 20 %', t10: 'ض.ق.م 10 %' },
    transfer: 'تحويل بنكي',
    reason: 'إرجاع خرطوشة',
    reversal: 'شيك بدون رصيد',
  },
};

// The amounts the cycle must give, in cents, worked out by hand:
// 3 × 45,50 = 136,50 (VAT 20 % 27,30); 2 × 289,90 = 579,80 (VAT 115,96); 1,5 × 1 200,00 = 1 800,00
// (VAT 10 % 180,00). One cartridge credited: 289,90 + 57,98.
export const EXPECTED = {
  net: 2516_30,
  tax: 323_26,
  total: 2839_56,
  groups: [
    { tax_bp: 2000, net_cents: 716_30, tax_cents: 143_26 },
    { tax_bp: 1000, net_cents: 1800_00, tax_cents: 180_00 },
  ],
  paid: 1000_00,
  reversed: 500_00,
  credit: 347_88,
  balance: 2839_56 - 1000_00 - 347_88,
};

async function ok(s, operation, args) {
  const r = await run_operation(s, operation, args);
  assert.ok(r && !r.error, `${operation}: ${JSON.stringify(r)}`);
  return r.value;
}

export async function seed(s, language) {
  const L = LOOKS[language];
  await ok(s, 'tax.save', { id: 't20', label: L.taxes.t20, rate_bp: 2000, active: 1 });
  await ok(s, 'tax.save', { id: 't10', label: L.taxes.t10, rate_bp: 1000, active: 1 });
  // The electronic wallet is not offered in this shop; the transfer comes first.
  await ok(s, 'payment_methods.save', { code: 'transfer', label_fr: LOOKS.fr.transfer, label_ar: LOOKS.ar.transfer, active: 1, position: 0 });
  await ok(s, 'payment_methods.save', { code: 'cash', label_fr: 'Espèces', label_ar: 'نقداً', active: 1, position: 1 });
  await ok(s, 'payment_methods.save', { code: 'wallet', label_fr: 'Portefeuille électronique', label_ar: 'محفظة إلكترونية', active: 0, position: 9 });
  const client = (await ok(s, 'records.save', { entity: 'clients', record: L.client })).id;
  const items = [];
  for (const item of L.items) items.push((await ok(s, 'records.save', { entity: 'catalog_items', record: item })).id);
  return { client, items };
}

// Digits, commas and minus signs of a shown amount: the grouping characters differ by language.
export function bare(text) {
  return String(text ?? '').replace(/[^\d,-]/g, '');
}

export function bare_money(cents) {
  const sign = cents < 0 ? '-' : '';
  const a = Math.abs(cents);
  return `${sign}${Math.trunc(a / 100)},${String(a % 100).padStart(2, '0')}`;
}

export async function action(s, name, scope = '') {
  await close_toasts(s);
  const css = `${scope} [data-action="${name}"]`.trim();
  // Brought to the middle of the view first: at the top edge the bar of the window lies over it.
  await s.waitFor(
    `const b = document.querySelector(${JSON.stringify(css)}); if (!b || b.disabled) return false; b.scrollIntoView({ block: 'center' }); return true;`,
  );
  await s.click(css);
}

// Confirms the open question dialog and waits until it is gone.
export async function confirm(s) {
  await s.waitFor('const b = document.querySelector(".ux-dialog .ux-dialog-actions .ux-button:last-child"); return !!b && !b.disabled;');
  await s.click('.ux-dialog .ux-dialog-actions .ux-button:last-child');
  await s.waitFor('return !document.querySelector(".ux-dialog");');
}

// Pictures of the view as it stands, light then dark, in the language already shown.
export async function two_looks(s, name, language) {
  await close_toasts(s);
  for (const theme of ['light', 'dark']) {
    await set_theme(s, theme);
    await s.shot(`commercial-${name}-${language}-${theme}.png`);
  }
  await set_theme(s, 'light');
}

async function wait_status(s, id, status) {
  await s.waitFor(
    `const h = document.querySelector('.commercial-document-detail'); return !!h;`,
  );
  let last = null;
  const end = Date.now() + WAIT_MS;
  while (Date.now() < end) {
    last = await ok(s, 'documents.detail', { id });
    if (last.document.status === status) return last;
    await sleep(100);
  }
  assert.fail(`document ${id} stays ${last?.document?.status}, not ${status}`);
}

async function shown_money(s, css) {
  return bare(await s.text(css));
}

async function draft_quotation(s, language, seeded) {
  const L = LOOKS[language];
  const FORM = 'form.commercial-document-form';
  await open_page(s, 'quotations');
  await action(s, 'create');
  await s.waitForSelector(FORM);
  await s.waitForSelector(`#client_id option[value="${seeded.client}"]`);
  await s.waitForSelector(`#line-0-item option[value="${seeded.items[0]}"]`);
  await fill(s, '#client_id', seeded.client);

  // Two lines from the catalogue (VAT 20 %), one typed by hand at 10 %.
  await fill(s, '#line-0-item', seeded.items[0]);
  await fill(s, '#line-0-quantity', '3');
  await action(s, 'add-line');
  await s.waitForSelector('#line-1-item');
  await fill(s, '#line-1-item', seeded.items[1]);
  await fill(s, '#line-1-quantity', '2');
  await action(s, 'add-line');
  await s.waitForSelector('#line-2-description');
  await fill(s, '#line-2-description', L.service);
  await fill(s, '#line-2-quantity', '1,5');
  await fill(s, '#line-2-unit', 'h');
  await fill(s, '#line-2-price', '1200');
  await fill(s, '#line-2-tax', '10.00');
  assert.equal(await s.execute('return document.querySelector("#line-1-price").value;'), '289.90');

  // The live totals come back from the program: two VAT rows, the exact total.
  await s.waitFor(`return document.querySelectorAll('${FORM} > .commercial-totals .commercial-tax-groups tbody tr').length === 2;`);
  await s.waitFor(`return document.querySelectorAll('${FORM} .commercial-line-total').length === 3 && ![...document.querySelectorAll('${FORM} .commercial-line-total')].some((p) => p.textContent.endsWith('—'));`);
  const total = await shown_money(s, `${FORM} > .commercial-totals .commercial-total-row:last-child dd`);
  assert.equal(total, bare_money(EXPECTED.total));
  await s.execute('window.scrollTo(0, 0);');
  await two_looks(s, 'editor', language);
  await s.execute(`document.querySelector('${FORM} > .commercial-totals').scrollIntoView({ block: 'end' });`);
  await two_looks(s, 'editor-totals', language);

  await submit(s, FORM);
  await s.waitForSelector('.commercial-document-detail');
  const list = await ok(s, 'documents.list', { kind: 'quotation' });
  const quotation = list.find((r) => r.client_id === seeded.client);
  assert.ok(quotation, JSON.stringify(list));
  const detail = await ok(s, 'documents.detail', { id: quotation.id });
  assert.deepEqual(
    detail.lines.map((l) => [l.quantity_milli, l.price_cents, l.tax_bp]),
    [
      [3000, 45_50, 2000],
      [2000, 289_90, 2000],
      [1500, 1200_00, 1000],
    ],
  );
  assert.equal(detail.totals.total_cents, EXPECTED.total);
  assert.equal(detail.totals.tax_cents, EXPECTED.tax);
  return quotation.id;
}

async function quotation_to_invoice(s, language, quotation) {
  await action(s, 'send');
  await confirm(s);
  await s.waitForSelector('[data-action="accept"]');
  await wait_status(s, quotation, 'sent');
  await action(s, 'accept');
  await s.waitForSelector('[data-action="convert"]');
  await two_looks(s, 'quotation-detail', language);
  await action(s, 'convert');
  await confirm(s);
  // The invoice draft replaces the quotation on screen, under the invoices page.
  await s.waitForSelector('.commercial-document-detail [data-action="validate"]');
  assert.equal(await s.execute('return document.querySelector(".page-content")?.dataset.currentPage;'), 'invoices');
  const quotations = await ok(s, 'documents.list', { kind: 'quotation' });
  assert.equal(quotations.find((q) => q.id === quotation).display_status, 'converted');
  const invoices = await ok(s, 'invoices.index', { page: 1, page_size: 25, search: '', status: 'all', client_id: '', due_status: 'all', payment_status: 'all', category: 'all' });
  const draft = (invoices.rows ?? invoices).find((r) => r.status === 'draft' && r.total_cents === EXPECTED.total);
  assert.ok(draft, JSON.stringify(invoices));
  await action(s, 'validate');
  await confirm(s);
  const validated = await wait_status(s, draft.id, 'validated');
  assert.ok(validated.document.number, 'a validated invoice has its number');
  await s.waitFor(`return (document.querySelector('.commercial-detail-heading h2') || {}).textContent?.includes(${JSON.stringify(validated.document.number)});`);
  return { id: draft.id, number: validated.document.number, lines: validated.lines };
}

async function record_payment(s, amount, method, reference) {
  const FORM = 'form.commercial-payment-form';
  await action(s, 'record-payment');
  await s.waitForSelector(FORM);
  await s.waitForSelector(`${FORM} #method option[value="${method}"]`);
  await fill(s, `${FORM} #method`, method);
  await fill(s, `${FORM} #amount_cents`, amount);
  await fill(s, `${FORM} #reference`, reference);
  return FORM;
}

const PAYMENT_ROWS = '.commercial-document-detail .commercial-history tbody tr[data-id]';

async function payments_and_reversal(s, language, invoice) {
  const L = LOOKS[language];
  // The method list offers the active methods only, the transfer first, in the screen's language.
  const FORM = await record_payment(s, '1000', 'transfer', 'VIR-0001');
  const methods = await s.execute(`return [...document.querySelectorAll('${FORM} #method option')].map((o) => [o.value, o.textContent]);`);
  assert.deepEqual(methods[0], ['transfer', L.transfer]);
  assert.ok(!methods.some(([code]) => code === 'wallet'), JSON.stringify(methods));
  await s.waitFor(`return !!document.querySelector('${FORM} .commercial-balance-after dd') && /1.?839,56/.test(document.querySelector('${FORM} .commercial-balance-after dd').textContent);`);
  await two_looks(s, 'payment-form', language);
  await submit(s, FORM);
  await s.waitFor(`return document.querySelectorAll('${PAYMENT_ROWS}').length === 1;`);

  await record_payment(s, '500,00', 'cheque', 'CHQ-778');
  await submit(s, FORM);
  await s.waitFor(`return document.querySelectorAll('${PAYMENT_ROWS}').length === 2;`);

  // The cheque bounces: its payment is reversed with a reason and stays listed.
  const cheque = await s.execute(`return [...document.querySelectorAll('${PAYMENT_ROWS}')].find((r) => r.textContent.includes('CHQ-778')).dataset.id;`);
  await action(s, 'reverse-payment', `${PAYMENT_ROWS.replace('[data-id]', `[data-id="${cheque}"]`)}`);
  await s.waitForSelector('#reversal_reason');
  await fill(s, '#reversal_reason', L.reversal);
  await confirm(s);
  await s.waitFor(
    `const r = document.querySelector('.commercial-history tr[data-id="${cheque}"]'); return !!r && !r.querySelector('[data-action="reverse-payment"]') && r.textContent.includes(${JSON.stringify(L.reversal)});`,
  );
  const after = await ok(s, 'documents.detail', { id: invoice.id });
  assert.equal(after.financial.paid_cents, EXPECTED.paid);
  assert.equal(after.financial.balance_cents, EXPECTED.total - EXPECTED.paid);
  await s.waitFor(`return /1.?839,56/.test(document.querySelector('.commercial-money').textContent);`);
  await s.execute('document.querySelector(".commercial-money").scrollIntoView({ block: "center" });');
  await two_looks(s, 'money-panel', language);
  await s.execute('document.querySelector(".commercial-history").scrollIntoView({ block: "start" });');
  await two_looks(s, 'invoice-history', language);
}

async function partial_credit(s, language, invoice) {
  const L = LOOKS[language];
  const FORM = 'form.commercial-credit-form';
  const cartridge = invoice.lines.find((l) => l.price_cents === 289_90);
  await s.execute('window.scrollTo(0, 0);');
  await action(s, 'credit');
  await s.waitForSelector(`${FORM} #credit-${cartridge.id}`);
  await fill(s, `${FORM} #reason`, L.reason);
  await fill(s, `${FORM} #credit-${cartridge.id}`, '1');
  await s.waitFor(`const b = document.querySelector('${FORM} .ux-form-actions button[type="submit"]'); return !!b && !b.disabled;`);
  assert.equal(await shown_money(s, `${FORM} > .commercial-totals .commercial-total-row:last-child dd`), bare_money(EXPECTED.credit));
  await s.execute(`document.querySelector('${FORM} #credit-${cartridge.id}').scrollIntoView({ block: 'center' });`);
  await two_looks(s, 'credit-form', language);
  await submit(s, FORM);
  await s.waitForSelector('.commercial-document-detail [data-action="validate"]');
  // The saved credit note is shown under its own page, with no question about unsaved changes.
  assert.equal(await s.execute('return document.querySelector(".page-content")?.dataset.currentPage;'), 'credits');
  assert.equal(await s.execute('return !!document.querySelector(".ux-dialog");'), false);
  await action(s, 'validate');
  await confirm(s);
  await s.waitFor('return !document.querySelector(".commercial-document-detail [data-action=\\"validate\\"]") && !!document.querySelector(".commercial-document-detail .commercial-locked");');
  await two_looks(s, 'credit-detail', language);
  const after = await ok(s, 'documents.detail', { id: invoice.id });
  assert.equal(after.financial.credited_cents, EXPECTED.credit);
  assert.equal(after.financial.balance_cents, EXPECTED.balance);
}

async function quotation_lists(s, language, invoice) {
  // The converted invoice is shown under the invoices page: "Retour" leads to the invoice list.
  await action(s, 'back');
  await s.waitForSelector(`.commercial-invoice-index tr[data-id="${invoice.id}"]`);
  await two_looks(s, 'invoice-list', language);

  await open_page(s, 'quotations');
  await s.waitForSelector('.commercial-document-list tbody tr[data-id]');
  await two_looks(s, 'quotation-list', language);
}

async function money_lists(s, language, invoice) {
  const L = LOOKS[language];
  await open_page(s, 'credits');
  await s.waitForSelector('.commercial-document-list tbody tr[data-id]');
  // The credit note names its invoice by number.
  await s.waitFor(`return document.querySelector('.commercial-document-list tbody tr[data-id]').textContent.includes(${JSON.stringify(invoice.number)});`);
  await two_looks(s, 'credit-list', language);

  // Payments: both, the reversed one marked with its reason.
  await open_page(s, 'payments');
  await s.waitFor('return document.querySelectorAll(".commercial-payments tbody tr[data-id]").length === 2;');
  const texts = await s.execute('return [...document.querySelectorAll(".commercial-payments tbody tr[data-id]")].map((r) => r.textContent);');
  assert.ok(texts.some((t) => t.includes('CHQ-778') && t.includes(L.reversal)), JSON.stringify(texts));
  assert.ok(texts.some((t) => t.includes('VIR-0001') && t.includes(L.transfer)), JSON.stringify(texts));
  await two_looks(s, 'payments', language);

  // Receivables: the invoice with what is left to pay.
  await open_page(s, 'receivables');
  await s.waitForSelector(`.commercial-invoice-index tr[data-id="${invoice.id}"]`);
  const row = await s.text(`.commercial-invoice-index tr[data-id="${invoice.id}"]`);
  assert.ok(row.includes(invoice.number), row);
  assert.ok(bare(row).includes(bare_money(EXPECTED.balance)), row);
  assert.ok(row.includes(L.client.name), row);
  await two_looks(s, 'receivables', language);
}

// Today in the shop's zone, as the screens date a new document.
function today() {
  return new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Casablanca' }).format(new Date());
}

// The same quotation as on the screens, taken to a validated invoice through the operations.
async function invoice_through_operations(s, language, seeded) {
  const L = LOOKS[language];
  const item = (i, quantity) => ({
    item_id: seeded.items[i],
    description: L.items[i].name,
    quantity_milli: quantity,
    unit: 'u',
    price_cents: L.items[i].price_cents,
    discount_bp: 0,
    tax_bp: 2000,
  });
  const lines = [item(0, 3000), item(1, 2000), { item_id: null, description: L.service, quantity_milli: 1500, unit: 'h', price_cents: 1200_00, discount_bp: 0, tax_bp: 1000 }];
  const quotation = (await ok(s, 'documents.save', { kind: 'quotation', client_id: seeded.client, date: today(), due_date: null, notes: '', conditions: '', lines })).document.id;
  await ok(s, 'quotations.transition', { id: quotation, status: 'sent' });
  await ok(s, 'quotations.transition', { id: quotation, status: 'accepted' });
  const id = (await ok(s, 'quotations.convert', { id: quotation })).document.id;
  const validated = await ok(s, 'invoices.validate', { id });
  assert.equal(validated.totals.total_cents, EXPECTED.total);
  return { id, number: validated.document.number, lines: validated.lines };
}

async function with_commercial_program(language, name, body) {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    try {
      await set_language(s, language);
      const seeded = await seed(s, language);
      await body(s, seeded);
    } catch (failure) {
      // The screen as it stood when the step failed, to read with the error.
      await s.shot(`commercial-${name}-failure-${language}.png`).catch(() => {});
      throw failure;
    }
  });
}

// Quotation drafted on the screen, sent, accepted, converted; the invoice validated.
export function quotation_cycle(language) {
  return with_commercial_program(language, 'quotation', async (s, seeded) => {
    const quotation = await draft_quotation(s, language, seeded);
    const invoice = await quotation_to_invoice(s, language, quotation);
    await s.execute('window.scrollTo(0, 0);');
    await two_looks(s, 'invoice-detail', language);
    await quotation_lists(s, language, invoice);
  });
}

// On a validated invoice: two payments, one reversed, one line credited in part, the lists and
// the receivables.
export function money_cycle(language) {
  return with_commercial_program(language, 'money', async (s, seeded) => {
    const invoice = await invoice_through_operations(s, language, seeded);
    await open_page(s, 'invoices');
    await action(s, 'open', `.commercial-invoice-index tr[data-id="${invoice.id}"]`);
    await s.waitFor(`return (document.querySelector('.commercial-detail-heading h2') || {}).textContent?.includes(${JSON.stringify(invoice.number)});`);
    await payments_and_reversal(s, language, invoice);
    await partial_credit(s, language, invoice);
    await money_lists(s, language, invoice);
  });
}
