// The import wizard in the real program: the template is saved to the file chosen in the save
// dialog; a small CSV of clients is chosen, previewed with its counts, committed, and the list
// shows the new clients. In Arabic, a catalogue file with a bad price shows the row in error with
// its line number and cannot be committed. Pictures of every step in both languages and themes.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  admin_signed_in,
  attach_file,
  close_toasts,
  four_looks,
  list_texts,
  open_page,
  preset_dialog,
  run_operation,
  set_language,
  toast,
  wait_list,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';

const CLIENT_HEADER = 'code;type;name;ice;if_number;rc;cnss;address;city;country;contact;email;phone;mobile;notes;active';
const CLIENTS_CSV = [
  CLIENT_HEADER,
  'IMP-01;company;Sahara Logistique;001122334000055;;;;12 rue Allal;Marrakech;Maroc;Nadia;nadia@sahara.ma;0524000001;;;1',
  'IMP-02;individual;Youssef Amrani;;;;;;Oujda;Maroc;;;0536000002;;Client fidèle;1',
  '"IMP-03";"company";"Café ""Le Phare""";;;;;;Essaouira;Maroc;;;;;;1',
].join('\r\n');

const CATALOG_CSV = [
  'reference;type;name;description;unit;price_ht;tax_percent;discount_percent;active;notes',
  'SRV-01;service;Installation;;h;350;20;0;1;',
  'PRD-02;product;Câble réseau;5 m;u;abc;20;0;1;',
].join('\n');

const step_is = (n) => `return document.querySelector('.importer')?.dataset.step === '${n}' && !document.querySelector('.importer[aria-busy]');`;
const tile = (summary, key) => `return document.querySelector('[data-summary="${summary}"] [data-key="${key}"] dd')?.textContent;`;

await withFiles(async (files) => {
  await withPersistentProgram(async ({ start }) => {
    const s = await admin_signed_in(start);
    await open_page(s, 'clients');
    await wait_list(s, 'clients');
    await s.click('.records-workspace [data-action="import"]');
    await s.waitForSelector('.importer[data-step="0"]');

    // The template, written where the save dialog answered.
    const template = join(files, 'clients-modele.csv');
    await preset_dialog(s, 'save', template);
    await s.click('.import-file-step .ux-actions button');
    await toast(s, 'CSV enregistré');
    assert.equal(readFileSync(template, 'utf8'), `\uFEFF${CLIENT_HEADER}\r\n`);
    await close_toasts(s);

    // Step 0: the file.
    const path = join(files, 'clients-import.csv');
    writeFileSync(path, `\uFEFF${CLIENTS_CSV}\r\n`);
    await attach_file(s, '#import-file', path, Buffer.from(`\uFEFF${CLIENTS_CSV}\r\n`), 'clients-import.csv', 'text/csv');
    await s.waitForText('.import-selected bdi', 'clients-import.csv');
    await four_looks(s, 'import-step1-file');

    // Step 1: the preview and its counts.
    await s.click('.import-next');
    await s.waitFor(step_is(1));
    assert.equal(await s.execute(tile('preview', 'total')), '3');
    assert.equal(await s.execute(tile('preview', 'created')), '3');
    assert.equal(await s.execute(tile('preview', 'errors')), '0');
    // The tiles stand in the order the back end writes the counts, whatever the bridge did to it.
    assert.deepEqual(
      await s.execute('return [...document.querySelectorAll(\'[data-summary="preview"] [data-key]\')].map((e) => e.dataset.key);'),
      ['created', 'duplicates', 'errors', 'ignored', 'total', 'updated', 'valid'],
    );
    assert.deepEqual(await s.execute('return [...document.querySelectorAll(".importer tbody tr")].map((r) => r.dataset.line);'), ['2', '3', '4']);
    await four_looks(s, 'import-step2-preview');

    await s.click('.import-next');
    await s.waitFor(step_is(2));
    await four_looks(s, 'import-step3-validation');

    await s.click('.import-next');
    await s.waitFor(step_is(3));
    await four_looks(s, 'import-step4-duplicates');

    // Commit, then the result.
    await s.click('.import-commit');
    await s.waitFor(step_is(4));
    await toast(s, 'Import terminé');
    assert.equal(await s.execute(tile('result', 'created')), '3');
    await four_looks(s, 'import-step5-result');
    await s.click('.import-result-step .ux-button-primary');
    await wait_list(s, 'clients');
    const texts = (await list_texts(s)).join('\n');
    for (const name of ['Sahara Logistique', 'Youssef Amrani', 'Café "Le Phare"']) assert.ok(texts.includes(name), texts);
    const stored = await run_operation(s, 'records.list', { entity: 'clients' });
    assert.deepEqual(stored.value.map((c) => c.code).sort(), ['IMP-01', 'IMP-02', 'IMP-03']);
    await close_toasts(s);

    // Arabic: a catalogue file with a price that does not read.
    await set_language(s, 'ar');
    await open_page(s, 'catalog');
    await wait_list(s, 'catalog');
    await s.click('.records-workspace [data-action="import"]');
    await s.waitForSelector('.importer[data-step="0"]');
    const catalog = join(files, 'catalogue.csv');
    writeFileSync(catalog, CATALOG_CSV);
    await attach_file(s, '#import-file', catalog, Buffer.from(CATALOG_CSV), 'catalogue.csv', 'text/csv');
    await s.waitForText('.import-selected bdi', 'catalogue.csv');
    await s.click('.import-next');
    await s.waitFor(step_is(1));
    assert.equal(await s.execute(tile('preview', 'errors')), '1');
    const bad = await s.execute('return document.querySelector(".importer tr[data-line=\\"3\\"]")?.textContent;');
    assert.ok(bad.includes('3') && bad.includes('PRD-02'), bad);
    assert.ok(bad.includes('السعر دون الضريبة (درهم) : '), bad);
    assert.equal(
      await s.execute('return document.querySelector("[data-step-index=\\"2\\"] .import-step-status").textContent;'),
      'أخطاء تحتاج تصحيحاً',
    );
    await s.click('.import-next');
    await s.click('.import-next');
    await s.waitFor(step_is(3));
    assert.equal(await s.execute('return document.querySelector(".import-commit").disabled;'), true);
    await s.shot('import-error-row-ar-light.png');
    // Closing before any commit asks first; nothing was written.
    await s.click('.import-close');
    await s.waitForSelector('.ux-dialog');
    await s.click('.ux-dialog .ux-button-primary');
    await wait_list(s, 'catalog');
    const items = await run_operation(s, 'records.list', { entity: 'catalog_items' });
    assert.deepEqual(items.value, []);
  });
});
console.log('e2e master data import: ok');
