// SPDX-License-Identifier: Apache-2.0
// Keeps the page's files so that it works offline once loaded: the network first (a rebuilt
// module is seen at once), the kept copy when there is none.
const CACHE = 'tav-page-v1';
const FILES = ['./', 'index.html', 'page/app.js', 'page/style.css', 'src/worker-client.js',
  'src/worker.js', 'src/codec.js', 'src/module.js', 'dist/tav.wasm', 'dist/tav-simd.wasm'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((key) => key !== CACHE).map((key) => caches.delete(key))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(fetch(event.request).then((response) => {
    if (response.ok && new URL(event.request.url).origin === self.location.origin) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(event.request, copy));
    }
    return response;
  }).catch(() => caches.match(event.request, { ignoreSearch: true }).then((kept) => kept ?? Response.error())));
});
