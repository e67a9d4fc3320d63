// Typed values and choices on the forms, in the real program, in one language: a date and an
// amount typed in a quotation read left to right (in Arabic too) and keep their value; a client
// whose name is longer than the picker shows it whole under the list; the company logo is chosen
// with a button of ours, in the interface's language, that opens the program's open dialog.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  admin_signed_in,
  close_toasts,
  fill,
  open_page,
  preset_dialog,
  run_operation,
  set_language,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

// A whole 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

const LOGO_BUTTON = { fr: 'Choisir ou remplacer le logo', ar: 'اختيار الشعار أو استبداله' };
const LONG_NAME = 'Riad Al Andalous SARL — Maison d’hôtes, restauration traditionnelle et salons de réception';

// The computed direction, alignment and value of a field.
function field_look(s, css) {
  return s.execute(
    `const e = document.querySelector(arguments[0]); if (!e) return null;
     const c = getComputedStyle(e); return { direction: c.direction, align: c.textAlign, value: e.value, dir: e.getAttribute('dir') };`,
    [css],
  );
}

export async function form_fields(language) {
  await withFiles(async (files) => {
    await withPersistentProgram(async ({ start }) => {
      const s = await admin_signed_in(start);
      await set_language(s, language);
      const client = await run_operation(s, 'records.save', { entity: 'clients', record: { code: 'CLI-LONG', type: 'company', name: LONG_NAME, city: 'Fès' } });
      assert.ok(client && !client.error, JSON.stringify(client));
      const client_id = client.value.id;

      // A quotation: the client, a date and an amount typed as a user types them.
      const FORM = 'form.commercial-document-form';
      await open_page(s, 'quotations');
      await close_toasts(s);
      await s.click('[data-action="create"]');
      await s.waitForSelector(FORM);
      await s.waitForSelector(`#client_id option[value="${client_id}"]`);
      await fill(s, '#client_id', client_id);

      // The picker's closed list cuts the name; the whole choice is written out under it, on
      // lines that fit the form.
      const chosen = await s.waitFor(
        `const p = document.querySelector('${FORM} .ux-search-choice-chosen'); if (!p) return null;
         const r = p.getBoundingClientRect(), f = document.querySelector('${FORM}').getBoundingClientRect();
         return { text: p.textContent, direction: getComputedStyle(p).direction, fits: r.left >= f.left - 1 && r.right <= f.right + 1 && p.scrollWidth <= p.clientWidth + 1, lines: Math.round(r.height / parseFloat(getComputedStyle(p).lineHeight)) };`,
      );
      assert.ok(chosen.text.includes(LONG_NAME), JSON.stringify(chosen));
      assert.ok(chosen.fits, JSON.stringify(chosen));
      // A Latin name reads left to right in an Arabic page too.
      assert.equal(chosen.direction, 'ltr', JSON.stringify(chosen));

      const DATE = `${FORM} input.ux-date-input`;
      await s.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, [DATE]);
      await fill(s, DATE, '2026-12-16');
      const date = await field_look(s, DATE);
      assert.deepEqual([date.direction, date.dir, date.value], ['ltr', 'ltr', '2026-12-16'], JSON.stringify(date));
      // The day, month and year inside the field are the web view's own, out of a script's reach:
      // the picture shows them in their order ("16/12/2026"), not "16 12//2026".
      if (language === 'ar') assert.equal(date.align, 'right', JSON.stringify(date));

      const PRICE = '#line-0-price';
      await s.type(PRICE, '10000,00');
      const price = await field_look(s, PRICE);
      assert.deepEqual([price.direction, price.dir, price.value], ['ltr', 'ltr', '10000,00'], JSON.stringify(price));
      if (language === 'ar') assert.equal(price.align, 'right', JSON.stringify(price));
      await s.shot(`form-fields-quotation-${language}.png`);

      // The logo: our button, in the interface's language, opens the program's open dialog (its
      // answer preset here), and the chosen image reaches the page.
      // Leaving the unsaved quotation asks first; the answer is to leave.
      await close_toasts(s);
      await s.click('#sidebar-navigation [data-page="company"]');
      await s.waitFor('return !!document.querySelector(".ux-dialog") || !!document.querySelector(\'.page-content[data-current-page="company"]\');');
      if (await s.execute('return !!document.querySelector(".ux-dialog");')) {
        await s.click('.ux-dialog .ux-dialog-actions .ux-button:last-child');
        await s.waitForSelector('.page-content[data-current-page="company"]');
      }
      await s.waitForSelector('form.company-page #company-logo');
      const button = await s.execute('const b = document.querySelector("form.company-page #company-logo"); return { tag: b.tagName, text: b.textContent.trim() };');
      assert.deepEqual(button, { tag: 'BUTTON', text: LOGO_BUTTON[language] });
      assert.equal(await s.execute('return document.querySelectorAll("form.company-page input[type=file]").length;'), 0);
      const logo = join(files, 'logo.png');
      writeFileSync(logo, PNG);
      await preset_dialog(s, 'open', logo);
      await s.execute('document.querySelector("form.company-page #company-logo").scrollIntoView({ block: "center" });');
      await s.click('form.company-page #company-logo');
      await s.waitFor(`return document.querySelector('.company-logo-preview img')?.getAttribute('src') === 'data:image/png;base64,${PNG.toString('base64')}';`);
      await s.shot(`form-fields-logo-${language}.png`);
    });
  });
}
