// The real program under WebKitWebDriver: the interface is served from app://app/, the bridge
// answers "app.info", the content policy blocks inline scripts, and the bridge knows only the
// shell's own commands.
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeWork, requireDisplay, withProgram } from './webdriver.mjs';

// The program runs behind a wrapper that keeps its error stream, where the CSV command writes
// one line per call that reached the state.
requireDisplay();
const wrapperDir = makeWork('quillance-e2e-stderr-');
const stderrLog = join(wrapperDir, 'stderr.log');
if (process.env.QUILLANCE_BINARY) {
  const wrapper = join(wrapperDir, 'quillance');
  writeFileSync(wrapper, `#!/bin/sh\nexec '${process.env.QUILLANCE_BINARY}' "$@" 2>>'${stderrLog}'\n`);
  chmodSync(wrapper, 0o700);
  process.env.QUILLANCE_BINARY = wrapper;
}
const csvLines = () => {
  let text = '';
  try {
    text = readFileSync(stderrLog, 'utf8');
  } catch {
    /* nothing written yet */
  }
  return text.split('\n').filter((l) => l.startsWith('native-file csv '));
};

try {
  await withProgram(async (s, { dataDir }) => {
    await s.waitFor('return document.readyState === "complete" && !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillance);');
    assert.match(await s.url(), /^app:\/\/app\//);

    // One round trip through the bridge.
    const info = await s.bridge({ command: 'quillance_request', token: null, operation: 'app.info', args: {} });
    assert.equal(info.ok, true, `app.info failed: ${info.error}`);
    assert.equal(typeof info.value, 'object');
    // The same without the token key.
    const noToken = await s.bridge({ command: 'quillance_request', operation: 'app.info', args: {} });
    assert.equal(noToken.ok, true);

    // Failures reject with the bare code.
    const unknown = await s.bridge({ command: 'quillance_request', token: null, operation: 'App.Info', args: {} });
    assert.deepEqual(unknown, { ok: false, error: 'UNKNOWN_OPERATION' });
    const csv = await s.bridge({ command: 'quillance_save_csv', token: null, operation: 'records.list', args: {}, path: `${dataDir}/x.csv` });
    assert.deepEqual(csv, { ok: false, error: 'FORBIDDEN' });
    // A CSV export reaches the operation, whose session check refuses a call without a token.
    const anonymous = await s.bridge({ command: 'quillance_save_csv', token: null, operation: 'records.csv', args: { entity: 'clients' }, path: '/tmp/clients.csv' });
    assert.deepEqual(anonymous, { ok: false, error: 'UNAUTHORIZED' });
    // A call the shell refuses for its arguments reaches no state and leaves no line.
    const noPath = await s.bridge({ command: 'quillance_save_csv', token: null, operation: 'records.csv', args: {} });
    assert.equal(noPath.ok, false);
    assert.match(noPath.error, /`path`/);
    assert.deepEqual(csvLines(), [
      'native-file csv operation=records.list result=FORBIDDEN',
      'native-file csv operation=records.csv result=UNAUTHORIZED',
    ]);

    // Malformed calls are refused by the shell with its own message, naming the key.
    const numberToken = await s.bridge({ command: 'quillance_request', token: 7, operation: 'app.info', args: {} });
    assert.equal(numberToken.ok, false);
    assert.match(numberToken.error, /token/);
    const noArgs = await s.bridge({ command: 'quillance_request', token: null, operation: 'app.info' });
    assert.equal(noArgs.ok, false);
    assert.match(noArgs.error, /args/);

    // Only our commands exist on the bridge.
    const other = await s.bridge({ command: 'plugin:shell|open', path: '/' });
    assert.equal(other.ok, false);
    assert.match(other.error, /not found/);

    // The document command answers later, through the same reply channel: here the print
    // operation's own answer to a caller without a session.
    const doc = await s.bridge({ command: 'quillance_document', token: null, args: {}, action: 'print' });
    assert.deepEqual(doc, { ok: false, error: 'UNAUTHORIZED' });
    const badAction = await s.bridge({ command: 'quillance_document', token: null, args: {}, action: 'mail' });
    assert.deepEqual(badAction, { ok: false, error: 'FORBIDDEN' });

    // The content policy: an inline script added to the page does not run. Whether it ran is known
    // at once (an allowed inline script runs as it is added); the report of the refusal is an event
    // that comes later, waited for as such.
    const ran = await s.execute(`
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      return window.__inlineRan === true;`);
    assert.equal(ran, false);
    const refused = await s.waitFor('return window.__violations.some((d) => d.startsWith("script-src") || d.startsWith("default-src")) && window.__violations;');
    assert.ok(refused.length > 0, JSON.stringify(refused));

    // Images come from the origin or data URLs only, and nothing connects to another server: the
    // three loads end, and the policy reports both refusals.
    await s.execute(`
      window.__sources = { seen: [], r: null };
      document.addEventListener('securitypolicyviolation', (e) => window.__sources.seen.push(e.violatedDirective));
      const settle = (img, name) => new Promise((r) => { img.onload = () => r(name + ':loaded'); img.onerror = () => r(name + ':blocked'); });
      const logo = new Image();
      const logoDone = settle(logo, 'data');
      logo.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
      const remote = new Image();
      const remoteDone = settle(remote, 'remote');
      remote.src = 'http://127.0.0.1:9/logo.png';
      const fetched = fetch('http://127.0.0.1:9/x').then(() => 'fetch:done', () => 'fetch:blocked');
      Promise.all([logoDone, remoteDone, fetched]).then((r) => { window.__sources.r = r; });`);
    const sources = await s.waitFor(`const o = window.__sources;
      return o.r !== null && o.seen.some((d) => d.startsWith('img-src')) && o.seen.some((d) => d.startsWith('connect-src')) && o;`);
    assert.deepEqual(sources.r, ['data:loaded', 'remote:blocked', 'fetch:blocked']);

    // A document preview (a sandboxed frame with srcdoc) still loads; a frame that never loads
    // ends the script at the driver's script limit.
    const preview = await s.executeAsync(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', '');
      frame.srcdoc = '<!doctype html><p>preview</p>';
      frame.onload = () => done('loaded');
      document.body.appendChild(frame);`);
    assert.equal(preview, 'loaded');

    // The main view never leaves the interface's origin, not even for an empty page.
    await s.execute(`location.href = 'about:blank';`);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await s.url(), /^app:\/\/app\//);

    // A link to another scheme opens nothing inside the main view.
    await s.execute(`const a = document.createElement('a'); a.href = 'https://example.invalid/'; document.body.appendChild(a); a.click();`);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await s.url(), /^app:\/\/app\//);

    await s.screenshot('e2e-bridge.png');
  });
} finally {
  rmSync(wrapperDir, { recursive: true, force: true });
}
console.log('e2e bridge: ok');
