// Clients and catalogue items in the real program, in French and in Arabic: a client is created,
// edited, found by the search, archived after the warning question and deleted; a catalogue item
// is created with a decimal price; the clients are exported to a file chosen in the save dialog
// and the rows are found in it. Pictures of the client list and form in both languages and themes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  admin_signed_in,
  close_toasts,
  fill,
  four_looks,
  list_texts,
  open_page,
  preset_dialog,
  row_css,
  row_id_with,
  row_menu,
  run_operation,
  set_language,
  submit,
  toast,
  wait_list,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

const FORM = 'form[data-form="clients"]';

const LOOKS = {
  fr: {
    saved: 'Client enregistré',
    inactive: 'Inactif',
    first: { code: 'CLI-001', name: 'Atlas Équipements SARL', ice: '001525874000092', city: 'Casablanca', email: 'contact@atlas.ma', phone: '+212522000111' },
    second: { code: 'CLI-002', name: 'Boulangerie du Port', city: 'Agadir' },
    moved: 'Rabat',
    search: 'atlas',
  },
  ar: {
    saved: 'تم حفظ العميل',
    inactive: 'غير نشط',
    first: { code: 'AR-001', name: 'شركة الأطلس للتجهيز', ice: '002233445000011', city: 'فاس', email: 'info@atlas-fes.ma', phone: '0535001122' },
    second: { code: 'AR-002', name: 'مخبزة الميناء', city: 'طنجة' },
    moved: 'مكناس',
    search: 'الأطلس',
  },
};

async function create_client(s, client, saved) {
  await s.click('.records-workspace [data-action="create"]');
  await s.waitForSelector(FORM);
  for (const [name, value] of Object.entries(client)) await fill(s, `${FORM} [name="${name}"]`, value);
  await submit(s, FORM);
  await toast(s, saved);
  await wait_list(s, 'clients');
  return row_id_with(s, client.name);
}

async function client_cycle(s, language, pictures) {
  const L = LOOKS[language];
  await set_language(s, language);
  await open_page(s, 'clients');
  await wait_list(s, 'clients');

  // Create: the creation form starts as an active company in Morocco.
  await s.click('.records-workspace [data-action="create"]');
  await s.waitForSelector(FORM);
  assert.equal(await s.execute(`return document.querySelector('${FORM} [name="country"]').value;`), 'Maroc');
  assert.equal(await s.execute(`return document.querySelector('${FORM} [name="type"]').value;`), 'company');
  for (const [name, value] of Object.entries(L.first)) await fill(s, `${FORM} [name="${name}"]`, value);
  if (pictures) await four_looks(s, 'client-form');
  await submit(s, FORM);
  await toast(s, L.saved);
  await wait_list(s, 'clients');
  const first = await row_id_with(s, L.first.name);
  const second = await create_client(s, L.second, L.saved);
  await close_toasts(s);

  // Edit: the form holds the stored values; the change shows in the list.
  await row_menu(s, first, 'edit');
  await s.waitForSelector(FORM);
  assert.equal(await s.execute(`return document.querySelector('${FORM} [name="ice"]').value;`), L.first.ice);
  await fill(s, `${FORM} [name="city"]`, L.moved);
  await submit(s, FORM);
  await toast(s, L.saved);
  await wait_list(s, 'clients');
  await s.waitFor(`return (document.querySelector('${row_css(first)}') || {}).textContent?.includes(${JSON.stringify(L.moved)});`);
  if (pictures) await four_looks(s, 'client-list');

  // Search: only the matching client stays.
  await fill(s, '.records-workspace input[type="search"]', L.search);
  await s.waitFor(
    `const rows = document.querySelectorAll('.records-workspace tbody tr'); return rows.length === 1 && rows[0].dataset.id === ${JSON.stringify(first)};`,
  );
  await fill(s, '.records-workspace input[type="search"]', '');
  await s.waitForSelector(row_css(second));

  // Archive after the warning question; a declined question changes nothing.
  await preset_dialog(s, 'message', false);
  await row_menu(s, first, 'archive');
  await s.waitFor('return !document.querySelector(".ux-menu");');
  const unchanged = await run_operation(s, 'records.list', { entity: 'clients' });
  assert.equal(unchanged.value.find((c) => c.id === first).active, 1);
  await preset_dialog(s, 'message', true);
  await row_menu(s, first, 'archive');
  await s.waitFor(`const b = document.querySelector('${row_css(first)} .ux-badge'); return !!b && b.textContent === ${JSON.stringify(L.inactive)};`);

  // Delete: the client is gone from the list and from the database; the other one stays.
  await preset_dialog(s, 'message', true);
  await row_menu(s, first, 'delete');
  await s.waitFor(`return !document.querySelector('${row_css(first)}') && !!document.querySelector('${row_css(second)}');`);
  const left = await run_operation(s, 'records.list', { entity: 'clients' });
  assert.equal(left.value.some((c) => c.id === first), false);
  assert.equal(left.value.some((c) => c.id === second), true);
  await close_toasts(s);
}

await withFiles(async (files) => {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    await client_cycle(s, 'fr', true);
    await client_cycle(s, 'ar', false);
    await set_language(s, 'fr');

    // A catalogue item with a decimal price and the default VAT.
    await open_page(s, 'catalog');
    await wait_list(s, 'catalog');
    await s.click('.records-workspace [data-action="create"]');
    const ITEM = 'form[data-form="catalog"]';
    await s.waitForSelector(ITEM);
    assert.equal(await s.execute(`return document.querySelector('${ITEM} [name="tax_bp"]').value;`), '20.00');
    await fill(s, `${ITEM} [name="reference"]`, 'PAP-A4');
    await fill(s, `${ITEM} [name="name"]`, 'Ramette papier A4');
    await fill(s, `${ITEM} [name="price_cents"]`, '12,50');
    await submit(s, ITEM);
    await toast(s, 'Produit / service enregistré');
    await wait_list(s, 'catalog');
    const item_row = await row_id_with(s, 'Ramette papier A4');
    assert.match(await s.text(row_css(item_row)), /12,50/);
    const items = await run_operation(s, 'records.list', { entity: 'catalog_items' });
    assert.deepEqual(
      items.value.map((i) => [i.reference, i.price_cents, i.tax_bp, i.discount_bp, i.unit]),
      [['PAP-A4', 1250, 2000, 0, 'u']],
    );

    // Export of the clients to the file chosen in the save dialog.
    await open_page(s, 'clients');
    await wait_list(s, 'clients');
    const texts = await list_texts(s);
    assert.equal(texts.length, 2);
    const path = join(files, 'clients-export.csv');
    await preset_dialog(s, 'save', path);
    await s.click('.records-workspace [data-action="export"]');
    await toast(s, 'CSV enregistré');
    const csv = readFileSync(path, 'utf8');
    assert.ok(csv.startsWith('\uFEFFcode;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active\r\n'), csv.slice(0, 120));
    const lines = csv.split('\r\n').filter(Boolean);
    assert.equal(lines.length, 3);
    assert.ok(lines.some((l) => l.startsWith('"CLI-002";"company";"Boulangerie du Port"')), csv);
    assert.ok(lines.some((l) => l.startsWith('"AR-002";"company";"مخبزة الميناء"')), csv);

    // A cancelled save dialog writes nothing and says nothing.
    await close_toasts(s);
    await preset_dialog(s, 'save', null);
    await s.click('.records-workspace [data-action="export"]');
    await s.waitFor('return !document.querySelector(".records-workspace [data-action=export][aria-busy]");');
    assert.equal(await s.execute('return document.querySelectorAll(".ux-toast").length;'), 0);
  });
});
console.log('e2e master data clients: ok');
