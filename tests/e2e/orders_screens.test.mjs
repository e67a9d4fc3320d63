// Sales orders in the real program, in French and in Arabic: an order is drafted in the editor and
// saved, confirmed from its detail (its BC number appears), saved as a PDF through the save dialog;
// an accepted quotation becomes an order from its own detail; an invoice is saved as a PDF from its
// detail's actions. The files are found with their first bytes. Pictures of the list, the editor,
// the detail and the conversion panel in both languages.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  admin_signed_in,
  close_toasts,
  fill,
  open_page,
  preset_dialog,
  run_operation,
  set_language,
  toast,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

const LOOKS = {
  fr: { client: 'Atlas Équipements SARL', line: 'Installation du réseau', pdfSaved: 'Le fichier PDF a été enregistré.', uxPdfSaved: 'PDF enregistré' },
  ar: { client: 'شركة الأطلس للتجهيز', line: 'تركيب الشبكة', pdfSaved: 'حُفظ ملف PDF بنجاح.', uxPdfSaved: 'تم حفظ PDF' },
};

const today = () => new Date().toISOString().slice(0, 10);

// Notifications of an earlier step would stand over the pictures.
async function shot(s, name) {
  await close_toasts(s);
  await s.shot(name);
}

async function ok(s, operation, args) {
  const r = await run_operation(s, operation, args);
  assert.ok(!r.error, `${operation}: ${r.error}`);
  return r.value;
}

function first_bytes(path) {
  return readFileSync(path).subarray(0, 5).toString('latin1');
}

// The screen says "saved" once the program has put the file in place; it is there at once.
function wait_file(path) {
  assert.ok(existsSync(path), `no file ${path}`);
}

// Clicks the first button of the list row whose text holds `text`.
async function open_row(s, rowsCss, text) {
  await s.waitFor(`return [...document.querySelectorAll(${JSON.stringify(rowsCss)})].some((r) => r.textContent.includes(${JSON.stringify(text)}));`);
  await close_toasts(s);
  const clicked = await s.execute(
    `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.textContent.includes(arguments[1]));
     const b = row && row.querySelector('button'); if (b) b.click(); return !!b;`,
    [rowsCss, text],
  );
  assert.ok(clicked, `no row with ${text}`);
}

async function draft_and_confirm(s, language, client_id, files) {
  const L = LOOKS[language];
  await open_page(s, 'orders');
  await s.waitForSelector('.orders-workspace .doc-list');
  await s.waitFor('return !document.querySelector(".orders-workspace .loading-state");');
  await s.click('[data-action="create-order"]');
  await s.waitForSelector(`.order-editor select[name="client_id"] option[value="${client_id}"]`);
  await fill(s, '.order-editor select[name="client_id"]', client_id);
  await fill(s, '.order-editor [name="line-0-description"]', L.line);
  await fill(s, '.order-editor [name="line-0-quantity"]', '2,5');
  await fill(s, '.order-editor [name="line-0-price"]', '1200');
  await fill(s, '.order-editor [name="notes"]', language === 'fr' ? 'Livraison sur site.' : 'التسليم في الموقع.');
  // The live preview: 2.5 × 1,200.00 with 20 % tax.
  await s.waitFor('const p = document.querySelector(".orders-preview"); return !!p && /3[\\s\\u202f\\u00a0.]?600,00/.test(p.textContent);');
  await shot(s, `orders/editor-${language}.png`);
  await s.execute('document.querySelector(".orders-preview").scrollIntoView({ block: "center" });');
  await shot(s, `orders/editor-preview-${language}.png`);
  await s.click('.order-editor button[type="submit"]');
  await s.waitForSelector('.orders-detail .orders-number');
  await s.waitForSelector('.order-output [data-output="pdf"]');
  await shot(s, `orders/detail-draft-${language}.png`);

  // Confirmation: the detail comes back with its BC number.
  await s.click('[data-action="confirm-order"]');
  await s.waitForSelector('.ux-dialog');
  await s.click('.ux-dialog .ux-button-primary');
  await s.waitFor('const n = document.querySelector(".orders-detail .orders-number"); return !!n && /BC-\\d{4}-\\d+/.test(n.textContent);');
  const number = (await s.text('.orders-detail .orders-number .ux-identifier')).trim();
  assert.match(number, /^BC-\d{4}-\d+$/);
  assert.equal(await s.execute('return !!document.querySelector("[data-action=\\"confirm-order\\"]");'), false);

  // The order form as a PDF through the save dialog.
  const path = join(files, `${number}-${language}.pdf`);
  await preset_dialog(s, 'save', path);
  await s.click('.order-output [data-output="pdf"]');
  await s.waitFor(`const e = document.querySelector(".order-output .document-output-status"); return !!e && e.textContent === ${JSON.stringify(L.pdfSaved)};`);
  wait_file(path);
  assert.equal(first_bytes(path), '%PDF-');
  await shot(s, `orders/detail-confirmed-${language}.png`);

  // Back to the list: the order is there, numbered.
  await s.click('.orders-detail > button');
  await s.waitFor(`return [...document.querySelectorAll('.orders-workspace tbody tr')].some((r) => r.textContent.includes(${JSON.stringify(number)}));`);
  await shot(s, `orders/list-${language}.png`);
  return number;
}

async function convert_quotation(s, language, client_id) {
  const { number } = await accepted_quotation(s, client_id, language === 'fr' ? 'Audit des locaux' : 'تدقيق المقرات', 250000);
  await open_page(s, 'quotations');
  await open_row(s, '.commercial-document-list tbody tr', number);
  await s.waitForSelector('.quotation-conversion [data-action="convert-to-order"]');
  await shot(s, `orders/conversion-${language}.png`);
  await s.click('.quotation-conversion [data-action="convert-to-order"]');
  await s.waitForSelector('.ux-dialog');
  await shot(s, `orders/conversion-dialog-${language}.png`);
  await s.click('.ux-dialog .ux-button-primary');
  // The new draft opens in the orders page, with its quotation as source.
  await s.waitForSelector('.page-content[data-current-page="orders"] .orders-detail .orders-source');
  await s.waitFor(`const e = document.querySelector('.orders-detail .orders-source'); return !!e && e.textContent.includes(${JSON.stringify(number)});`);
  assert.equal(await s.execute('return !!document.querySelector("[data-action=\\"edit-order\\"]");'), false);
  await shot(s, `orders/detail-from-quotation-${language}.png`);
}

// The invoice list is not served yet, so the invoice is reached the way a user does from an
// accepted quotation: its direct conversion opens the new invoice's detail, validated there.
async function invoice_pdf(s, language, client_id, files) {
  const quotation = await accepted_quotation(s, client_id, language === 'fr' ? 'Maintenance annuelle' : 'الصيانة السنوية', 90000);
  await open_page(s, 'quotations');
  await open_row(s, '.commercial-document-list tbody tr', quotation.number);
  await s.waitForSelector('.quotation-conversion [data-action="convert-to-order"]');
  await last_action(s);
  await s.waitFor(`const h = document.querySelector('.commercial-document-detail h2'); return !!h && !h.textContent.includes(${JSON.stringify(quotation.number)});`);
  await last_action(s);
  await s.waitFor(`return /FAC-\\d{4}-\\d+/.test(document.querySelector('.commercial-document-detail h2').textContent);`);
  const number = (await s.text('.commercial-document-detail h2')).match(/FAC-\d{4}-\d+/)[0];
  const path = join(files, `${number}-${language}.pdf`);
  await preset_dialog(s, 'save', path);
  await close_toasts(s);
  await s.click('.commercial-document-detail button[aria-haspopup="menu"]');
  await s.waitForSelector('.ux-menu [data-item="pdf"]');
  await s.click('.ux-menu [data-item="pdf"]');
  await toast(s, LOOKS[language].uxPdfSaved);
  wait_file(path);
  assert.equal(first_bytes(path), '%PDF-');
  return number;
}

// The last action button of a commercial detail (convert, validate), then its confirmation.
async function last_action(s) {
  await close_toasts(s);
  await s.execute('const b = [...document.querySelectorAll(".commercial-detail-actions button")].at(-1); b.click();');
  await s.waitForSelector('.ux-dialog');
  await s.click('.ux-dialog .ux-button-primary');
  await s.waitFor('return !document.querySelector(".ux-dialog");');
}

async function accepted_quotation(s, client_id, description, price_cents) {
  const saved = await ok(s, 'documents.save', {
    kind: 'quotation',
    client_id,
    date: today(),
    lines: [{ description, quantity_milli: 1000, unit: 'u', price_cents, discount_bp: 0, tax_bp: 2000 }],
  });
  const id = saved.document.id;
  await ok(s, 'quotations.transition', { id, status: 'sent' });
  await ok(s, 'quotations.transition', { id, status: 'accepted' });
  return { id, number: saved.document.number };
}

await withPersistentProgram(({ start }) =>
  withFiles(async (files) => {
    const s = await admin_signed_in(start);
    try {
      await steps(s, files);
    } catch (failure) {
      // The screen as it stood when a step failed, to see why.
      await s.shot('orders/failure.png').catch(() => {});
      throw failure;
    }
  }),
);

async function steps(s, files) {
    await ok(s, 'company.save', { record: { name: 'Tavmir Services SARL', address: '12 rue Ibn Batouta', city: 'Casablanca', ice: '002233445000011' } });
    for (const language of ['fr', 'ar']) {
      await set_language(s, language);
      const client = await ok(s, 'records.save', {
        entity: 'clients',
        record: { code: `CLI-${language}`, type: 'company', name: LOOKS[language].client, city: 'Casablanca', ice: '001525874000092' },
      });
      const client_id = client.id ?? client.record?.id;
      assert.ok(client_id, `client id in ${JSON.stringify(client)}`);
      const number = await draft_and_confirm(s, language, client_id, files);
      console.log(`${language}: order ${number} drafted, confirmed and saved as PDF`);
      await convert_quotation(s, language, client_id);
      console.log(`${language}: accepted quotation converted into an order`);
      const invoice = await invoice_pdf(s, language, client_id, files);
      console.log(`${language}: invoice ${invoice} saved as PDF`);
    }
    await set_language(s, 'fr');
}
console.log('e2e orders screens: ok');
