// A user whose role holds only a few permissions, in the real program: after the first
// administrator is set up, a role and a user of that role are written straight into the database
// (nothing in the program creates them yet), the program is restarted on the same data folder and
// the user signs in. The first page shown is the first permitted one in navigation order (not the
// first permission the role lists), the sidebar holds exactly the permitted pages in their groups,
// and the dashboard is neither offered nor served by the back end.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { ADMIN, setup_admin, sign_in, withPersistentProgram } from './frame_support.mjs';

const CLERK = { name: 'Karim Alaoui', username: 'karim', password: ADMIN.password };

// Stored on purpose in an order other than the navigation order: the landing page must follow the
// navigation (receivables, shown by "reports.view"), not the first name of the list (settings).
const CLERK_PERMISSIONS = ['settings.manage', 'reports.view'];

// Every value below is a constant of this file; the password hash is copied inside SQLite from
// the administrator's row, so the clerk signs in with the same password.
const seed_clerk = `
BEGIN;
INSERT INTO roles(id,name,permissions,active) VALUES('clerk','Clerk','${JSON.stringify(CLERK_PERMISSIONS)}',1);
INSERT INTO users(id,username,name,password_hash,role_id,active)
  SELECT '6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b','${CLERK.username}','${CLERK.name}',password_hash,'clerk',1
  FROM users WHERE username='${ADMIN.username}';
COMMIT;
SELECT count(*) FROM users WHERE role_id='clerk';
`;

function sqlite(db, sql) {
  // The program may still be finishing its last writes after it was ended: wait for its locks.
  return execFileSync('sqlite3', ['-batch', '-bail', '-cmd', '.timeout 10000', db], { input: sql, encoding: 'utf8' }).trim();
}

const sidebar_pages = 'return [...document.querySelectorAll("#sidebar-navigation [data-page]")].map((b) => b.dataset.page);';
const current_page = 'const e = document.querySelector(".nav-item[aria-current=page]"); return e ? e.dataset.page : null;';

await withPersistentProgram(async ({ start, stop, dataDir }) => {
  let s = await start();
  await setup_admin(s);
  await stop();

  const db = join(dataDir, 'quillance.db');
  assert.ok(existsSync(db), `no database at ${db}`);
  assert.equal(sqlite(db, seed_clerk), '1');

  s = await start();
  await sign_in(s, CLERK.username, CLERK.password);
  await s.waitForSelector('#app-navigation .nav-item[aria-current="page"]');

  // The back end loads the role's own list, in its stored order.
  await s.waitFor('return !!window.__quillance_frame;');
  const me = await s.executeAsync(`const done = arguments[arguments.length - 1];
    window.__quillance_frame.run('auth.me').then((v) => done(v), (e) => done({ error: e && e.message }));`);
  assert.equal(me.username, CLERK.username);
  assert.equal(me.role_id, 'clerk');
  assert.deepEqual(me.permissions, CLERK_PERMISSIONS);

  // Landing page: receivables, the first page in navigation order that the role permits.
  assert.equal(await s.execute(current_page), 'receivables');
  assert.equal(await s.text('.topbar-context'), 'Encaissements');
  assert.equal(await s.text('.user-name'), CLERK.name);
  assert.equal(
    await s.execute('return document.body.textContent.includes("Vous ne disposez pas des permissions nécessaires.");'),
    false,
  );

  // Only the permitted pages, in navigation order, in their groups; groups with nothing permitted
  // are not drawn at all.
  assert.deepEqual(await s.execute(sidebar_pages), ['receivables', 'reports', 'settings']);
  assert.equal(await s.execute('return document.querySelectorAll("#sidebar-navigation .sidebar-group").length;'), 3);
  await s.shot('shell-role-limited-fr-light.png');

  // The other permitted pages open from the sidebar.
  await s.click('#sidebar-navigation [data-page="reports"]');
  await s.waitFor('return document.querySelector(".nav-item[aria-current=page]").dataset.page === "reports";');
  assert.equal(await s.text('.topbar-context'), 'Analyse');
  await s.click('#sidebar-navigation [data-page="settings"]');
  await s.waitFor('return document.querySelector(".nav-item[aria-current=page]").dataset.page === "settings";');
  assert.equal(await s.text('.topbar-context'), 'Administration');
  assert.equal(await s.text('.page-header h1'), 'Paramètres');

  // The dashboard is not reachable: no entry for it anywhere in the shell, and its data call,
  // made through the page's own call path, is refused by the back end.
  assert.equal(await s.execute('return document.querySelectorAll("[data-page=dashboard]").length;'), 0);
  const refused = await s.executeAsync(`const done = arguments[arguments.length - 1];
    window.__quillance_frame.run('dashboard').then(() => done('resolved'), (e) => done(e && e.message));`);
  assert.equal(refused, 'FORBIDDEN');
  // A refusal is not a lost session: the user stays signed in on the same page.
  assert.ok(await s.execute('return !!document.querySelector(".suite-shell");'));
  assert.equal(await s.execute(current_page), 'settings');
});
console.log('e2e frame roles: ok');
