// What the frame's end-to-end tests add to webdriver.mjs: a program that can be restarted on the
// same data folder and web-view profile, element helpers, and screenshots under
// <build>/test-output/screenshots/.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SKIP, Session } from './webdriver.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function free_port() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class FrameSession extends Session {
  async find(css) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }

  async click(css) {
    const id = await this.find(css);
    await this.call('POST', `/element/${id}/click`, {});
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.call('POST', `/element/${id}/clear`, {});
    await this.call('POST', `/element/${id}/value`, { text });
  }

  text(css) {
    return this.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]);
  }

  waitForSelector(css, timeoutMs) {
    return this.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, timeoutMs);
  }

  waitForText(css, expected, timeoutMs) {
    return this.waitFor(
      `const e = document.querySelector(${JSON.stringify(css)}); return !!e && e.textContent === ${JSON.stringify(expected)};`,
      timeoutMs,
    );
  }

  async shot(name) {
    const dir = process.env.TEST_OUTPUT_DIR;
    if (!dir) return;
    const target = join(dir, 'screenshots');
    mkdirSync(target, { recursive: true });
    // Let transitions and fonts settle before the picture.
    await sleep(250);
    const png = await this.call('GET', '/screenshot');
    writeFileSync(join(target, name), Buffer.from(png, 'base64'));
  }
}

// One data folder and one web-view profile for the whole test; `start()` launches the program on
// them (again after `stop()`), so a restart sees the same database and the same local storage.
export async function withPersistentProgram(body) {
  const binary = process.env.QUILLANCE_BINARY;
  if (!binary) throw new Error('QUILLANCE_BINARY is not set');
  if (!process.env.DISPLAY) {
    console.log('no DISPLAY: skipped');
    process.exit(SKIP);
  }
  const work = mkdtempSync(join(tmpdir(), 'quillance-frame-'));
  const dataDir = join(work, 'data');
  mkdirSync(join(work, 'cache'), { recursive: true });
  mkdirSync(join(work, 'state'), { recursive: true });
  let running = null;

  const stop = async () => {
    if (!running) return;
    const { base, session, driver } = running;
    running = null;
    await fetch(`${base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {});
    driver.kill('SIGTERM');
    await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
  };

  const start = async () => {
    await stop();
    const port = await free_port();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, XDG_STATE_HOME: join(work, 'state'), XDG_CACHE_HOME: join(work, 'cache') },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const base = `http://127.0.0.1:${port}`;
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
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', '--data-dir', dataDir] } } },
      }),
    });
    const created = await res.json();
    if (!res.ok) {
      driver.kill('SIGTERM');
      throw new Error(`new session: ${JSON.stringify(created.value)}`);
    }
    const session = new FrameSession(base, created.value.sessionId);
    running = { base, session, driver };
    await session.waitFor('return document.readyState === "complete" && !!document.querySelector(".app");');
    return session;
  };

  try {
    await body({ start, stop, dataDir });
  } finally {
    await stop();
    // The program may still be finishing its last writes after the driver ended it.
    try {
      rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (e) {
      console.log(`left ${work}: ${e.message}`);
    }
  }
}

export const ADMIN = { name: 'Amina Benali', username: 'amina', password: 'correct horse 42' };

// On a start-up screen in setup mode: create the first administrator and wait for the sign-in form.
export async function setup_admin(s, admin = ADMIN) {
  await s.waitForSelector('form.startup-form input[name="confirmation"]');
  await s.type('input[name="name"]', admin.name);
  await s.type('input[name="username"]', admin.username);
  await s.type('input[name="password"]', admin.password);
  await s.type('input[name="confirmation"]', admin.password);
  await s.click('form.startup-form button[type="submit"]');
  await s.waitFor('return !!document.querySelector(".startup-layout.startup-login") && !!document.querySelector(".inline-success");');
}

export async function sign_in(s, username, password) {
  await s.waitForSelector('.startup-layout.startup-login form.startup-form');
  await s.type('input[name="username"]', username);
  await s.type('input[name="password"]', password);
  await s.click('form.startup-form button[type="submit"]');
}

export async function sign_out(s) {
  await s.click('.topbar-user > button');
  await s.click('.topbar-menu [data-action="logout"]');
  await s.waitForSelector('.startup-layout.startup-login');
}
