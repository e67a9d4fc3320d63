// Screenshots of the component gallery in both languages and both themes. The gallery is a test
// page of the interface that the desktop program does not embed, so it is served here over a
// loopback HTTP server and shown by WebKitGTK's MiniBrowser: the same engine, fonts and style sheet.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FrameSession } from './frame_support.mjs';
import { SKIP, closeSession, openSession, requireDisplay, startDriver } from './webdriver.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend');
const gallery = join(frontend, 'dist-gallery');

requireDisplay();
if (!existsSync(MINIBROWSER)) {
  console.log('MiniBrowser is not installed: skipped');
  process.exit(SKIP);
}
// The gallery build is quick and not part of the product build; make it from the current sources.
execFileSync('npm', ['run', '--silent', 'build:gallery'], { cwd: frontend, stdio: ['ignore', 'ignore', 'inherit'] });
assert.ok(existsSync(join(gallery, 'gallery.html')));

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };
const server = createServer((req, res) => {
  const path = normalize(join(gallery, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
  if (!path.startsWith(gallery + sep) || !existsSync(path)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(readFileSync(path));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const site = `http://127.0.0.1:${server.address().port}`;

const driver = await startDriver();
let session;
try {
  session = await openSession(driver.base, { binary: MINIBROWSER, args: ['--automation', '--geometry=1366x900'] }, FrameSession);
  await session.call('POST', '/window/rect', { width: 1366, height: 900 }).catch(() => {});

  for (const lang of ['fr', 'ar']) {
    for (const theme of ['light', 'dark']) {
      await session.call('POST', '/url', { url: `${site}/gallery.html?lang=${lang}&theme=${theme}` });
      await session.waitFor('return document.readyState === "complete" && document.getElementById("root").childElementCount > 0;');
      assert.equal(await session.execute('return document.documentElement.getAttribute("dir");'), lang === 'ar' ? 'rtl' : 'ltr');
      assert.equal(await session.execute('return document.documentElement.getAttribute("data-theme");'), theme);
      await session.shot(`gallery-${lang}-${theme}.png`);
    }
  }
  await session.call('POST', '/url', { url: `${site}/gallery.html?lang=ar&theme=light&dialog=open` });
  await session.waitForSelector('.ux-dialog[aria-modal="true"]');
  await session.shot('gallery-ar-light-dialog.png');
} finally {
  if (session) await closeSession(session);
  await driver.stop();
  server.close();
}
console.log('e2e frame gallery screenshots: ok');
