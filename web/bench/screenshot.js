// SPDX-License-Identifier: Apache-2.0
// The page's picture for the README: a photograph compressed in headless Chromium, split view.
// Usage: node bench/screenshot.js PHOTO OUT.(png|jpg) [QUALITY]
import { launchBrowser, startServer } from '../test/browser/harness.js';

const [photo, out, quality = '60'] = process.argv.slice(2);
const server = await startServer(process.cwd());
const chromium = await launchBrowser();
const page = await chromium.browser.newPage();
await page.setViewport({ width: 1280, height: 900 });
await page.goto(`${server.origin}/index.html`);
await page.evaluate((q) => {
  document.getElementById('quality-value').value = q;
  document.getElementById('quality').value = q;
  document.getElementById('zoom').value = '0.5';
}, quality);
await (await page.$('#file')).uploadFile(photo);
await page.waitForFunction(() => ['done', 'error'].includes(document.body.dataset.state), { timeout: 120000 });
await page.waitForFunction(() => document.getElementById('download-png').href !== '', { timeout: 60000 });
await page.evaluate(() => {
  document.getElementById('split').value = '45';
  document.getElementById('split').dispatchEvent(new Event('input'));
});
await page.screenshot({ path: out, ...(/\.jpe?g$/i.test(out) ? { type: 'jpeg', quality: 85 } : {}) });
await chromium.close();
server.close();
