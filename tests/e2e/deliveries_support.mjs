// What the delivery-note end-to-end tests share: in the real program, from a confirmed order
// (seeded through the page's own call path), part of it is delivered in a draft made in the editor
// and confirmed (the BL number shows); the note is saved as a PDF file through its output panel; a
// second draft asking more than remains is refused with the over-delivery message; a second note
// is confirmed and then reversed; the rest of the order is closed and the progress panel says so,
// on the note and on the order's own detail with its notes. Pictures of the list, the editor, the
// detail and the progress panels.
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
  run_operation,
  set_language,
  sleep,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

const LOOKS = {
  fr: {
    client: { code: 'LIV-FR', type: 'company', name: 'Atlas Équipements SARL', city: 'Casablanca', country: 'Maroc' },
    item: { reference: 'TUBE-FR', type: 'product', name: 'Tube acier 40 mm', unit: 'm', price_cents: 12500, tax_bp: 2000, discount_bp: 0 },
    extra: 'Pose sur chantier',
    recipient: 'Karim Alaoui',
    pdf_saved: 'PDF enregistré.',
    overdelivery: 'Quantité restante insuffisante. Actualisez les quantités du BC.',
    reason: 'Livraison saisie en double',
    close: 'Le client renonce au reste',
    closed: 'Reliquat clôturé — distinct des quantités livrées',
    reversed: 'Contrepassé',
  },
  ar: {
    client: { code: 'LIV-AR', type: 'company', name: 'شركة الأطلس للتجهيز', city: 'فاس', country: 'Maroc' },
    item: { reference: 'TUBE-AR', type: 'product', name: 'أنبوب فولاذي', unit: 'م', price_cents: 9900, tax_bp: 2000, discount_bp: 0 },
    extra: 'تركيب في الموقع',
    recipient: 'كريم العلوي',
    pdf_saved: 'تم حفظ PDF.',
    overdelivery: 'الكمية المتبقية غير كافية. حدّث كميات الطلب.',
    reason: 'تسليم مسجل مرتين',
    close: 'تنازل العميل عن الباقي',
    closed: 'باقٍ مغلق — منفصل عن الكميات المسلَّمة',
    reversed: 'معكوس',
  },
};

// Today where the business is: the order and its notes carry this date.
export function today_casablanca() {
  const parts = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Casablanca', year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(new Date());
  const part = (type) => parts.find((p) => p.type === type).value;
  return `${part('year')}-${part('month')}-${part('day')}`;
}

export async function call(s, operation, args) {
  const r = await run_operation(s, operation, args);
  assert.ok(!r.error, `${operation}: ${r.error}`);
  return r.value;
}

// A confirmed order with ten metres of the catalogue item and four units of a described line.
async function seed_order(s, L) {
  const client = await call(s, 'records.save', { entity: 'clients', record: L.client });
  const item = await call(s, 'records.save', { entity: 'catalog_items', record: L.item });
  const line = (fields) => ({ discount_bp: 0, tax_bp: 2000, ...fields });
  const drafted = await call(s, 'orders.create', {
    request_id: crypto.randomUUID(),
    client_id: client.id,
    date: today_casablanca(),
    lines: [
      line({ item_type: 'product', item_id: item.id, description: L.item.name, unit: L.item.unit, quantity_milli: 10000, price_cents: L.item.price_cents }),
      line({ item_type: 'descriptive', description: L.extra, unit: 'u', quantity_milli: 4000, price_cents: 50000 }),
    ],
  });
  const confirmed = await call(s, 'orders.confirm', { id: drafted.order.id, expected_revision: drafted.order.revision, request_id: crypto.randomUUID() });
  const sources = await call(s, 'deliveries.sources', { order_id: confirmed.order.id });
  return { id: confirmed.order.id, number: confirmed.order.number, lines: sources.lines.map((l) => l.order_line_id) };
}

async function wait_view(s, view) {
  await s.waitForSelector(`.deliveries-workspace[data-view="${view}"]`);
}

// A note's detail is settled when the note is read, its progress panel has the answer of its
// current load (the panel grows when it comes, moving the action buttons below it) and the heading
// has taken the focus (which scrolls the page to it): only then do the buttons stay where they are.
async function wait_detail(s) {
  await s.waitFor(`const d = document.querySelector('.delivery-detail');
    return !!d && !d.hasAttribute('data-loading') && !d.querySelector('[aria-busy="true"]')
      && document.activeElement === d.querySelector('.delivery-title');`);
}

// Opens the editor from the list, chooses the order and asks `quantity` of its first line.
async function draft_in_editor(s, order, quantity, picture) {
  await close_toasts(s);
  await s.click('[data-action="new-delivery"]');
  await wait_view(s, 'editor');
  await s.waitFor(`return [...document.querySelectorAll('select[name="order_id"] option')].some((o) => o.value === ${JSON.stringify(order.id)});`);
  await fill(s, 'select[name="order_id"]', order.id);
  await s.waitForSelector(`input[name="select-${order.lines[0]}"]`);
  await s.click(`input[name="select-${order.lines[0]}"]`);
  await s.waitForSelector(`input[name="quantity-${order.lines[0]}"]`);
  assert.equal(await s.execute(`return document.querySelector('input[name="quantity-${order.lines[0]}"]').value;`), '1');
  await fill(s, `input[name="quantity-${order.lines[0]}"]`, quantity);
  if (picture) await s.shot(picture);
  await s.click('form[data-form="delivery"] button[type="submit"]');
}

async function run_action(s, action, fields) {
  await s.click(`.delivery-detail [data-action="${action}"]`);
  await s.waitForSelector('.ux-dialog [data-action-form]');
  for (const [name, value] of Object.entries(fields)) await fill(s, `.ux-dialog [name="${name}"]`, value);
  await s.waitFor('const b = document.querySelectorAll(".ux-dialog .ux-dialog-actions button")[1]; return !!b && !b.disabled;');
  await s.execute('document.querySelectorAll(".ux-dialog .ux-dialog-actions button")[1].click();');
  await s.waitFor('return !document.querySelector(".ux-dialog");');
  await wait_detail(s);
}

async function back_to_list(s) {
  await s.execute('document.querySelector(".delivery-detail [data-action=back]").scrollIntoView({ block: "center" });');
  await s.click('.delivery-detail [data-action="back"]');
  await wait_view(s, 'list');
  await s.waitFor('return !!document.querySelector(".deliveries-workspace tbody tr") || !!document.querySelector(".delivery-empty");');
}

async function scroll_to(s, css) {
  await s.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "start" });', [css]);
}

// The confirmed note saved as a PDF file through the note's output panel; the file holds its number.
async function save_pdf(s, folder, number, L) {
  await close_toasts(s);
  const path = join(folder, `${number}.pdf`);
  await preset_dialog(s, 'save', path);
  await s.click('.delivery-detail [data-output="pdf"]');
  await s.waitFor(`const e = document.querySelector('.delivery-detail .document-output-status'); return !!e && e.textContent === ${JSON.stringify(L.pdf_saved)};`);
  assert.ok(existsSync(path), `no file at ${path}`);
  const text = execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' }).replace(/[\u2066-\u2069]/g, '');
  assert.ok(text.includes(number), `the PDF names ${number}`);
}

export async function cycle(s, language, folder) {
  const L = LOOKS[language];
  await set_language(s, language);
  const order = await seed_order(s, L);
  await open_page(s, 'deliveries');
  await wait_view(s, 'list');
  await s.waitFor('return !document.querySelector(".deliveries-workspace [role=status]");');

  // Deliver four of the ten metres, then confirm: the note gets its BL number.
  await draft_in_editor(s, order, '4', `deliveries-editor-${language}.png`);
  await wait_view(s, 'detail');
  await wait_detail(s);
  assert.equal(await s.execute('return document.querySelector(".delivery-detail").dataset.status;'), 'draft');
  await run_action(s, 'confirm', { recipient_name: L.recipient });
  await s.waitFor('return document.querySelector(".delivery-detail").dataset.status === "confirmed";');
  const first_number = await s.text('.delivery-title-number');
  assert.match(first_number, /^BL-\d{4}-\d+$/, `BL number shown: ${first_number}`);
  await s.shot(`deliveries-detail-${language}.png`);
  const first_id = await s.execute('return document.querySelector(".delivery-detail").dataset.deliveryId;');
  await save_pdf(s, folder, first_number, L);

  // Seven metres when six remain: the editor keeps the input and says why.
  await back_to_list(s);
  await draft_in_editor(s, order, '7');
  await s.waitFor(`return [...document.querySelectorAll('.delivery-editor [role=alert]')].some((e) => e.textContent.includes(${JSON.stringify(L.overdelivery)}));`);
  assert.equal(await s.execute(`return document.querySelector('input[name="quantity-${order.lines[0]}"]').value;`), '7');

  // Two metres instead, confirmed, then reversed with a reason.
  await fill(s, `input[name="quantity-${order.lines[0]}"]`, '2');
  await s.click('form[data-form="delivery"] button[type="submit"]');
  await wait_view(s, 'detail');
  await wait_detail(s);
  await run_action(s, 'confirm', { recipient_name: L.recipient });
  await s.waitFor('return document.querySelector(".delivery-detail").dataset.status === "confirmed";');
  await run_action(s, 'reverse', { reason: L.reason });
  await s.waitFor('return document.querySelector(".delivery-detail").dataset.status === "reversed";');
  assert.ok((await s.text('.delivery-header-card .ux-badge')).includes(L.reversed));
  assert.ok((await s.text('.delivery-reversals')).includes(L.reason));

  // Back on the first note: the rest of the order is closed and the progress panel says so.
  await back_to_list(s);
  await s.click(`#delivery-${first_id}`);
  await wait_view(s, 'detail');
  await wait_detail(s);
  await run_action(s, 'close_remaining', { reason: L.close });
  await s.waitFor(`const b = document.querySelector('[data-progress-badge]'); return !!b && b.dataset.progressBadge === 'cxClosed';`);
  assert.equal(await s.text('[data-progress-badge]'), L.closed);
  const remaining = await call(s, 'deliveries.sources', { order_id: order.id });
  assert.deepEqual(remaining.lines.map((l) => [l.delivered_milli, l.closed_milli, l.remaining_milli]), [[4000, 6000, 0], [0, 4000, 0]]);
  assert.equal(remaining.order.status, 'closed');
  await scroll_to(s, '.delivery-progress');
  await s.shot(`deliveries-progress-${language}.png`);

  // The order's own detail shows the same progress with the two notes drawn on it.
  await s.execute('document.querySelector(".delivery-detail [data-action=open-order]").scrollIntoView({ block: "center" });');
  await s.click('.delivery-detail [data-action="open-order"]');
  await s.waitForSelector('.page-content[data-current-page="orders"] [data-delivery-history] .delivery-history-list');
  await s.waitFor(`const b = document.querySelector('.page-content[data-current-page="orders"] [data-progress-badge]'); return !!b && b.dataset.progressBadge === 'cxClosed';`);
  const listed = await s.execute('return [...document.querySelectorAll("[data-delivery-history] li")].map((e) => e.dataset.deliveryId);');
  assert.equal(listed.length, 2);
  assert.ok(listed.includes(first_id));
  assert.equal(await s.execute('return !!document.querySelector("[data-delivery-progress] [data-action=create-delivery]");'), false);
  await scroll_to(s, '[data-delivery-progress]');
  await s.shot(`deliveries-order-progress-${language}.png`);

  await open_page(s, 'deliveries');
  await wait_view(s, 'list');
  await s.waitFor('return !!document.querySelector(".deliveries-workspace tbody tr");');
  const rows = await s.execute('return document.querySelectorAll(".deliveries-workspace tbody tr").length;');
  assert.ok(rows >= 2, `list rows: ${rows}`);
  await s.shot(`deliveries-list-${language}.png`);
  return { order, first_id, first_number };
}

// One program on a fresh data folder, the administrator signed in, one cycle in `language`.
export async function run_cycle(language) {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    await withFiles((folder) => cycle(s, language, folder));
    await sleep(100);
  });
}
