// The company page and the settings page in the real program: the company is edited with a logo
// chosen from a file and comes back as saved after a page change; the invoice prefix typed in lower
// case is stored in capitals and used from then on; a VAT rate is added from the tax tab. Pictures
// of the company page and of the seven settings tabs in both languages and themes.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import {
  admin_signed_in,
  close_toasts,
  fill,
  four_looks,
  open_page,
  preset_dialog,
  run_operation,
  set_language,
  submit,
  toast,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

// A whole PNG (signature to IEND): a green band with a white square, large enough to be seen in
// the pictures.
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function make_png(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [0];
    for (let x = 0; x < width; x++) {
      const inside = x > width / 3 && x < (2 * width) / 3 && y > height / 4 && y < (3 * height) / 4;
      row.push(...(inside ? [255, 255, 255] : [22, 115, 91]));
    }
    rows.push(Buffer.from(row));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
const PNG = make_png(180, 60);
const TABS = ['general', 'documents', 'numbering', 'tax', 'payments', 'print', 'appearance'];

await withFiles(async (files) => {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);

    // Company: identity, contact and a logo.
    await open_page(s, 'company');
    await s.waitForSelector('form.company-page');
    await fill(s, 'form.company-page [name="name"]', 'Atlas Équipements SARL');
    await fill(s, 'form.company-page [name="legal_form"]', 'SARL');
    await fill(s, 'form.company-page [name="ice"]', '001525874000092');
    await fill(s, 'form.company-page [name="city"]', 'Casablanca');
    await fill(s, 'form.company-page [name="rib"]', '011 780 0000123456789012 34');
    const logo = join(files, 'logo.png');
    writeFileSync(logo, PNG);
    // The program's open dialog, answered by the test seam, reads the chosen file for the page.
    await preset_dialog(s, 'open', logo);
    await s.click('#company-logo');
    await s.waitFor(`return document.querySelector('.company-logo-preview img')?.getAttribute('src') === 'data:image/png;base64,${PNG.toString('base64')}';`);
    await submit(s, 'form.company-page');
    await toast(s, 'Entreprise enregistrée');
    await close_toasts(s);
    const company = await run_operation(s, 'company.get');
    assert.equal(company.value.name, 'Atlas Équipements SARL');
    assert.equal(company.value.logo, `data:image/png;base64,${PNG.toString('base64')}`);
    assert.equal(company.value.country, 'Maroc');
    // Back on the page after another one: the stored record fills the form.
    await open_page(s, 'dashboard');
    await open_page(s, 'company');
    await s.waitFor('return document.querySelector("form.company-page [name=rib]")?.value === "011 780 0000123456789012 34";');
    await s.waitForSelector('.company-logo-preview img');
    await four_looks(s, 'company', () => s.execute('document.querySelector(".company-logo-preview").scrollIntoView({ block: "center" });'));

    // Settings: the invoice prefix typed in lower case, saved from another tab.
    await open_page(s, 'settings');
    await s.waitForSelector('.settings-page [role="tablist"]');
    await s.waitForSelector('form.settings-commercial');
    await s.click('#settings-tab-numbering');
    await fill(s, '#numbering-invoice-prefix', 'fact');
    assert.equal(await s.execute('return document.getElementById("numbering-invoice-prefix").value;'), 'FACT');
    await s.click('#settings-tab-print');
    await submit(s, 'form.settings-commercial');
    await toast(s, 'Paramètres enregistrés');
    const commercial = await run_operation(s, 'commercial.settings.get');
    assert.deepEqual(commercial.value.numbering.invoice, { prefix: 'FACT', digits: 4, year: true });
    await close_toasts(s);

    // A VAT rate typed with a comma.
    await s.click('#settings-tab-tax');
    await fill(s, '#tax-label', 'Réduit 5,5 %');
    await fill(s, '#tax-rate', '5,5');
    await s.click('#settings-panel-tax .ux-form-actions button[type="submit"]');
    await toast(s, 'Taux de TVA enregistré');
    const rates = await run_operation(s, 'tax.list');
    assert.ok(rates.value.some((r) => r.rate_bp === 550 && r.label === 'Réduit 5,5 %' && r.active === 1), JSON.stringify(rates.value));
    await close_toasts(s);

    // The seven tabs, each in both languages and themes.
    for (const [index, tab] of TABS.entries()) {
      await four_looks(s, `settings-${index + 1}-${tab}`, async () => {
        await s.click(`#settings-tab-${tab}`);
        await s.waitFor(`return document.getElementById('settings-tab-${tab}').getAttribute('aria-selected') === 'true';`);
      });
    }

    // The appearance tab stores the language and theme chosen there.
    await set_language(s, 'ar');
    await s.click('#settings-tab-appearance');
    await fill(s, '#appearance-theme', 'dark');
    await s.waitFor('return document.documentElement.getAttribute("data-theme") === "dark";');
    await s.click('#settings-panel-appearance .ux-form-actions button[type="submit"]');
    await toast(s, 'تم حفظ الإعدادات');
    const preferences = await run_operation(s, 'settings.get');
    assert.equal(preferences.value.language, 'ar');
    assert.equal(preferences.value.theme, 'dark');
    assert.equal(preferences.value.currency, 'MAD');
  });
});
console.log('e2e master data company and settings: ok');
