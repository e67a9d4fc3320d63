// What the frame's end-to-end tests add to webdriver.mjs: a program that can be restarted on the
// same data folder and web-view profile, element helpers, and screenshots under
// <build>/test-output/screenshots/.
import { join } from 'node:path';
import { Session, WAIT_MS, launchProgram, makeWork, removeWork, requireDisplay, sleep } from './webdriver.mjs';

export { sleep, WAIT_MS };

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Watches where the next mouse click goes: whether it reaches the element `css` names now and, when
// it does not, what it hit instead, both judged as the click happens (a click can redraw its own
// button). Options are left out: the driver selects them without a click on them. Page code,
// placed in the scripts below.
const WATCH = `function watch(css) {
    const e = document.querySelector(css);
    window.__e2e_click = { target: e, hits: [] };
    if (!window.__e2e_click_listener) {
      window.__e2e_click_listener = true;
      window.addEventListener('click', (ev) => {
        const w = window.__e2e_click;
        if (!w) return;
        const t = ev.target;
        if (w.target.contains(t)) return w.hits.push('target');
        const control = t instanceof Element ? t.closest('button, a[href], input, select, textarea, label, summary, [role], [tabindex]') : null;
        w.hits.push(control ? control.outerHTML.slice(0, 200) : 'inert');
      }, true);
    }
    return !!e && !(e instanceof HTMLOptionElement);
  }`;

// Where the element stands, over two drawn frames: 'missing', 'disabled', 'moving' (its box changed
// between the frames: a reply still filling the page above it, a scroll to a focused heading) or
// 'ready', when the next click starts being watched (below). Run as an asynchronous script.
const SETTLED = `const done = arguments[arguments.length - 1];
  ${WATCH}
  const css = arguments[0];
  const box = () => {
    const e = document.querySelector(css);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height, window.scrollX, window.scrollY].join();
  };
  const first = box();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const e = document.querySelector(css);
    if (!e || first === null) return done('missing');
    if (e.disabled || e.closest('fieldset:disabled') || e.getAttribute('aria-disabled') === 'true') return done('disabled');
    if (box() !== first) return done('moving');
    done(watch(css) ? 'ready' : 'ready-unwatched');
  }));`;

// Where the watched click went: 'target', 'none', 'inert' (on something that does nothing with a
// click: text, a card, a table cell) or the description of the control it hit instead.
const LANDED = `const hits = window.__e2e_click ? window.__e2e_click.hits : [];
  if (hits.includes('target')) return 'target';
  return hits.find((h) => h !== 'inert') ?? (hits.length > 0 ? 'inert' : 'none');`;

export class FrameSession extends Session {
  async find(css) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }

  // Waits until the element is on the page, enabled and standing still over two frames; answers
  // whether the next click on it is watched.
  async settle(css) {
    const end = Date.now() + WAIT_MS;
    let state;
    let moved = 0;
    let unparsed = 0;
    for (;;) {
      try {
        state = await this.executeAsync(SETTLED, [css]);
      } catch (e) {
        // The driver has answered "Could not parse script result", once in many runs, to this
        // check on a page that was on screen and then passed it on the next try. The check
        // changes nothing, so it is asked again, three times at most: a real failure still fails.
        if (!String(e.message).includes('Could not parse script result') || ++unparsed > 3) throw e;
        console.log(`the driver could not read the check on ${css}; asked again`);
        await sleep(250);
        continue;
      }
      if (state === 'ready' || state === 'ready-unwatched') break;
      if (Date.now() > end) throw new Error(`${css} stays ${state}`);
      if (state === 'moving') moved += 1;
      await sleep(50);
    }
    // Said in the output: how often a click would have been sent to a moving page.
    if (moved > 0) console.log(`${css} was still moving ${moved} time(s) before the click`);
    return state === 'ready';
  }

  // A user's click: the driver computes where the element is and sends the mouse there. A page that
  // is still moving (a panel filling above the element, a heading scrolled to when it takes the
  // focus) can put something else under that point in between, and the click then does nothing or
  // something else; the test would only see it much later, as a wait that never ends. So the click
  // waits for the element to stand still, and checks where the click went: one that fell on an
  // inert spot is sent again, one that hit another control fails here and names that control.
  //
  // The driver has also refused a click as intercepted, once, on two loaded cores: another element
  // stood at the control's centre for a moment; it clicked nothing, so the click is sent again.
  //
  // The driver has also answered "unknown error" with no message, once in many runs on a loaded
  // machine, to a click on a control standing still on screen. A watched click then tells whether
  // it arrived: one that reached its target is done, one that never arrived is sent again (three
  // such answers at most, so a real failure still fails); an unwatched one fails as before.
  async click(css) {
    const end = Date.now() + WAIT_MS;
    let refused = 0;
    for (;;) {
      const watched = await this.settle(css);
      const id = await this.find(css);
      try {
        await this.call('POST', `/element/${id}/click`, {});
      } catch (e) {
        // The driver found another element at the control's centre and clicked nothing: something
        // still moving over it (a panel closing, a message fading) on a loaded machine. Sent again
        // until the wait ends, so a control that stays covered still fails with this answer.
        if (String(e.message).includes('"element click intercepted"') && Date.now() < end) {
          await sleep(100);
          continue;
        }
        if (!watched || !String(e.message).includes('"unknown error"') || ++refused > 3) throw e;
        console.log(`the driver answered "unknown error" to a click on ${css}; checking where it went`);
      }
      if (!watched) return;
      const landed = await this.execute(LANDED);
      if (landed === 'target') return;
      if (landed !== 'inert' && landed !== 'none') throw new Error(`a click on ${css} landed on ${landed}`);
      if (Date.now() > end) throw new Error(`a click on ${css} never reached it (${landed})`);
      console.log(`a click on ${css} fell beside it (${landed}); clicked again`);
    }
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
