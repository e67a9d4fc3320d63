// A start-up the program refuses, on the real program: an installation with a validated invoice
// loses its security journal (the file is deleted while the program is stopped). The next start
// opens no data, yet the window shows and names the reason in the user's language, with the retry
// and no sign-in form; every request answers the same code.
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { error_sentence } from './backup_support.mjs';
import { admin_signed_in, fill, withPersistentProgram } from './master_data_support.mjs';
import { call, today_casablanca } from './deliveries_support.mjs';


// What the refused program answers, asked straight through the bridge.
async function answer_of(s, message) {
  const r = await s.bridge(message);
  assert.equal(r.ok, false, `the refused program answered ${JSON.stringify(r)}`);
  return r.error;
}

await withPersistentProgram(async ({ start, stop, dataDir }) => {
  // A normal installation that holds financial history.
  const s = await admin_signed_in(start);
  await call(s, 'tax.save', { id: 't20', label: 'TVA 20 %', rate_bp: 2000, active: 1 });
  const client = (await call(s, 'records.save', { entity: 'clients', record: { code: 'REF-A', type: 'company', name: 'Atelier Refus', city: 'Fès' } })).id;
  const line = { item_id: null, description: 'Réparation', quantity_milli: 1000, unit: 'u', price_cents: 250_00, discount_bp: 0, tax_bp: 2000 };
  const draft = await call(s, 'documents.save', { kind: 'invoice', client_id: client, date: today_casablanca(), due_date: null, notes: '', conditions: '', lines: [line] });
  await call(s, 'invoices.validate', { id: draft.document.id });
  await stop();

  const ledger = join(dataDir, 'recovery', 'ledger.db');
  assert.ok(existsSync(ledger), 'the installation keeps its security journal');
  for (const suffix of ['', '-wal', '-shm', '-journal']) rmSync(`${ledger}${suffix}`, { force: true });

  const r = await start();
  const code = await answer_of(r, { command: 'quillance_request', token: null, operation: 'app.info', args: {} });
  // Data with financial history and no journal cannot be trusted: the program refuses to open it.
  assert.equal(code, 'RECOVERY_UNTRUSTED_HISTORY');
  // Every command that needs the data gives the same reason, never a bare storage failure.
  assert.equal(await answer_of(r, { command: 'quillance_request', token: null, operation: 'auth.login', args: { username: 'amina', password: 'x' } }), code);
  assert.equal(await answer_of(r, { command: 'quillance_save_csv', token: null, operation: 'clients.list', args: {}, path: join(dataDir, 'never.csv') }), code);
  assert.equal(existsSync(join(dataDir, 'never.csv')), false);

  // The window names the reason, in French first; no form, no "loading", no notification.
  await r.waitForText('#startup-error', error_sentence(code, 'fr'));
  const screen = `return {
    form: !!document.querySelector('form.startup-form'),
    loading: !!document.querySelector('.startup-loading p'),
    toasts: document.querySelectorAll('.ux-toast').length,
    retry: !!document.querySelector('.startup-loading button'),
  };`;
  assert.deepEqual(await r.execute(screen), { form: false, loading: false, toasts: 0, retry: true });
  // The data may hold an administrator already: the heading does not offer to create one.
  assert.equal(await r.text('.startup-heading h1'), 'Opération impossible');
  await r.shot('startup-refused-fr-light.png');
  await r.click('.startup-controls .theme-toggle');
  await r.waitFor('return document.documentElement.getAttribute("data-theme") === "dark";');
  await r.shot('startup-refused-fr-dark.png');

  // A retry asks again and is refused again for the same reason.
  await r.execute('window.__asked = 0; const h = window.webkit.messageHandlers.quillance; const post = h.postMessage.bind(h); h.postMessage = (m) => { window.__asked += 1; return post(m); };');
  await r.click('.startup-loading button');
  await r.waitFor('return window.__asked === 1;');
  await r.waitForText('#startup-error', error_sentence(code, 'fr'));

  // Arabic: the same reason, right to left.
  await fill(r, '.startup-controls select', 'ar');
  await r.waitFor('return document.documentElement.getAttribute("dir") === "rtl";');
  await r.waitForText('#startup-error', error_sentence(code, 'ar'));
  await r.shot('startup-refused-ar-dark.png');
  await r.click('.startup-controls .theme-toggle');
  await r.waitFor('return document.documentElement.getAttribute("data-theme") === "light";');
  await r.shot('startup-refused-ar-light.png');
  assert.equal(await r.execute('return !!document.querySelector("form.startup-form");'), false);
});
console.log('e2e frame refused start-up: ok');
