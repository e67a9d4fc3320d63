// The program's test seam for its native dialogs, under --automation: a preset answer serves the
// next dialog of its kind at once (open and save answer a path or null, the question true or
// false), each kind keeps its own, and a malformed preset is refused with the shell's message.
import assert from 'node:assert/strict';
import { withProgram } from './webdriver.mjs';

await withProgram(async (s) => {
  await s.waitFor('return document.readyState === "complete" && !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillance);');
  const preset = (dialog, answer) => s.bridge({ command: 'automation_dialog_answer', dialog, answer });

  assert.deepEqual(await preset('save', '/tmp/export.csv'), { ok: true, value: true });
  assert.deepEqual(await preset('open', null), { ok: true, value: true });
  assert.deepEqual(await preset('message', true), { ok: true, value: true });

  // The dialogs still read their options first: a malformed call is refused before any answer.
  const bad = await s.bridge({ command: 'dialog_save', options: { filters: 'csv' } });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /`filters`/);

  const save = await s.bridge({ command: 'dialog_save', options: { defaultPath: 'clients.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } });
  assert.deepEqual(save, { ok: true, value: '/tmp/export.csv' });
  const open = await s.bridge({ command: 'dialog_open', options: { filters: [{ name: 'CSV', extensions: ['csv'] }] } });
  assert.deepEqual(open, { ok: true, value: null });
  const ask = await s.bridge({ command: 'dialog_message', message: 'Supprimer ?', options: { kind: 'warning', okLabel: 'Supprimer', cancelLabel: 'Annuler' } });
  assert.deepEqual(ask, { ok: true, value: true });
  assert.deepEqual(await preset('message', false), { ok: true, value: true });
  const no = await s.bridge({ command: 'dialog_message', message: 'Désactiver ?', options: { kind: 'warning', okLabel: 'Désactiver', cancelLabel: 'Annuler' } });
  assert.deepEqual(no, { ok: true, value: false });

  // The page's own calls go the same way.
  assert.deepEqual(await preset('save', '/tmp/through-the-page.csv'), { ok: true, value: true });
  const chosen = await s.executeAsync(`const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.quillance.postMessage({ command: 'dialog_save', options: { defaultPath: 'x.csv' } }).then(done, (e) => done(String(e)));`);
  assert.equal(chosen, '/tmp/through-the-page.csv');

  for (const [dialog, answer, key] of [
    ['save', '', 'answer'],
    ['open', 3, 'answer'],
    ['message', 'oui', 'answer'],
    ['print', null, 'dialog'],
  ]) {
    const refused = await preset(dialog, answer);
    assert.equal(refused.ok, false, JSON.stringify([dialog, answer]));
    assert.match(refused.error, new RegExp(`\`${key}\``));
  }
});
console.log('e2e dialog seam: ok');
