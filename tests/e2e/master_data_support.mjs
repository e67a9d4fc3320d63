// What the master-data end-to-end tests share: signing the administrator in on a fresh data folder,
// moving between pages, filling controlled fields, presetting the answers of the native dialogs
// (the program's seam under --automation) and waiting for notifications.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ADMIN, WAIT_MS, setup_admin, sign_in, sign_out, sleep } from './frame_support.mjs';

export { ADMIN, setup_admin, sign_in, sign_out, sleep };
export { withPersistentProgram } from './frame_support.mjs';

// A folder for the files a test writes and reads (import files, logo, exports), removed at the end.
export function withFiles(body) {
  const dir = mkdtempSync(join(tmpdir(), 'quillance-files-'));
  return Promise.resolve()
    .then(() => body(dir))
    .finally(() => rmSync(dir, { recursive: true, force: true }));
}

export async function admin_signed_in(start) {
  const s = await start();
  await setup_admin(s);
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');
  return s;
}

export async function open_page(s, page) {
  await s.click(`#sidebar-navigation [data-page="${page}"]`);
  await s.waitForSelector(`.page-content[data-current-page="${page}"]`);
}

// Sets a text field, select or text area the way typing would: through the element's own value
// setter, then the events the interface listens to. Answers the value the field held before.
const SET_VALUE = `const e = document.querySelector(arguments[0]);
  if (!e) return null;
  const before = e.value;
  const proto = e instanceof HTMLSelectElement ? HTMLSelectElement.prototype
    : e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, arguments[1]);
  e.dispatchEvent(new Event('input', { bubbles: true }));
  e.dispatchEvent(new Event('change', { bubbles: true }));
  return { before };`;

// A field the screen drew again with its old value has lost the typing (seen once on a loaded
// machine: a quantity typed just after a catalogue item was chosen). Judged on the screen's next
// turn, when its answer to the events is drawn; the field may show the typed text reworked (a
// prefix in capitals), so only a return to the old value counts as lost, and it is typed again.
export async function fill(s, css, value) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const set = await s.execute(SET_VALUE, [css, value]);
    assert.ok(set, `no field ${css}`);
    if (set.before === String(value)) return;
    const now = await s.execute('const e = document.querySelector(arguments[0]); return e ? e.value : null;', [css]);
    if (now !== set.before) return;
    assert.ok(Date.now() < end, `${css} keeps ${JSON.stringify(set.before)} instead of ${JSON.stringify(value)}`);
    console.log(`${css} came back to ${JSON.stringify(set.before)}; typed ${JSON.stringify(value)} again`);
  }
}

// Notifications stand over the bottom of the page; they are closed before a click that may lie
// under them.
export async function submit(s, formCss) {
  await close_toasts(s);
  await s.click(`${formCss} .ux-form-actions button[type="submit"]`);
}

export async function preset_dialog(s, dialog, answer) {
  const r = await s.bridge({ command: 'automation_dialog_answer', dialog, answer });
  assert.deepEqual(r, { ok: true, value: true }, `dialog preset refused: ${JSON.stringify(r)}`);
}

export function toast(s, text) {
  return s.waitFor(
    `return [...document.querySelectorAll('.ux-toast-text')].some((e) => e.textContent === ${JSON.stringify(text)});`,
  );
}

// Closes every notification and waits until none is left on screen: a click right after must not
// meet one that is still on its way out.
export async function close_toasts(s) {
  await s.waitFor('document.querySelectorAll(".ux-toast button").forEach((b) => b.click()); return !document.querySelector(".ux-toast");');
}

// The row of a list whose cells hold `text`.
export function row_css(id) {
  return `tr[data-id="${id}"]`;
}

export function row_id_with(s, text) {
  return s.waitFor(
    `const row = [...document.querySelectorAll('.records-workspace tbody tr')].find((r) => r.textContent.includes(${JSON.stringify(text)}));
     return row ? row.dataset.id : null;`,
  );
}

export async function row_menu(s, id, item) {
  await close_toasts(s);
  await s.click(`${row_css(id)} .ux-row-actions button[aria-haspopup="menu"]`);
  await s.waitForSelector(`.ux-menu [data-item="${item}"]`);
  await s.click(`.ux-menu [data-item="${item}"]`);
}

export function list_texts(s) {
  return s.execute(`return [...document.querySelectorAll('.records-workspace tbody tr')].map((r) => r.textContent);`);
}

export async function wait_list(s, page) {
  await s.waitForSelector(`.records-workspace[data-records-page="${page}"][data-view="list"]`);
  await s.waitFor('return !document.querySelector(".records-workspace .loading-state");');
}

export async function set_theme(s, theme) {
  const now = await s.execute('return document.documentElement.getAttribute("data-theme");');
  if (now !== theme) await s.click('.topbar-theme');
  await s.waitFor(`return document.documentElement.getAttribute("data-theme") === ${JSON.stringify(theme)};`);
}

export async function set_language(s, language) {
  const now = await s.execute('return document.documentElement.getAttribute("lang");');
  if (now !== language) await s.click('.topbar-language');
  await s.waitFor(`return document.documentElement.getAttribute("lang") === ${JSON.stringify(language)};`);
}

// Chooses a file in a file input: through WebDriver's own upload when the driver offers it, else by
// handing the page a File built from the same bytes.
export async function attach_file(s, css, path, bytes, name, type) {
  try {
    const id = await s.find(css);
    await s.call('POST', `/element/${id}/value`, { text: path });
    return;
  } catch {
    /* fall back below */
  }
  const ok = await s.execute(
    `const input = document.querySelector(arguments[0]);
     if (!input) return false;
     const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
     const transfer = new DataTransfer();
     transfer.items.add(new File([bytes], arguments[2], { type: arguments[3] }));
     input.files = transfer.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));
     return true;`,
    [css, Buffer.from(bytes).toString('base64'), name, type],
  );
  assert.ok(ok, `no file input ${css}`);
}

// Runs an operation through the page's own call path, as the screens do.
export function run_operation(s, operation, args = {}) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__quillance_frame.run(arguments[0], arguments[1]).then((v) => done({ value: v }), (e) => done({ error: e && e.message }));`,
    [operation, args],
  );
}

// Screenshots of one view in the four looks: French and Arabic, light and dark. `prepare` is
// called after each switch to bring the view back when the switch redrew it.
export async function four_looks(s, name, prepare = async () => {}) {
  for (const language of ['fr', 'ar']) {
    await set_language(s, language);
    for (const theme of ['light', 'dark']) {
      await set_theme(s, theme);
      await prepare(language, theme);
      await s.shot(`${name}-${language}-${theme}.png`);
    }
  }
  await set_theme(s, 'light');
  await set_language(s, 'fr');
}
