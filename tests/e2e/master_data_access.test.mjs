// Roles and users in the real program, in French and in Arabic: a role is made with the permission
// picker (its companions checked by themselves), a user is given that role, and each save ends the
// session; the new user then signs in and sees exactly the pages of the role. Pictures of the
// picker in both languages and themes.
import assert from 'node:assert/strict';
import {
  ADMIN,
  admin_signed_in,
  fill,
  four_looks,
  open_page,
  run_operation,
  sign_in,
  sign_out,
  submit,
  toast,
  wait_list,
  withPersistentProgram,
} from './master_data_support.mjs';

const ROLE_FORM = 'form[data-form="roles"]';
const USER_FORM = 'form[data-form="users"]';
const PASSWORD = 'un mot de passe sûr 7';

const sidebar_pages = 'return [...document.querySelectorAll("#sidebar-navigation [data-page]")].map((b) => b.dataset.page);';
const checked = (code) => `return document.querySelector('${ROLE_FORM} input[value="${code}"]').checked;`;

async function create_role(s, name, codes, saved, pictures) {
  await open_page(s, 'roles');
  await wait_list(s, 'roles');
  await s.click('.records-workspace [data-action="create"]');
  await s.waitForSelector(ROLE_FORM);
  await fill(s, `${ROLE_FORM} [name="name"]`, name);
  for (const code of codes) await s.click(`${ROLE_FORM} input[value="${code}"]`);
  if (pictures) {
    await four_looks(s, 'role-picker', () =>
      s.execute('document.querySelector(".records-permission-picker").scrollIntoView({ block: "start" });'),
    );
  }
  await submit(s, ROLE_FORM);
  // The save ended every session, this one included.
  await toast(s, saved);
  await s.waitForSelector('.startup-layout.startup-login');
}

async function create_user(s, user, role_name, saved) {
  await open_page(s, 'users');
  await wait_list(s, 'users');
  const roles = await run_operation(s, 'records.list', { entity: 'roles' });
  const role = roles.value.find((r) => r.name === role_name);
  assert.ok(role, `no role ${role_name}`);
  await s.click('.records-workspace [data-action="create"]');
  await s.waitForSelector(USER_FORM);
  await fill(s, `${USER_FORM} [name="name"]`, user.name);
  await fill(s, `${USER_FORM} [name="username"]`, user.username);
  await fill(s, `${USER_FORM} [name="role_id"]`, role.id);
  await fill(s, `${USER_FORM} [name="password"]`, PASSWORD);
  await submit(s, USER_FORM);
  await toast(s, saved);
  await s.waitForSelector('.startup-layout.startup-login');
}

await withPersistentProgram(async ({ start }) => {
  const s = await admin_signed_in(start);

  // French: a sales role that manages clients and sees the catalogue.
  await open_page(s, 'roles');
  await wait_list(s, 'roles');
  await s.click('.records-workspace [data-action="create"]');
  await s.waitForSelector(ROLE_FORM);
  await s.click(`${ROLE_FORM} input[value="clients.manage"]`);
  assert.equal(await s.execute(checked('clients.view')), true, 'client editing brings the client view');
  await s.click(`${ROLE_FORM} input[value="clients.view"]`);
  assert.equal(await s.execute(checked('clients.manage')), false, 'the view takes its rights with it');
  // Leaving the changed form asks first.
  await s.click('.records-workspace .records-back');
  await s.waitForSelector('.ux-dialog');
  await s.click('.ux-dialog .ux-button-primary');
  await wait_list(s, 'roles');
  await create_role(s, 'Commercial', ['clients.manage', 'catalog.view'], 'Rôle enregistré — reconnectez-vous', true);

  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');
  const stored = await run_operation(s, 'records.list', { entity: 'roles' });
  assert.deepEqual(JSON.parse(stored.value.find((r) => r.name === 'Commercial').permissions), ['clients.manage', 'clients.view', 'catalog.view']);
  await create_user(s, { name: 'Karim Alaoui', username: 'karim' }, 'Commercial', 'Utilisateur enregistré — reconnectez-vous');

  await sign_in(s, 'karim', PASSWORD);
  await s.waitForSelector('.suite-shell');
  assert.deepEqual(await s.execute(sidebar_pages), ['clients', 'catalog']);
  await s.waitForSelector('.page-content[data-current-page="clients"]');
  await wait_list(s, 'clients');
  assert.ok(await s.execute('return !!document.querySelector(".records-workspace [data-action=create]");'));
  assert.equal(await s.execute('return !!document.querySelector(".records-workspace [data-action=export]");'), false);
  await open_page(s, 'catalog');
  await wait_list(s, 'catalog');
  assert.equal(await s.execute('return !!document.querySelector(".records-workspace [data-action=create]");'), false);
  await sign_out(s);

  // Arabic: a bookkeeping role made from the start-up screen's language on.
  await fill(s, '.startup-controls select', 'ar');
  await s.waitFor('return document.documentElement.getAttribute("dir") === "rtl";');
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');
  await create_role(s, 'محاسب', ['invoices.manage', 'reports.view'], 'تم حفظ الدور — سجّل الدخول مجدداً', false);
  await sign_in(s, ADMIN.username, ADMIN.password);
  await s.waitForSelector('.suite-shell');
  const roles = await run_operation(s, 'records.list', { entity: 'roles' });
  assert.deepEqual(JSON.parse(roles.value.find((r) => r.name === 'محاسب').permissions), ['invoices.manage', 'invoices.view', 'clients.view', 'reports.view']);
  await create_user(s, { name: 'سلمى بناني', username: 'salma' }, 'محاسب', 'تم حفظ المستخدم — سجّل الدخول مجدداً');
  await sign_in(s, 'salma', PASSWORD);
  await s.waitForSelector('.suite-shell');
  assert.deepEqual(await s.execute(sidebar_pages), ['clients', 'invoices', 'receivables', 'reports']);
  assert.equal(await s.text('.user-name'), 'سلمى بناني');
});
console.log('e2e master data access: ok');
