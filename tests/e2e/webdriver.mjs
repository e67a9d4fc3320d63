// A small W3C WebDriver client over fetch, for driving `quillance --automation` through
// WebKitWebDriver. No packages: Node 20's fetch is enough.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const SKIP = 77;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long any wait for the program's own signal (an element, a busy flag clearing, a reply) may
// last before the test fails. A signal comes in well under a second on an idle machine and in a
// few seconds on a loaded one; the limit only turns a signal that never comes into a message that
// names it, so it is set far above any machine's pace and far below the tests' own time limits.
// Nothing waits for a fixed time instead of a signal.
export const WAIT_MS = 150_000;

// A wait that lasts this long is named in the test's output while it goes on: the log of a slow
// run then shows where the time went.
const SLOW_WAIT_MS = 20_000;

// Ends the test as skipped when there is no display to run on.
export function requireDisplay() {
  if (!process.env.DISPLAY) {
    console.log('no DISPLAY: skipped');
    process.exit(SKIP);
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async call(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(data.value)}`);
    return data.value;
  }

  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, args = []) {
    return this.call('POST', '/execute/async', { script, args });
  }

  url() {
    return this.call('GET', '/url');
  }

  // Waits until `script` (a function body) returns a truthy value.
  //
  // The driver has answered "unknown error" with no message, once in many runs on a loaded
  // machine, to such a check on a page that was on screen (just after the first administrator's
  // form was sent). Asking a check again changes nothing, so it is asked again; a fourth such
  // answer in a row fails, so a page that stops answering is not hidden.
  async waitFor(script, timeoutMs = WAIT_MS, args = []) {
    const start = Date.now();
    let told = false;
    let refused = 0;
    for (;;) {
      let v;
      try {
        v = await this.execute(script, args);
        refused = 0;
      } catch (e) {
        if (!String(e.message).includes('"unknown error"') || ++refused > 3) throw e;
        console.log(`the driver answered "unknown error" to a check; asked again: ${script}`);
        await sleep(250);
        continue;
      }
      if (v) return v;
      const waited = Date.now() - start;
      if (waited > timeoutMs) throw new Error(`timed out after ${Math.round(waited / 1000)} s waiting for: ${script}`);
      if (!told && waited > SLOW_WAIT_MS) {
        told = true;
        console.log(`still waiting after ${Math.round(waited / 1000)} s for: ${script}`);
      }
      await sleep(100);
    }
  }

  // Sends one message through the page's bridge: {ok: true, value} or {ok: false, error}.
  bridge(message) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.quillance.postMessage(arguments[0]).then(
         (value) => done({ ok: true, value }),
         (e) => done({ ok: false, error: e && e.message !== undefined ? e.message : String(e) }));`,
      [message],
    );
  }

  // Saves a picture of the window as $TEST_OUTPUT_DIR/<name> (name may hold a sub-folder);
  // nothing when the variable is not set.
  async screenshot(name) {
    const dir = process.env.TEST_OUTPUT_DIR;
    if (!dir) return;
    const path = join(dir, name);
    mkdirSync(join(path, '..'), { recursive: true });
    const png = await this.call('GET', '/screenshot');
    writeFileSync(path, Buffer.from(png, 'base64'));
  }
}

// Starts WebKitWebDriver on a free port and waits until it is ready. `env` adds to the
// environment of the driver, and so of the browser it launches.
export async function startDriver(env = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (driver.exitCode !== null || driver.signalCode !== null) return;
    const exited = new Promise((r) => driver.once('exit', r));
    driver.kill('SIGTERM');
    // A driver stuck on a browser that no longer answers does not end on SIGTERM.
    const forced = setTimeout(() => driver.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(forced);
  };
  const started = Date.now();
  try {
    for (;;) {
      try {
        const res = await fetch(`${base}/status`);
        if (res.ok && (await res.json()).value.ready) break;
      } catch {
        /* not listening yet */
      }
      if (Date.now() - started > WAIT_MS) throw new Error(`WebKitWebDriver did not start in ${WAIT_MS / 1000} s`);
      await sleep(100);
    }
  } catch (e) {
    await stop();
    throw e;
  }
  return { base, stop };
}

// Held while a driver launches its browser. Each driver picks a free port for its browser's
// inspector server just before the launch, so two tests launching at the same moment can pick
// one port: one driver then reaches the other test's program, which refuses a second automation
// session ("already has an active automation session"), and its test waits until its time
// limit. Launches are taken one at a time across the tests of one machine. The lock is a socket
// in the abstract namespace, which the system frees when its holder ends, killed or not.
const LAUNCH_LOCK = '\0quillance-e2e-browser-launch';

async function holdLaunchLock() {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const server = createServer();
    const taken = await new Promise((resolve, reject) => {
      server.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(false) : reject(e)));
      server.listen(LAUNCH_LOCK, () => resolve(true));
    });
    if (taken) return () => new Promise((r) => server.close(() => r()));
    if (Date.now() > end) throw new Error('another test kept the browser launch for the whole wait');
    await sleep(100);
  }
}

// Opens a session on a running driver with the given browser (binary and arguments).
export async function openSession(base, browserOptions, SessionClass = Session) {
  const release = await holdLaunchLock();
  let res;
  try {
    res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions } } }),
    });
  } finally {
    await release();
  }
  const created = await res.json();
  if (!res.ok) throw new Error(`new session: ${JSON.stringify(created.value)}`);
  const session = new SessionClass(base, created.value.sessionId);
  // The driver ends a script after 30 s by default; the page's own calls run as scripts (an
  // operation, a PDF written by the print window) and may take longer on a loaded machine.
  await session.call('POST', '/timeouts', { script: WAIT_MS });
  return session;
}

export function closeSession(session) {
  return fetch(`${session.base}/session/${session.id}`, { method: 'DELETE', signal: AbortSignal.timeout(15000) }).catch(() => {});
}

// Ends, by force, every process whose command line names `marker` (a test's own work folder).
// After a failed step the driver can leave the program running; the program keeps the test's
// output open, and the test would then run into its time limit instead of failing.
export function killLeftovers(marker) {
  for (const pid of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(pid) || Number(pid) === process.pid) continue;
    let cmdline;
    try {
      cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    if (!cmdline.split('\0').includes(marker)) continue;
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
}

// Launches the program under automation on a work folder: its data folder is <work>/data, and its
// web-view profile and caches live under <work>/state and <work>/cache, so two launches on the same
// work folder see the same database and local storage. Returns the session and `close()`, which
// ends the program and the driver.
export async function launchProgram(work, SessionClass = Session) {
  const binary = process.env.QUILLANCE_BINARY;
  if (!binary) throw new Error('QUILLANCE_BINARY is not set');
  const dataDir = join(work, 'data');
  const state = join(work, 'state');
  const cache = join(work, 'cache');
  // Created up front: Mesa complains about a cache folder that does not exist.
  mkdirSync(state, { recursive: true });
  mkdirSync(cache, { recursive: true });
  const driver = await startDriver({ XDG_STATE_HOME: state, XDG_CACHE_HOME: cache });
  let session;
  try {
    session = await openSession(driver.base, { binary, args: ['--automation', '--data-dir', dataDir] }, SessionClass);
  } catch (e) {
    await driver.stop();
    throw e;
  }
  const close = async () => {
    await closeSession(session);
    await driver.stop();
    killLeftovers(dataDir);
  };
  return { session, dataDir, close };
}

// Removes a work folder. The web view's helper processes can outlive the program by a moment and
// write their last files after a first removal, so the folder is removed again until it stays
// gone; one that will not go is reported and left.
export async function removeWork(work) {
  for (let i = 0; i < 10; i++) {
    try {
      rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch (e) {
      if (i === 9) console.log(`left ${work}: ${e.message}`);
    }
    await sleep(300);
    if (!existsSync(work)) return;
  }
  console.log(`left ${work}`);
}

export function makeWork(prefix = 'quillance-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Starts WebKitWebDriver and the program on a fresh data folder; calls `body(session, ctx)`,
// then ends both. Exits with SKIP when there is no display to run on.
export async function withProgram(body) {
  if (!process.env.QUILLANCE_BINARY) throw new Error('QUILLANCE_BINARY is not set');
  requireDisplay();
  const work = makeWork();
  try {
    const { session, dataDir, close } = await launchProgram(work);
    try {
      await body(session, { work, dataDir });
    } finally {
      await close();
    }
  } finally {
    await removeWork(work);
  }
}
