// SPDX-License-Identifier: Apache-2.0
// The page and <tav-img> in headless Chromium: what they show and offer for download is what
// the native program writes, and a damaged file is an error message, not an exception.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  conformanceDir, damagedVector, readBmp, runTav, switches, testPicture, writeFile, writePng,
} from '../support.js';
import { launchBrowser, openPage, startServer } from './harness.js';

let chromium;
let server;
let fixtures;

before(async () => {
  fixtures = mkdtempSync(path.join(tmpdir(), 'tav-web-'));
  server = await startServer(fixtures);
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  server?.close();
  rmSync(fixtures, { recursive: true, force: true });
});

function native(args) {
  const run = runTav(args);
  assert.equal(run.status, 0, run.stderr);
}

function nativeMessage(file) {
  const run = runTav(['d', file, path.join(fixtures, 'unused.bmp')]);
  assert.notEqual(run.status, 0);
  return run.stderr.trim().split('\n').at(-1);
}

// RGB of the program's decode, to hold a canvas's RGBA to.
function nativePixels(tav, postFilter) {
  const out = path.join(fixtures, 'native.bmp');
  native(['d', ...(postFilter ? ['-f'] : []), tav, out]);
  return readBmp(readFileSync(out));
}

function assertSameRgb(rgba, expected, label) {
  assert.equal(expected.channels, 3);
  assert.equal(rgba.length, expected.width * expected.height * 4, `${label}: size`);
  for (let i = 0, j = 0; j < expected.data.length; i += 4, j += 3) {
    const same = rgba[i] === expected.data[j] && rgba[i + 1] === expected.data[j + 1] &&
      rgba[i + 2] === expected.data[j + 2] && rgba[i + 3] === 255;
    if (!same) {
      assert.fail(`${label}: pixel ${j / 3} is ${rgba.slice(i, i + 4)}, the program's ` +
        `${expected.data.slice(j, j + 3)}`);
    }
  }
}

// The pixels of a canvas, found by a selector run in the page.
function canvasPixels(page, find) {
  return page.evaluate((source) => {
    const canvas = new Function(`return ${source}`)();
    const context = canvas.getContext('2d');
    return Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data);
  }, find);
}

// Waits until the page has finished its work, and holds it to the state expected.
async function waitForState(page, expected) {
  await page.waitForFunction(() => ['done', 'error'].includes(document.body.dataset.state),
    { timeout: 120000 });
  const [state, error] = await page.evaluate(() =>
    [document.body.dataset.state, document.getElementById('error').textContent]);
  assert.equal(state, expected, error);
}

// Chooses a file in the page's file field; the state is cleared first, so that waiting for the
// result cannot see the one before.
async function choose(page, file) {
  await page.evaluate(() => { document.body.dataset.state = 'idle'; });
  await (await page.$('#file')).uploadFile(file);
}

describe('the page', { timeout: 180000 }, () => {
  test('compresses a chosen picture: canvas and download are the program\'s', async () => {
    const picture = testPicture(161, 97, 3, 21);
    const png = writeFile(fixtures, 'picture.png', writePng(picture));
    const options = { quality: 350, subsampling: '4:2:0', matrix: 2, effort: 1 };
    const expectedTav = path.join(fixtures, 'picture.tav');
    native(['c', ...switches(options), png, expectedTav]);

    const { page, problems } = await openPage(chromium.browser, `${server.origin}/index.html`);
    await page.evaluate(({ quality, subsampling, matrix, effort }) => {
      document.getElementById('quality-value').value = quality;
      document.getElementById('subsampling').value = subsampling;
      document.getElementById('matrix').value = matrix;
      document.getElementById('effort').value = effort;
    }, options);
    await choose(page, png);
    await waitForState(page, 'done');

    const download = await page.evaluate(async () => {
      const link = document.getElementById('download-tav');
      return { name: link.download, bytes: Array.from(new Uint8Array(await (await fetch(link.href)).arrayBuffer())) };
    });
    assert.equal(download.name, 'picture.tav');
    assert.ok(Buffer.from(download.bytes).equals(readFileSync(expectedTav)), 'the .tav offered is tav c\'s');
    assertSameRgb(await canvasPixels(page, "document.getElementById('result-canvas')"),
      nativePixels(expectedTav, false), 'result canvas');
    assertSameRgb(await canvasPixels(page, "document.getElementById('original-canvas')"),
      picture, 'original canvas');
    const stats = await page.evaluate(() => Object.fromEntries(['size', 'bpp', 'psnr', 'encode', 'decode']
      .map((k) => [k, document.getElementById(`stat-${k}`).textContent])));
    assert.equal(stats.bpp, ((download.bytes.length * 8) / (161 * 97)).toFixed(3));
    assert.match(stats.psnr, /^\d+\.\d\d dB$/);
    assert.match(stats.encode, /^\d+ ms$/);
    assert.match(stats.decode, /^\d+ ms$/);

    // The post-filter decodes the same file again, as d -f does.
    await page.click('#post-filter');
    await waitForState(page, 'done');
    assertSameRgb(await canvasPixels(page, "document.getElementById('result-canvas')"),
      nativePixels(expectedTav, true), 'result canvas, post-filter');
    const png2 = await page.evaluate(async () => {
      const link = document.getElementById('download-png');
      for (let i = 0; i < 100 && !link.href; i++) await new Promise((r) => setTimeout(r, 50));
      return { name: link.download, type: (await (await fetch(link.href)).blob()).type };
    });
    assert.deepEqual(png2, { name: 'picture.png', type: 'image/png' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a .tav file is shown as the program decodes it', async () => {
    const vector = path.join(conformanceDir, 'decode/d13.tav');
    const { page, problems } = await openPage(chromium.browser, `${server.origin}/index.html`);
    await choose(page, vector);
    await waitForState(page, 'done');
    assertSameRgb(await canvasPixels(page, "document.getElementById('result-canvas')"),
      nativePixels(vector, false), 'd13');
    assert.equal(await page.$eval('#stat-psnr', (e) => e.textContent), '–');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a damaged file shows the program\'s message and no exception escapes', async () => {
    const damaged = writeFile(fixtures, 'damaged.tav', damagedVector());
    const { page, problems } = await openPage(chromium.browser, `${server.origin}/index.html`);
    await choose(page, damaged);
    await waitForState(page, 'error');
    assert.equal(await page.$eval('#error', (e) => e.textContent), nativeMessage(damaged));
    // A file that is neither a picture nor a .tav file.
    await choose(page, writeFile(fixtures, 'notes.txt', 'not a picture\n'));
    await waitForState(page, 'error');
    assert.equal(await page.$eval('#error', (e) => e.textContent),
      'Error: notes.txt is neither a picture this browser reads nor a .tav file');
    // The page goes on: a good file after it is shown.
    await choose(page, path.join(conformanceDir, 'decode/d07.tav'));
    await waitForState(page, 'done');
    assert.equal(await page.$eval('#error', (e) => e.hidden), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
  test('works offline once loaded: with its server gone, it still compresses', async () => {
    const own = await startServer(fixtures);
    const { page, problems } = await openPage(chromium.browser, `${own.origin}/index.html`);
    // Every file is kept once the service worker is installed and controls the page.
    await page.evaluate(async () => {
      const registered = await Promise.race([navigator.serviceWorker.ready,
        new Promise((resolve) => setTimeout(resolve, 20000))]);
      if (registered === undefined) throw new Error('no service worker registered');
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve));
      }
    });
    own.close();
    await page.reload({ waitUntil: 'load' });
    const png = writeFile(fixtures, 'offline.png', writePng(testPicture(40, 30, 3, 5)));
    const expected = path.join(fixtures, 'offline.tav');
    native(['c', png, expected]);
    await choose(page, png);
    await waitForState(page, 'done');
    const bytes = await page.evaluate(async () => Array.from(new Uint8Array(
      await (await fetch(document.getElementById('download-tav').href)).arrayBuffer())));
    assert.ok(Buffer.from(bytes).equals(readFileSync(expected)));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('<tav-img>', { timeout: 180000 }, () => {
  test('shows vectors as the program decodes them, and errors in their place', async () => {
    const damaged = writeFile(fixtures, 'broken.tav', damagedVector());
    writeFile(fixtures, 'element.html', `<!doctype html><meta charset="utf-8">
<script type="module" src="/src/tav-img.js"></script>
<tav-img id="plain" src="/conformance/decode/d07.tav"></tav-img>
<tav-img id="filtered" src="/conformance/decode/d13.tav" post-filter></tav-img>
<tav-img id="broken" src="broken.tav"></tav-img>
<tav-img id="missing" src="missing.tav"></tav-img>
<script>window.events = [];
for (const element of document.querySelectorAll('tav-img')) for (const type of ['load', 'error'])
  element.addEventListener(type, (e) => events.push(element.id + ' ' + type + (e.detail ? ': ' + e.detail.message : '')));</script>`);
    const { page, problems } = await openPage(chromium.browser, `${server.origin}/fixtures/element.html`);
    await page.waitForFunction(() => window.events.length === 4, { timeout: 120000 });
    const events = await page.evaluate(() => window.events.sort());
    assert.deepEqual(events, [
      `broken error: ${nativeMessage(damaged)}`,
      'filtered load',
      'missing error: Error: cannot load missing.tav: 404 Not Found',
      'plain load',
    ]);
    const shadowCanvas = (id) => `document.getElementById('${id}').shadowRoot.querySelector('canvas')`;
    assertSameRgb(await canvasPixels(page, shadowCanvas('plain')),
      nativePixels(path.join(conformanceDir, 'decode/d07.tav'), false), 'd07');
    assertSameRgb(await canvasPixels(page, shadowCanvas('filtered')),
      nativePixels(path.join(conformanceDir, 'decode/d13.tav'), true), 'd13, post-filter');
    const shown = await page.evaluate(() => ['plain', 'broken'].map((id) => {
      const element = document.getElementById(id);
      const root = element.shadowRoot;
      return [element.naturalWidth, element.naturalHeight, root.querySelector('.caption').textContent,
        root.querySelector('.error').hidden, root.querySelector('canvas').hidden];
    }));
    const size = readFileSync(path.join(conformanceDir, 'decode/d07.tav')).length;
    assert.deepEqual(shown, [
      [256, 256, `256 × 256, ${(size / 1024).toFixed(1)} KiB`, true, false],
      [0, 0, '', false, true],
    ]);
    // A new src replaces the error with the picture.
    await page.evaluate(() => { document.getElementById('broken').src = '/conformance/decode/d07.tav'; });
    await page.waitForFunction(() => window.events.length === 5);
    assert.equal(await page.evaluate(() => window.events.at(-1)), 'broken load');
    assert.deepEqual(problems.filter((p) => !p.includes('404')), []);
    await page.close();
  });
});
