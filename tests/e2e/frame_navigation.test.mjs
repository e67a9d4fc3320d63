// The shell's keyboard and small-screen behaviour in the real window: the collapsed sidebar, the
// small-screen navigation (focus in and back, Tab cycling, Escape, closing on a wide resize and
// after choosing a page) and the user menu's Escape.
import assert from 'node:assert/strict';
import { ADMIN, setup_admin, sign_in, sleep, withPersistentProgram } from './frame_support.mjs';

const TAB = '\uE004';
const SHIFT = '\uE008';
const ESCAPE = '\uE00C';

async function keys(s, ...sequence) {
  const actions = [];
  for (const key of sequence) {
    if (Array.isArray(key)) {
      for (const k of key) actions.push({ type: 'keyDown', value: k });
      for (const k of [...key].reverse()) actions.push({ type: 'keyUp', value: k });
    } else {
      actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    }
  }
  await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.call('DELETE', '/actions');
}

const focused = `const e = document.activeElement;
  return e ? (e.dataset.page || e.getAttribute('aria-label') || e.className) : null;`;

async function resize(s, width) {
  await s.call('POST', '/window/rect', { width, height: 760 });
  await s.waitFor(`return Math.abs(window.innerWidth - ${width}) < 40;`);
}

await withPersistentProgram(async ({ start }) => {
  const s = await start();
  await setup_admin(s);
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');

  // Collapsing keeps the entries (icons only) and flips the button's name and state.
  await s.click('.sidebar-collapse');
  await s.waitForSelector('#app-navigation.sidebar-collapsed');
  assert.equal(await s.execute('return document.querySelector(".sidebar-collapse").getAttribute("aria-label");'), 'Développer la navigation');
  assert.equal(await s.execute('return document.querySelector(".sidebar-collapse").getAttribute("aria-expanded");'), 'false');
  assert.ok((await s.execute('return document.getElementById("app-navigation").getBoundingClientRect().width;')) < 120);
  await s.click('.sidebar-collapse');
  await s.waitFor('return !document.querySelector("#app-navigation.sidebar-collapsed");');

  // The user menu: Escape closes it and gives focus back to its button.
  await s.click('.topbar-user > button');
  await s.waitForSelector('.topbar-menu');
  assert.equal(await s.execute('return document.querySelector(".topbar-user > button").getAttribute("aria-expanded");'), 'true');
  await s.execute('document.querySelector(".topbar-menu button").focus();');
  await keys(s, ESCAPE);
  await s.waitFor('return !document.querySelector(".topbar-menu");');
  assert.equal(await s.execute(focused), 'Menu utilisateur');

  // Small screen: the sidebar is hidden behind the menu toggle.
  await resize(s, 820);
  await s.waitFor('return getComputedStyle(document.getElementById("app-navigation")).display === "none";');
  await s.click('.mobile-menu-toggle');
  await s.waitForSelector('#app-navigation.sidebar-open');
  assert.equal(await s.execute('return document.querySelector(".mobile-menu-toggle").getAttribute("aria-expanded");'), 'true');
  assert.ok(await s.execute('return !!document.querySelector(".sidebar-scrim");'));
  // Focus went to the first usable button of the sidebar (the close button; collapse is hidden).
  assert.equal(await s.execute(focused), 'Fermer la navigation');
  await keys(s, [SHIFT, TAB]);
  assert.equal(await s.execute(focused), 'backup');
  await keys(s, TAB);
  assert.equal(await s.execute(focused), 'Fermer la navigation');
  await keys(s, ESCAPE);
  await s.waitFor('return !document.querySelector("#app-navigation.sidebar-open");');
  assert.equal(await s.execute(focused), 'Développer la navigation');

  // Choosing a page closes it.
  await s.click('.mobile-menu-toggle');
  await s.waitForSelector('#app-navigation.sidebar-open');
  await s.click('#app-navigation [data-page="company"]');
  await s.waitFor('return !document.querySelector("#app-navigation.sidebar-open");');
  assert.equal(await s.text('.page-header h1'), 'Mon entreprise');

  // No key is handled while a modal dialog is on screen.
  await s.click('.mobile-menu-toggle');
  await s.waitForSelector('#app-navigation.sidebar-open');
  await s.execute(`const d = document.createElement('div'); d.id = 'fake-modal'; d.setAttribute('aria-modal', 'true');
    document.body.appendChild(d);`);
  await keys(s, ESCAPE);
  await sleep(200);
  assert.ok(await s.execute('return !!document.querySelector("#app-navigation.sidebar-open");'));
  await s.execute('document.getElementById("fake-modal").remove();');

  // A resize back above 900 pixels closes it.
  await resize(s, 1200);
  await s.waitFor('return !document.querySelector("#app-navigation.sidebar-open");');
  assert.equal(await s.execute('return getComputedStyle(document.getElementById("app-navigation")).display;'), 'block');
});
console.log('e2e frame navigation: ok');
