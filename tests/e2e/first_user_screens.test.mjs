// What a first-time user meets in the real window: the invoice made by converting a quotation is
// shown under "Factures" with that sidebar entry lit; its preview shows the page at a readable size
// with "Retour" beside it, not over it; the sidebar entry of the page one is on goes back to its
// list; a notification shown in French reads in Arabic after the language is switched.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { seed, action, confirm, LOOKS } from './commercial_support.mjs';
import {
  admin_signed_in,
  attach_file,
  close_toasts,
  open_page,
  run_operation,
  set_language,
  toast,
  wait_list,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

async function ok(s, operation, args) {
  const r = await run_operation(s, operation, args);
  assert.ok(r && !r.error, `${operation}: ${JSON.stringify(r)}`);
  return r.value;
}

function today() {
  return new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Casablanca' }).format(new Date());
}

const lit = 'return document.querySelector("#sidebar-navigation .nav-active")?.dataset.page;';
const current = 'return document.querySelector(".page-content")?.dataset.currentPage;';

const CLIENTS_CSV = [
  'code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active',
  'FU-01;company;Bahia Négoce;;;;;14 derb Sidi Bouloukat;Marrakech;Maroc;;;;;;1',
].join('\r\n');

await withFiles(async (files) => {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    try {
      await set_language(s, 'fr');
      const seeded = await seed(s, 'fr');
      const line = { item_id: seeded.items[0], description: LOOKS.fr.items[0].name, quantity_milli: 3000, unit: 'u', price_cents: 45_50, discount_bp: 0, tax_bp: 2000 };
      const quotation = (await ok(s, 'documents.save', { kind: 'quotation', client_id: seeded.client, date: today(), due_date: null, notes: '', conditions: '', lines: [line] })).document.id;
      await ok(s, 'quotations.transition', { id: quotation, status: 'sent' });
      await ok(s, 'quotations.transition', { id: quotation, status: 'accepted' });

      // The conversion, from the quotation's detail: the invoice comes up under its own page.
      await open_page(s, 'quotations');
      await action(s, 'detail', `tr[data-id="${quotation}"]`);
      await s.waitForSelector('[data-action="convert"]');
      await action(s, 'convert');
      await confirm(s);
      await s.waitForSelector('.commercial-document-detail [data-action="validate"]');
      assert.equal(await s.execute(current), 'invoices');
      assert.equal(await s.execute(lit), 'invoices');
      assert.equal(await s.text('.page-content h1'), 'Factures');
      await s.shot('first-user-converted-invoice-fr.png');

      // The preview: a page-sized frame, "Retour" above it and clear of it.
      await s.execute('window.scrollTo(0, 0);');
      await s.click('.commercial-detail-heading .ux-actions .ux-button');
      await s.waitForSelector('.commercial-preview-frame');
      const box = await s.execute(`
        const f = document.querySelector('.commercial-preview-frame').getBoundingClientRect();
        const b = document.querySelector('.commercial-preview .ux-button').getBoundingClientRect();
        return { width: f.width, height: f.height, top: f.top, back_bottom: b.bottom };`);
      assert.ok(box.width >= 700, `frame width ${box.width}`);
      assert.ok(box.height >= 480, `frame height ${box.height}`);
      assert.ok(box.back_bottom <= box.top, `"Retour" ends at ${box.back_bottom}, the frame starts at ${box.top}`);
      await s.execute('document.querySelector(".commercial-preview-frame").scrollIntoView({ block: "start" });');
      await s.shot('first-user-preview-fr.png');

      // The sidebar entry of the page one is on: back to the list.
      await s.click('#sidebar-navigation [data-page="invoices"]');
      await s.waitForSelector('.commercial-invoice-index');
      assert.equal(await s.execute('return !!document.querySelector(".commercial-document-detail, .commercial-preview");'), false);
      await s.shot('first-user-invoices-list-fr.png');

      // A notification in French, then the switch to Arabic: it reads in Arabic.
      await open_page(s, 'clients');
      await wait_list(s, 'clients');
      await s.click('.records-workspace [data-action="import"]');
      await s.waitForSelector('.importer[data-step="0"]');
      const path = join(files, 'clients.csv');
      writeFileSync(path, CLIENTS_CSV);
      await attach_file(s, '#import-file', path, Buffer.from(CLIENTS_CSV), 'clients.csv', 'text/csv');
      await s.waitForText('.import-selected bdi', 'clients.csv');
      for (let step = 1; step <= 3; step += 1) {
        await s.click('.import-next');
        await s.waitFor(`return document.querySelector('.importer')?.dataset.step === '${step}' && !document.querySelector('.importer[aria-busy]');`);
      }
      await close_toasts(s);
      // Held under the pointer, the notification stays while the language changes.
      await s.click('.import-commit');
      await toast(s, 'Import terminé');
      await s.execute('document.querySelector(".ux-toast")?.dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));');
      await set_language(s, 'ar');
      await toast(s, 'اكتمل الاستيراد');
      const texts = await s.execute('return [...document.querySelectorAll(".ux-toast-text")].map((e) => e.textContent);');
      assert.ok(!texts.includes('Import terminé'), JSON.stringify(texts));
      await s.shot('first-user-import-toast-ar.png');
    } catch (failure) {
      await s.shot('first-user-failure.png').catch(() => {});
      throw failure;
    }
  });
});
console.log('e2e first user screens: ok');
