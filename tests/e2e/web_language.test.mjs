// The web view's own controls speak the interface's language: in French a date field shows and
// takes day/month/year. A date field is put on the running interface's page and typed into as a
// user types; pictures of it in French and in Arabic stay with the test output.
import assert from 'node:assert/strict';
import { launchProgram, makeWork, removeWork, requireDisplay } from './webdriver.mjs';

requireDisplay();
const work = makeWork('quillance-e2e-language-');
const { session: s, close } = await launchProgram(work);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
try {
  await s.waitFor('return document.readyState === "complete" && document.documentElement.getAttribute("lang") === "fr";');
  // A fresh date field each time: a field keeps the format it was made with.
  const field = async (value) => {
    await s.execute(`document.getElementById('e2e-date')?.remove();
      const i = document.createElement('input'); i.type = 'date'; i.id = 'e2e-date'; i.value = arguments[0];
      i.style.cssText = 'position:fixed;top:8px;left:8px;z-index:99999;font-size:20px';
      document.body.appendChild(i); i.focus();`, [value]);
    return (await s.call('POST', '/element', { using: 'css selector', value: '#e2e-date' }))[ELEMENT];
  };
  await s.waitFor('return navigator.language === "fr-MA";');
  let id = await field('');
  // Typed as a French user reads a date: day, month, year.
  await s.call('POST', `/element/${id}/click`, {});
  await s.call('POST', `/element/${id}/value`, { text: '14/12/2026' });
  await s.screenshot('web_language/date-fr.png');
  assert.equal(await s.execute('return document.getElementById("e2e-date").value;'), '2026-12-14');
  await s.screenshot('web_language/date-fr.png');

  await s.execute('document.documentElement.setAttribute("dir", "rtl"); document.documentElement.setAttribute("lang", "ar");');
  await s.waitFor('return navigator.language === "ar-MA";');
  id = await field('2026-12-14');
  await s.screenshot('web_language/date-ar.png');
  await s.execute('document.documentElement.setAttribute("lang", "fr");');
  await s.waitFor('return navigator.language === "fr-MA";');
} finally {
  await close();
  await removeWork(work);
}
