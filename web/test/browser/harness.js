// SPDX-License-Identifier: Apache-2.0
// The browser tests' setting: a static server of web/ (and of the conformance vectors and a
// test's own files), and Debian's Chromium, headless, driven over the DevTools protocol.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

import { conformanceDir, webDir } from '../support.js';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png', '.bmp': 'image/bmp', '.json': 'application/json',
};

// Serves web/ at /, the vectors at /conformance/ and `extra` (a folder) at /fixtures/.
export async function startServer(extra) {
  const roots = [['/conformance/', conformanceDir], ['/fixtures/', extra], ['/', webDir]];
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const pathname = decodeURIComponent(url.pathname);
    const [prefix, root] = roots.find(([p]) => pathname.startsWith(p));
    const file = path.join(root, pathname.slice(prefix.length) || 'index.html');
    if (!file.startsWith(root) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    response.writeHead(200, {
      'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close() {
      server.close();
      server.closeAllConnections();
    },
  };
}

export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

// Chromium with a profile of its own; the sandbox only off for root, which it refuses.
export async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'tav-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, args,
    pipe: true, protocolTimeout: 240000 });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new tab whose uncaught exceptions, failed promises and console errors are collected.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}
