// Language, theme and session across a restart of the real program: Arabic turns the document
// right to left and moves the sidebar to the right; theme and language come back after a restart
// on the same data folder, which also loses the in-memory session; a call through the page with a
// token the back end does not know returns to the sign-in form with one notification.
import assert from 'node:assert/strict';
import { ADMIN, setup_admin, sign_in, sign_out, withPersistentProgram } from './frame_support.mjs';

const root_state = `return {
  dir: document.documentElement.getAttribute('dir'),
  lang: document.documentElement.getAttribute('lang'),
  theme: document.documentElement.getAttribute('data-theme'),
  storedLanguage: localStorage.getItem('tavmir-quillance-language'),
  storedTheme: localStorage.getItem('tavmir-quillance-theme'),
};`;

const sidebar_side = `const r = document.getElementById('app-navigation').getBoundingClientRect();
  return r.left + r.width / 2 > window.innerWidth / 2 ? 'right' : 'left';`;

await withPersistentProgram(async ({ start }) => {
  let s = await start();
  await setup_admin(s);
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');
  assert.equal(await s.execute(sidebar_side), 'left');
  assert.equal(await s.execute('return document.querySelector(".topbar-language").textContent;'), 'العربية');

  // Arabic from the top bar: right to left, the sidebar on the right, texts translated at once.
  await s.click('.topbar-language');
  await s.waitFor('return document.documentElement.getAttribute("dir") === "rtl";');
  assert.deepEqual(await s.execute(root_state), { dir: 'rtl', lang: 'ar', theme: 'light', storedLanguage: 'ar', storedTheme: 'light' });
  assert.equal(await s.execute(sidebar_side), 'right');
  assert.equal(await s.text('.page-header h1'), 'لوحة القيادة');
  assert.equal(await s.execute('return document.querySelector(".topbar-language").textContent;'), 'FR');
  await s.shot('shell-ar-light.png');

  await s.click('.topbar-theme');
  await s.waitFor('return document.documentElement.getAttribute("data-theme") === "dark";');
  assert.equal(await s.execute('return localStorage.getItem("tavmir-quillance-theme");'), 'dark');
  await s.shot('shell-ar-dark.png');

  await s.click('.topbar-language');
  await s.waitFor('return document.documentElement.getAttribute("dir") === "ltr";');
  await s.shot('shell-fr-dark.png');
  await s.click('.topbar-language');
  await s.waitFor('return document.documentElement.getAttribute("dir") === "rtl";');

  await sign_out(s);
  assert.equal(await s.text('.startup-heading h1'), 'تسجيل الدخول');
  await s.shot('startup-login-ar-dark.png');

  // Restart on the same data folder: Arabic and dark from the first drawing of the start-up
  // screen, and nobody signed in (the session lived in the old process's memory).
  s = await start();
  await s.waitForSelector('.startup-layout.startup-login');
  assert.deepEqual(await s.execute(root_state), { dir: 'rtl', lang: 'ar', theme: 'dark', storedLanguage: 'ar', storedTheme: 'dark' });
  assert.equal(await s.text('.startup-heading h1'), 'تسجيل الدخول');
  assert.equal(await s.execute('return document.querySelector(".startup-controls select").value;'), 'ar');

  // The start-up controls: the theme button and the language select.
  await s.click('.startup-controls .theme-toggle');
  await s.waitFor('return document.documentElement.getAttribute("data-theme") === "light";');
  await s.shot('startup-login-ar-light.png');
  await s.click('.startup-controls select option[value="fr"]');
  await s.waitFor('return document.documentElement.getAttribute("dir") === "ltr";');
  assert.equal(await s.text('.startup-heading h1'), 'Connexion');
  await s.click('.startup-controls .theme-toggle');
  await s.waitFor('return document.documentElement.getAttribute("data-theme") === "dark";');
  await s.shot('startup-login-fr-dark.png');

  // A token the back end does not know, sent through the page's own call path: back to the
  // sign-in form, with exactly one notification.
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');
  await s.waitFor('return !!window.__quillance_frame;');
  const answer = await s.executeAsync(`const done = arguments[arguments.length - 1];
    const frame = window.__quillance_frame;
    frame.set_session_token('00000000-0000-4000-8000-000000000000');
    frame.run('auth.me').then(() => done('resolved'), (e) => done(e && e.message));`);
  assert.equal(answer, 'UNAUTHORIZED');
  await s.waitForSelector('.startup-layout.startup-login');
  assert.equal(await s.execute('return document.querySelectorAll(".ux-toast").length;'), 1);
  assert.equal(await s.text('.ux-toast .ux-toast-text'), 'Session expirée. Reconnectez-vous.');
  assert.equal(await s.execute('return document.querySelector(".ux-toast").getAttribute("role");'), 'alert');
  await s.shot('startup-unauthorized-fr-dark.png');

  // Signing in again works and leaves no unsaved-changes question behind.
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');
  assert.equal(await s.execute('return !!document.querySelector("[aria-modal=true]");'), false);
});
console.log('e2e frame language, theme and session: ok');
