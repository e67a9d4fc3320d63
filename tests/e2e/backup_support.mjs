// Backup and restore through the backup page of the real program, in one language. The data is
// written through the program's own operations: a client, a validated invoice and a payment. A
// backup is written through the save dialog (the program's seam under --automation); a second
// payment follows, so restoring that older backup is refused with the history-conflict sentence;
// the latest backup is then restored into a fresh installation (a second program on an empty data
// folder, its own first administrator), where the backup's data and users are found after a new
// sign-in.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  ADMIN,
  admin_signed_in,
  close_toasts,
  list_texts,
  open_page,
  preset_dialog,
  set_language,
  set_theme,
  setup_admin,
  sign_in,
  toast,
  wait_list,
  withFiles,
  withPersistentProgram,
} from './master_data_support.mjs';
import { call, today_casablanca } from './deliveries_support.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

// The sentences the page shows for a code, read from the interface's own table of messages.
export function error_sentence(code, language) {
  const table = readFileSync(resolve(HERE, '../../frontend/src/i18n/error_table.ts'), 'utf8');
  const line = table.split('\n').find((l) => l.trimStart().startsWith(`${code}: [`));
  assert.ok(line, `no sentence for ${code}`);
  const [fr, ar] = JSON.parse(line.slice(line.indexOf('['), line.lastIndexOf(']') + 1));
  return language === 'ar' ? ar : fr;
}

export const LOOKS = {
  fr: {
    client: { code: 'SAV-A', type: 'company', name: 'Menuiserie Atlas SARL', city: 'Rabat' },
    item: 'Pose de placards',
    done: 'Sauvegarde créée',
    restored: 'Sauvegarde restaurée avec succès.',
    confirm: 'Cette opération remplacera les données actuelles par celles de la sauvegarde sélectionnée.',
    running: { create: 'Sauvegarde en cours…', restore: 'Restauration en cours…' },
    date: (iso) => `Sauvegarde du ${iso.slice(8, 10)}/${iso.slice(5, 7)}/${iso.slice(0, 4)}`,
  },
  ar: {
    client: { code: 'SAV-AR', type: 'company', name: 'نجارة الأطلس', city: 'مكناس' },
    item: 'تركيب الخزائن',
    done: 'تم إنشاء النسخة الاحتياطية',
    restored: 'تمت استعادة النسخة الاحتياطية بنجاح.',
    confirm: 'ستستبدل هذه العملية البيانات الحالية ببيانات النسخة الاحتياطية المحددة.',
    running: { create: 'جارٍ إنشاء النسخة الاحتياطية…', restore: 'جارٍ استعادة النسخة الاحتياطية…' },
    date: () => 'نسخة بتاريخ ',
  },
};

// The administrator of the fresh installation, replaced by the backup's users once it is restored.
const NEWCOMER = { name: 'Poste Neuf', username: 'poste', password: 'another horse 77' };


async function seed(s, language) {
  const L = LOOKS[language];
  await call(s, 'tax.save', { id: 't20', label: 'TVA 20 %', rate_bp: 2000, active: 1 });
  await call(s, 'payment_methods.save', { code: 'transfer', label_fr: 'Virement bancaire', label_ar: 'تحويل بنكي', active: 1, position: 0 });
  const client = (await call(s, 'records.save', { entity: 'clients', record: L.client })).id;
  const line = { item_id: null, description: L.item, quantity_milli: 2000, unit: 'u', price_cents: 500_00, discount_bp: 0, tax_bp: 2000 };
  const draft = await call(s, 'documents.save', { kind: 'invoice', client_id: client, date: today_casablanca(), due_date: null, notes: '', conditions: '', lines: [line] });
  const validated = await call(s, 'invoices.validate', { id: draft.document.id });
  await pay(s, draft.document.id, 300_00);
  return { client, invoice: draft.document.id, number: validated.document.number };
}

function pay(s, invoice_id, amount_cents) {
  return call(s, 'payments.record', { invoice_id, date: today_casablanca(), amount_cents, method: 'transfer', reference: `VIR-${amount_cents}`, notes: '', request_id: randomUUID() });
}

// Watches the page from inside: the steps the program announces, whether the busy state and its
// progress line were drawn, and the questions put to the native dialogs. The information dialog
// after a restore is answered through the seam just before it opens, since the seam holds one
// answer per kind of dialog and the confirmation takes the first.
const WATCH = `
  const w = (window.__backup_watch = { steps: [], busy: [], running: [], questions: [] });
  if (!window.__backup_watch_installed) {
    window.__backup_watch_installed = true;
    window.addEventListener('tavmir-backup-progress', (e) => window.__backup_watch.steps.push(e.detail));
    const handler = window.webkit.messageHandlers.quillance;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = async (m) => {
      if (m && m.command === 'dialog_message') {
        window.__backup_watch.questions.push({ message: m.message, options: m.options });
        if (m.options && m.options.kind === 'info') {
          try {
            await post({ command: 'automation_dialog_answer', dialog: 'message', answer: true });
            return await post(m);
          } finally {
            setTimeout(() => (window.__backup_watch.info_closed = true), 300);
          }
        }
      }
      return post(m);
    };
  }
  const root = document.querySelector('.backup-page');
  w.errors = [];
  new MutationObserver(() => {
    for (const e of document.querySelectorAll('.ux-toast-error .ux-toast-text')) {
      const id = e.closest('.ux-toast').dataset.toastId;
      if (!w.errors.some((x) => x.id === id)) w.errors.push({ id, text: e.textContent });
    }
  }).observe(document.body, { childList: true, subtree: true });
  const look = () => {
    const busy = root.getAttribute('aria-busy');
    if (w.busy[w.busy.length - 1] !== busy) w.busy.push(busy);
    const line = document.querySelector('.backup-progress strong');
    if (line && !w.running.includes(line.textContent)) w.running.push(line.textContent);
  };
  new MutationObserver(look).observe(root, { attributes: true, childList: true, subtree: true, characterData: true });
  return true;`;

async function watch(s) {
  assert.equal(await s.execute(WATCH), true);
}

const watched = (s) => s.execute('return window.__backup_watch;');

const CREATE = '.backup-create .ux-button-primary';
const RESTORE = '.backup-restore .ux-button-danger';

async function settle(s) {
  await s.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
}

// Pictures of the view as it stands, light then dark.
async function two_looks(s, name, language, keep_toasts = false) {
  if (!keep_toasts) await close_toasts(s);
  for (const theme of ['light', 'dark']) {
    await set_theme(s, theme);
    await settle(s);
    await s.shot(`${name}-${language}-${theme}.png`);
  }
  await set_theme(s, 'light');
}

async function open_backup_page(s) {
  await open_page(s, 'backup');
  await s.waitForSelector('.backup-page');
  await watch(s);
}

// Writes a backup through the page to `path` and checks what the page showed while and after.
async function create_backup(s, language, path) {
  const L = LOOKS[language];
  await watch(s);
  await preset_dialog(s, 'save', path);
  await close_toasts(s);
  await s.click(CREATE);
  await s.waitFor(`const e = document.querySelector('[data-testid="backup-status"]'); return !!e && e.textContent.includes(${JSON.stringify(path)});`);
  await toast(s, L.done);
  assert.ok(existsSync(path), path);
  assert.equal(statSync(path).mode & 0o777, 0o600);
  const w = await watched(s);
  assert.deepEqual(w.steps, ['copy', 'validation'], 'steps of a backup');
  assert.deepEqual(w.busy, ['true', 'false'], 'busy state of a backup');
  assert.deepEqual(w.running, [L.running.create], 'progress line of a backup');
  assert.deepEqual(w.errors, [], 'error notifications of a backup');
  const isolated = await s.execute(`return [...document.querySelectorAll('[data-testid="backup-status"] bdi')].map((b) => [b.getAttribute('dir'), b.textContent]);`);
  assert.deepEqual(isolated, [
    ['ltr', path.split('/').pop()],
    ['ltr', path],
  ]);
}

// Chooses `path` in the open dialog and confirms; answers what the page asked.
async function restore_backup(s, path) {
  await watch(s);
  await preset_dialog(s, 'open', path);
  await preset_dialog(s, 'message', true);
  await close_toasts(s);
  await s.click(RESTORE);
}

export async function backup_cycle(language) {
  const L = LOOKS[language];
  await withFiles(async (files) => {
    const older = join(files, 'avant-paiement.db');
    const latest = join(files, `quillance-${today_casablanca()}.db`);
    let data;

    await withPersistentProgram(async ({ start }) => {
      const s = await admin_signed_in(start);
      await set_language(s, language);
      data = await seed(s, language);
      await open_backup_page(s);
      await two_looks(s, 'backup-page', language);

      await create_backup(s, language, older);
      await two_looks(s, 'backup-done', language);

      // One more payment: the older backup now lacks validated history.
      await pay(s, data.invoice, 100_00);
      await restore_backup(s, older);
      const conflict = error_sentence('RESTORE_FINANCIAL_HISTORY_CONFLICT', language);
      await s.waitForText('.backup-error', conflict);
      let w = await watched(s);
      assert.equal(w.questions.length, 1);
      assert.ok(w.questions[0].message.startsWith(`${L.confirm}\n\n`), w.questions[0].message);
      assert.ok(w.questions[0].message.includes('avant-paiement.db'), w.questions[0].message);
      assert.equal(w.questions[0].options.kind, 'warning');
      assert.deepEqual(w.steps, ['validation', 'copy', 'validation'], 'steps of a refused restore');
      assert.deepEqual(w.running, [L.running.restore], 'progress line of a refused restore');
      // Told once as a notification, besides the message in the page.
      assert.deepEqual(w.errors.map((e) => e.text), [conflict], 'error notifications of a refused restore');
      assert.equal(await s.execute('return document.querySelector(".backup-page").getAttribute("aria-busy");'), 'false');
      // Still signed in, nothing replaced: the second payment is there.
      assert.equal((await call(s, 'documents.detail', { id: data.invoice })).financial.paid_cents, 400_00);
      await two_looks(s, 'backup-error', language);

      // The latest backup: the next action clears the message.
      await create_backup(s, language, latest);
      assert.equal(await s.execute('return !!document.querySelector(".backup-error");'), false);

      // Restored at once into this installation (the same history): everyone signs in again.
      await set_theme(s, 'dark');
      await restore_backup(s, latest);
      await s.waitForSelector('.startup-layout.startup-login');
      await toast(s, L.restored);
      await s.waitFor('return window.__backup_watch.info_closed === true;');
      await settle(s);
      await s.shot(`backup-restored-${language}-dark.png`);
      w = await watched(s);
      assert.ok(w.questions[0].message.includes(`quillance-${today_casablanca()}.db`), w.questions[0].message);
      assert.ok(w.questions[0].message.includes(L.date(today_casablanca())), w.questions[0].message);
      assert.deepEqual(w.steps, ['validation', 'copy', 'validation', 'checkpoint', 'swap'], 'steps of a restore');
      assert.equal(w.questions[1].options.kind, 'info');
      assert.deepEqual(w.errors, [], 'error notifications of a restore');
      await sign_in(s, ADMIN.username, ADMIN.password);
      await s.waitForSelector('.suite-shell');
      await set_theme(s, 'light');
    });

    // A new computer: a fresh installation, its own first administrator, then the restore.
    await withPersistentProgram(async ({ start }) => {
      const s = await start();
      await setup_admin(s, NEWCOMER);
      await sign_in(s, NEWCOMER.username, NEWCOMER.password);
      await s.waitForSelector('.suite-shell');
      await set_language(s, language);
      await open_backup_page(s);
      await restore_backup(s, latest);
      await s.waitForSelector('.startup-layout.startup-login');
      await toast(s, L.restored);
      await s.waitFor('return window.__backup_watch.info_closed === true;');
      await settle(s);
      await s.shot(`backup-restored-${language}-light.png`);
      const w = await watched(s);
      assert.deepEqual(w.steps, ['validation', 'copy', 'validation', 'checkpoint', 'swap'], 'steps of a restore on a new installation');
      assert.deepEqual(w.questions.map((q) => q.options.kind), ['warning', 'info']);
      assert.deepEqual(w.errors, [], 'error notifications of a restore on a new installation');

      // The backup's users replace the installation's own.
      await sign_in(s, ADMIN.username, ADMIN.password);
      await s.waitForSelector('.suite-shell');
      await open_page(s, 'clients');
      await wait_list(s, 'clients');
      const rows = await list_texts(s);
      assert.ok(rows.some((r) => r.includes(L.client.name)), JSON.stringify(rows));
      const invoice = await call(s, 'documents.detail', { id: data.invoice });
      assert.equal(invoice.document.number, data.number);
      assert.equal(invoice.financial.paid_cents, 400_00);
      // Work goes on: the adopted history takes a new payment.
      await pay(s, data.invoice, 50_00);
      assert.equal((await call(s, 'documents.detail', { id: data.invoice })).financial.paid_cents, 450_00);
    });
  });
}
