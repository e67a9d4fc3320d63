// First start of the real program on a fresh data folder: the first administrator is created,
// signs in and lands on the first page the role permits; sign-out returns to the sign-in form; a
// wrong password shows the translated refusal and the sixth attempt after five failures the
// throttling message.
import assert from 'node:assert/strict';
import { ADMIN, setup_admin, sign_in, sign_out, withPersistentProgram } from './frame_support.mjs';

await withPersistentProgram(async ({ start }) => {
  const s = await start();

  // A new database opens in setup mode, in French, left to right.
  await s.waitForSelector('form.startup-form input[name="confirmation"]');
  assert.equal(await s.text('.startup-heading h1'), 'Créer le premier administrateur');
  assert.equal(await s.execute('return document.documentElement.getAttribute("dir");'), 'ltr');
  assert.equal(await s.execute('return localStorage.getItem("tavmir-quillance-language");'), 'fr');
  await s.shot('startup-setup-fr-light.png');

  // A short password is stopped by the form itself: nothing is sent, the screen stays in setup.
  await s.type('input[name="name"]', ADMIN.name);
  await s.type('input[name="username"]', ADMIN.username);
  await s.type('input[name="password"]', 'short');
  await s.type('input[name="confirmation"]', 'short');
  await s.click('form.startup-form button[type="submit"]');
  assert.equal(await s.execute('return document.querySelector("input[name=password]").validity.tooShort;'), true);
  assert.equal(await s.execute('return !!document.querySelector(".startup-login");'), false);

  // Different password and confirmation: the mismatch line, still in setup.
  await s.type('input[name="password"]', ADMIN.password);
  await s.type('input[name="confirmation"]', `${ADMIN.password}!`);
  await s.click('form.startup-form button[type="submit"]');
  await s.waitForText('#startup-error', 'Les mots de passe ne correspondent pas.');

  // While the first administrator is created the button turns busy and the frame's working line
  // says so, until the sign-in form follows.
  await s.execute(`window.__working = [];
    new MutationObserver(() => {
      const line = document.querySelector('.ux-working');
      const busy = !!document.querySelector('form.startup-form button[type="submit"][aria-busy="true"]');
      if (line || busy) window.__working.push([line ? line.dataset.working : null, line ? line.textContent : null, busy]);
    }).observe(document.body, { subtree: true, childList: true, attributes: true });`);
  await setup_admin(s);
  const seen = await s.execute('return window.__working;');
  assert.ok(
    seen.some(([label, text, busy]) => label === 'setupBusy' && text === 'Création de l’administrateur…' && busy),
    JSON.stringify(seen),
  );
  assert.equal(await s.execute('return document.querySelector(".ux-working");'), null);
  assert.equal(await s.text('.inline-success'), 'Administrateur créé. Connectez-vous pour continuer.');
  assert.equal(await s.text('.startup-heading h1'), 'Connexion');
  assert.equal(await s.execute('return document.querySelector("input[name=username]").value;'), '');
  await s.shot('startup-login-fr-light.png');

  // The administrator holds every permission: the first page is the dashboard.
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('#app-navigation .nav-item[aria-current="page"]');
  assert.equal(await s.execute('return document.querySelector(".nav-item[aria-current=page]").dataset.page;'), 'dashboard');
  assert.equal(await s.text('.page-header h1'), 'Tableau de bord');
  assert.equal(await s.text('.topbar-context'), 'Général');
  assert.equal(await s.text('.user-name'), ADMIN.name);
  const pages = await s.execute('return [...document.querySelectorAll("#sidebar-navigation [data-page]")].map((b) => b.dataset.page);');
  assert.deepEqual(pages, [
    'dashboard', 'clients', 'catalog', 'quotations', 'orders', 'deliveries', 'invoices', 'credits',
    'payments', 'receivables', 'reports', 'company', 'users', 'roles', 'settings', 'backup',
  ]);
  await s.shot('shell-fr-light.png');

  // Moving between pages changes the current entry and the context label.
  await s.click('#sidebar-navigation [data-page="reports"]');
  await s.waitFor('return document.querySelector(".nav-item[aria-current=page]").dataset.page === "reports";');
  assert.equal(await s.text('.topbar-context'), 'Analyse');
  assert.equal(await s.text('.ux-page-header h1'), 'Rapports');

  await sign_out(s);
  assert.equal(await s.execute('return document.querySelector("input[name=password]").value;'), '');

  // Wrong password: the translated refusal in the error line, no notification.
  await sign_in(s, ADMIN.username, 'not the password');
  await s.waitForText('#startup-error', 'Identifiant ou mot de passe incorrect.');
  assert.equal(await s.execute('return document.querySelectorAll(".ux-toast").length;'), 0);
  for (let i = 2; i <= 5; i++) {
    await s.execute('document.getElementById("startup-error").textContent = "";');
    await sign_in(s, ADMIN.username, `wrong ${i}`);
    await s.waitForText('#startup-error', 'Identifiant ou mot de passe incorrect.');
  }
  // Five failures: the next attempt, even with the right password and another letter case, waits.
  await sign_in(s, ADMIN.username.toUpperCase(), ADMIN.password);
  await s.waitForText('#startup-error', 'Réessayez dans une minute.');
  assert.equal(await s.execute('return !!document.querySelector(".suite-shell");'), false);
  await s.shot('startup-throttled-fr-light.png');
});
console.log('e2e frame start-up: ok');
