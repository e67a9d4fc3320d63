// What the delivery-invoice end-to-end tests share: in the real program, an order with three
// confirmed delivery notes (seeded through the page's own call path); from the launcher over the
// delivery list two of them are ticked, previewed and made into a draft invoice, which is released
// with a reason, reserved again and validated; the invoice's own page shows the panel with its
// notes, and the invoice saved as PDF names both notes and not the third. The third note's own
// detail offers the panel with that note ticked. Pictures of each state, light and dark.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  admin_signed_in,
  close_toasts,
  fill,
  open_page,
  preset_dialog,
  set_language,
  set_theme,
  sleep,
  toast,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';
import { call, today_casablanca } from './deliveries_support.mjs';

const LOOKS = {
  fr: {
    client: { code: 'DI-FR', type: 'company', name: 'Sebou Matériaux SARL', city: 'Kénitra', country: 'Maroc' },
    item: { reference: 'SAC-FR', type: 'product', name: 'Ciment 35 kg', unit: 'sac', price_cents: 8450, tax_bp: 2000, discount_bp: 0 },
    recipient: 'Youssef Tazi',
    reason: 'Prix du ciment à corriger',
    state: { reserved: 'Brouillon — BL réservés', released: 'Brouillon — réservations libérées', validated: 'Facture validée — propriété définitive' },
    pdf_saved: 'PDF enregistré',
  },
  ar: {
    client: { code: 'DI-AR', type: 'company', name: 'شركة سبو للمواد', city: 'القنيطرة', country: 'Maroc' },
    item: { reference: 'SAC-AR', type: 'product', name: 'إسمنت 35 كغ', unit: 'كيس', price_cents: 8450, tax_bp: 2000, discount_bp: 0 },
    recipient: 'يوسف التازي',
    reason: 'تصحيح سعر الإسمنت',
    state: { reserved: 'مسودة — السندات محجوزة', released: 'مسودة — الحجوزات محررة', validated: 'فاتورة معتمدة — ملكية نهائية' },
    pdf_saved: 'تم حفظ PDF',
  },
};

const PANEL = '.delivery-invoice-workflow';

// A confirmed order for twelve bags, and three confirmed notes of two, three and four bags.
async function seed(s, L) {
  const client = await call(s, 'records.save', { entity: 'clients', record: L.client });
  const item = await call(s, 'records.save', { entity: 'catalog_items', record: L.item });
  return seed_order(s, L, client, item, 12000, L.item.price_cents, [2, 3, 4]);
}

async function seed_order(s, L, client, item, quantity_milli, price_cents, deliveries) {
  const drafted = await call(s, 'orders.create', {
    request_id: crypto.randomUUID(),
    client_id: client.id,
    date: today_casablanca(),
    lines: [
      {
        item_type: 'product',
        item_id: item.id,
        description: L.item.name,
        unit: L.item.unit,
        quantity_milli,
        price_cents,
        discount_bp: 0,
        tax_bp: 2000,
      },
    ],
  });
  const order = await call(s, 'orders.confirm', { id: drafted.order.id, expected_revision: drafted.order.revision, request_id: crypto.randomUUID() });
  const sources = await call(s, 'deliveries.sources', { order_id: order.order.id });
  const line = sources.lines[0].order_line_id;
  const notes = [];
  for (const bags of deliveries) {
    const draft = await call(s, 'deliveries.create', {
      request_id: crypto.randomUUID(),
      order_id: order.order.id,
      date: today_casablanca(),
      notes: '',
      lines: [{ order_line_id: line, quantity_milli: bags * 1000 }],
    });
    await call(s, 'deliveries.confirm', {
      request_id: crypto.randomUUID(),
      id: draft.delivery.id,
      expected_revision: draft.delivery.revision,
      recipient_name: L.recipient,
      received_date: today_casablanca(),
      recipient_capacity: '',
      recipient_reference: '',
      notes: '',
    });
    const detail = await call(s, 'deliveries.detail', { id: draft.delivery.id });
    assert.match(detail.delivery.number, /^BL-\d{4}-\d+$/);
    notes.push({ id: draft.delivery.id, number: detail.delivery.number });
  }
  return { id: order.order.id, number: order.order.number, client, item, notes };
}

// Two invoices of one order line at two cents a unit and 20 % tax: the first unit's tax rounds to
// nothing, the second one's cumulative tax to one cent, which the later invoice carries. Giving the
// earlier invoice back first would leave the later one above what its unit is worth, so the release
// is refused and the panel names the later invoice.
async function release_held_back(s, language, order) {
  const L = LOOKS[language];
  const small = await seed_order(s, L, order.client, order.item, 2000, 2, [1, 1]);
  const invoice = async (note) =>
    call(s, 'delivery_invoices.create', { request_id: crypto.randomUUID(), delivery_ids: [note.id], date: today_casablanca(), notes: '', conditions: '' });
  const earlier = await invoice(small.notes[0]);
  const later = await invoice(small.notes[1]);
  assert.deepEqual(
    [earlier.lines[0].tax_cents, later.lines[0].tax_cents],
    [0, 1],
    'the cumulative tax of the second unit lands on the later invoice',
  );

  // The earlier invoice is reached the way a user does: from its note's invoicing card.
  await open_page(s, 'deliveries');
  await s.waitForSelector(`#delivery-${small.notes[0].id}`);
  await s.click(`#delivery-${small.notes[0].id}`);
  await s.waitForSelector('.delivery-detail [data-card="invoicing"] [data-action="open-invoice"]');
  await s.execute('document.querySelector("[data-card=invoicing]").scrollIntoView({ block: "center" });');
  await s.click('.delivery-detail [data-card="invoicing"] [data-action="open-invoice"]');
  await s.waitForSelector(`.page-content[data-current-page="invoices"] .commercial-document-detail ${PANEL}`);
  await settled(s, 'detail');
  assert.equal((await s.text(`${PANEL} .delivery-invoicing-number`)).trim(), earlier.document.number);
  await fill(s, `${PANEL} textarea[name="delivery-invoicing-reason"]`, L.reason);
  await s.click(`${PANEL} [data-action="delivery-invoice-release"]`);
  await s.waitForSelector('.ux-dialog');
  await s.click('.ux-dialog .ux-button-danger');
  await s.waitFor(`const e = document.querySelector('.ux-dialog [role=alert]');
    return !!e && e.textContent.includes(${JSON.stringify(later.document.number)});`);
  await settled(s, 'detail');
  await s.shot(`delivery-invoices-release-held-back-dialog-${language}-light.png`);
  await s.click('.ux-dialog .ux-dialog-actions .ux-button-secondary');
  await s.waitFor('return !document.querySelector(".ux-dialog");');
  const alert = await s.text(`${PANEL} .delivery-invoicing-alert p`);
  assert.ok(alert.includes(later.document.number), alert);
  await batch_state(s, 'reserved');
  await scroll_to(s, PANEL);
  await both_themes(s, 'release-held-back', language);
}

// The panel is settled when no request runs and its data is drawn.
async function settled(s, view) {
  await s.waitFor(`const p = document.querySelector(${JSON.stringify(PANEL)});
    return !!p && p.getAttribute('aria-busy') === 'false' && p.dataset.view === ${JSON.stringify(view)};`);
}

async function batch_state(s, state) {
  await s.waitFor(`const d = document.querySelector('${PANEL} .delivery-invoicing-detail');
    const p = document.querySelector(${JSON.stringify(PANEL)});
    return !!d && d.dataset.batchState === ${JSON.stringify(state)} && p.getAttribute('aria-busy') === 'false';`);
}

// The same screen state, light then dark.
async function both_themes(s, name, language) {
  for (const theme of ['light', 'dark']) {
    await set_theme(s, theme);
    await s.shot(`delivery-invoices-${name}-${language}-${theme}.png`);
  }
  await set_theme(s, 'light');
}

async function scroll_to(s, css) {
  await s.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "start" });', [css]);
}

// Nothing of the panel may be wider than the panel itself (a clipped table or button).
async function nothing_clipped(s) {
  const wide = await s.execute(`const p = document.querySelector(${JSON.stringify(PANEL)});
    const box = p.getBoundingClientRect();
    return [...p.querySelectorAll('button, input, textarea, h2, p, li')].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1);
    }).map((e) => e.outerHTML.slice(0, 80));`);
  assert.deepEqual(wide, [], 'elements stand outside the panel');
}

async function confirm_dialog(s, button_class) {
  await s.waitForSelector('.ux-dialog');
  await s.click(`.ux-dialog ${button_class}`);
  await s.waitFor('return !document.querySelector(".ux-dialog");');
}

async function flow(s, language, folder) {
  const L = LOOKS[language];
  await set_language(s, language);
  const order = await seed(s, L);
  const [first, second, third] = order.notes;

  // The launcher over the delivery list.
  await open_page(s, 'deliveries');
  await s.waitFor('return !!document.querySelector(".deliveries-workspace tbody tr");');
  await s.click('.doc-list-business-action [data-action="delivery-invoice-open"]');
  await settled(s, 'selection');
  await s.waitForSelector(`input[name="delivery-invoicing-select-${third.id}"]`);
  const listed = await s.execute(`return [...document.querySelectorAll('${PANEL} tbody tr')].map((r) => r.dataset.deliveryId);`);
  for (const note of order.notes) assert.ok(listed.includes(note.id), `${note.number} offered`);
  await scroll_to(s, PANEL);
  await both_themes(s, 'selection', language);

  // Two notes ticked and previewed: 5 bags at 84.50 plus 20 % tax.
  await s.click(`input[name="delivery-invoicing-select-${first.id}"]`);
  await s.click(`input[name="delivery-invoicing-select-${second.id}"]`);
  await s.click(`${PANEL} [data-action="delivery-invoice-preview"]`);
  await s.waitForSelector(`${PANEL} .delivery-invoicing-preview`);
  await settled(s, 'selection');
  assert.equal(await s.execute(`return Number(document.querySelector('${PANEL} .delivery-invoicing-preview').dataset.previewTotal);`), 50700);
  await nothing_clipped(s);
  await scroll_to(s, `${PANEL} .delivery-invoicing-invoice-data`);
  await both_themes(s, 'preview', language);

  // Created: a draft invoice holding both notes.
  await s.click(`${PANEL} [data-action="delivery-invoice-create"]`);
  await batch_state(s, 'reserved');
  assert.equal(await s.text(`${PANEL} .delivery-invoicing-detail .ux-badge`), L.state.reserved);
  const shown = await s.execute(`return [...document.querySelectorAll('${PANEL} .delivery-invoicing-deliveries li')].map((e) => e.dataset.deliveryId);`);
  assert.deepEqual(shown.sort(), [first.id, second.id].sort());
  const invoice_number = (await s.text(`${PANEL} .delivery-invoicing-number`)).trim();
  assert.match(invoice_number, /^FAC-\d{4}-\d+$/);
  await nothing_clipped(s);
  await scroll_to(s, PANEL);
  await both_themes(s, 'reserved', language);

  // Released with a reason, after the confirmation.
  await fill(s, `${PANEL} textarea[name="delivery-invoicing-reason"]`, L.reason);
  // The dialog covers the theme switch: it is opened once in each theme.
  for (const theme of ['light', 'dark']) {
    await set_theme(s, theme);
    await s.click(`${PANEL} [data-action="delivery-invoice-release"]`);
    await s.waitForSelector('.ux-dialog');
    await s.shot(`delivery-invoices-confirm-release-${language}-${theme}.png`);
    if (theme === 'light') {
      await s.click('.ux-dialog .ux-dialog-actions .ux-button-secondary');
      await s.waitFor('return !document.querySelector(".ux-dialog");');
    }
  }
  await confirm_dialog(s, '.ux-button-danger');
  await set_theme(s, 'light');
  await batch_state(s, 'released');
  assert.equal(await s.text(`${PANEL} .delivery-invoicing-detail .ux-badge`), L.state.released);
  await both_themes(s, 'released', language);

  // Reserved again, without a question, then validated after one.
  await s.click(`${PANEL} [data-action="delivery-invoice-reacquire"]`);
  await batch_state(s, 'reserved');
  await s.click(`${PANEL} [data-action="delivery-invoice-validate"]`);
  await confirm_dialog(s, '.ux-button-primary');
  await batch_state(s, 'validated');
  assert.equal(await s.text(`${PANEL} .delivery-invoicing-detail .ux-badge`), L.state.validated);
  assert.equal(await s.execute(`return document.querySelectorAll('${PANEL} .delivery-invoicing-detail-actions button').length;`), 1);
  await both_themes(s, 'validated', language);

  // The invoice's own page carries the panel with its notes, without a close button.
  await s.click(`${PANEL} [data-action="delivery-invoice-open-invoice"]`);
  await s.waitForSelector(`.page-content[data-current-page="invoices"] .commercial-document-detail ${PANEL}`);
  await settled(s, 'detail');
  await s.waitFor(`return document.querySelector('.commercial-document-detail h2').textContent.includes(${JSON.stringify(invoice_number)});`);
  const on_invoice = await s.text(`.commercial-document-detail ${PANEL} .delivery-invoicing-deliveries`);
  assert.ok(on_invoice.includes(first.number) && on_invoice.includes(second.number) && !on_invoice.includes(third.number), on_invoice);
  assert.equal(await s.execute(`return !!document.querySelector('${PANEL} [data-action="delivery-invoice-close"]');`), false);
  await nothing_clipped(s);
  await scroll_to(s, `.commercial-document-detail ${PANEL}`);
  await both_themes(s, 'invoice-page', language);

  // Saved as PDF: the printed invoice names both notes and not the third.
  const path = join(folder, `${invoice_number}-${language}.pdf`);
  await preset_dialog(s, 'save', path);
  await close_toasts(s);
  await s.execute('window.scrollTo(0, 0);');
  await s.click('.commercial-document-detail button[aria-haspopup="menu"]');
  await s.waitForSelector('.ux-menu [data-item="pdf"]');
  await s.click('.ux-menu [data-item="pdf"]');
  await toast(s, L.pdf_saved);
  assert.ok(existsSync(path), `no file at ${path}`);
  const text = execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' }).replace(/[\u2066-\u2069\u200e\u200f]/g, '');
  assert.ok(text.includes(first.number) && text.includes(second.number), `the PDF names ${first.number} and ${second.number}`);
  assert.ok(!text.includes(third.number), `the PDF does not name ${third.number}`);

  // The third note's detail offers the panel with that note ticked; closing asks first.
  await open_page(s, 'deliveries');
  await s.waitForSelector(`#delivery-${third.id}`);
  await s.click(`#delivery-${third.id}`);
  await s.waitForSelector('.delivery-detail[data-status="confirmed"] [data-card="invoicing"] [data-action="delivery-invoice-open"]');
  await s.execute('document.querySelector("[data-card=invoicing]").scrollIntoView({ block: "start" });');
  await s.click('[data-card="invoicing"] [data-action="delivery-invoice-open"]');
  await settled(s, 'selection');
  await s.waitFor(`const b = document.querySelector('input[name="delivery-invoicing-select-${third.id}"]'); return !!b && b.checked;`);
  const offered = await s.execute(`return document.querySelectorAll('${PANEL} tbody tr').length;`);
  assert.equal(offered, 1, 'only the free note of this order is offered');
  await nothing_clipped(s);
  await scroll_to(s, PANEL);
  await both_themes(s, 'note-card', language);
  await s.click(`${PANEL} [data-action="delivery-invoice-close"]`);
  await confirm_dialog(s, '.ux-button-primary');
  await s.waitFor(`return !document.querySelector(${JSON.stringify(PANEL)});`);

  await release_held_back(s, language, order);
}

export async function run_invoicing(language) {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    await withFiles((folder) => flow(s, language, folder));
    await sleep(100);
  });
}
