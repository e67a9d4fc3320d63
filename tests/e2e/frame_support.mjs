// What the frame's end-to-end tests add to webdriver.mjs: a program that can be restarted on the
// same data folder and web-view profile, element helpers, and screenshots under
// <build>/test-output/screenshots/.
import { join } from 'node:path';
import { Session, launchProgram, makeWork, removeWork, requireDisplay, sleep } from './webdriver.mjs';

export { sleep };

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class FrameSession extends Session {
  async find(css) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }

  async click(css) {
    const id = await this.find(css);
    await this.call('POST', `/element/${id}/click`, {});
  }

  // The driver has answered "unknown error", once in many runs, to typing into a field that was
  // on screen (the sign-in form just after a forced sign-out); the same step then passes. The
  // field is found again and typed afresh, three times at most, so a real failure still fails.
  async type(css, text) {
    for (let attempt = 1; ; attempt++) {
      try {
        const id = await this.find(css);
        await this.call('POST', `/element/${id}/clear`, {});
        await this.call('POST', `/element/${id}/value`, { text });
        return;
      } catch (e) {
        if (attempt === 3) throw e;
        await sleep(250);
      }
    }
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
    // Let transitions and fonts settle before the picture.
    await sleep(250);
    await this.screenshot(join('screenshots', name));
  }
}

// One work folder (data folder and web-view profile) for the whole test; `start()` launches the
// program on it (again after `stop()`), so a restart sees the same database and the same local storage.
export async function withPersistentProgram(body) {
  if (!process.env.QUILLANCE_BINARY) throw new Error('QUILLANCE_BINARY is not set');
  requireDisplay();
  const work = makeWork('quillance-frame-');
  let running = null;

  const stop = async () => {
    if (!running) return;
    const { close } = running;
    running = null;
    await close();
  };

  const start = async () => {
    await stop();
    running = await launchProgram(work, FrameSession);
    await running.session.waitFor('return document.readyState === "complete" && !!document.querySelector(".app");');
    return running.session;
  };

  try {
    await body({ start, stop, dataDir: join(work, 'data') });
  } finally {
    await stop();
    await removeWork(work);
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
