// A small W3C WebDriver client over fetch, for driving `quillance --automation` through
// WebKitWebDriver. No packages: Node 20's fetch is enough.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const SKIP = 77;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
  async waitFor(script, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.execute(script);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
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

  async screenshot(name) {
    const dir = process.env.TEST_OUTPUT_DIR;
    if (!dir) return;
    mkdirSync(dir, { recursive: true });
    const png = await this.call('GET', '/screenshot');
    writeFileSync(join(dir, name), Buffer.from(png, 'base64'));
  }
}

// Starts WebKitWebDriver and the program on a fresh data folder; calls `body(session, ctx)`,
// then ends both. Exits with SKIP when there is no display to run on.
export async function withProgram(body) {
  const binary = process.env.QUILLANCE_BINARY;
  if (!binary) throw new Error('QUILLANCE_BINARY is not set');
  if (!process.env.DISPLAY) {
    console.log('no DISPLAY: skipped');
    process.exit(SKIP);
  }
  const work = mkdtempSync(join(tmpdir(), 'quillance-e2e-'));
  const dataDir = join(work, 'data');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, XDG_STATE_HOME: join(work, 'state'), XDG_CACHE_HOME: join(work, 'cache') },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  let session;
  try {
    for (let i = 0; ; i++) {
      try {
        const res = await fetch(`${base}/status`);
        if (res.ok && (await res.json()).value.ready) break;
      } catch {
        /* not listening yet */
      }
      if (i > 100) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', '--data-dir', dataDir] },
          },
        },
      }),
    });
    const created = await res.json();
    if (!res.ok) throw new Error(`new session: ${JSON.stringify(created.value)}`);
    session = new Session(base, created.value.sessionId);
    await body(session, { work, dataDir });
  } finally {
    if (session) {
      await fetch(`${base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {});
    }
    driver.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}
