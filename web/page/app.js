// SPDX-License-Identifier: Apache-2.0
// The page: a picture in, its .tav beside it. Coding runs in a worker, so the page stays live;
// body[data-state] says "idle", "working", "done" or "error".
import { TavWorker } from '../src/worker-client.js';

const $ = (id) => document.getElementById(id);
const codec = new TavWorker();
const view = { original: null, name: 'picture', file: null, picture: null, generation: 0 };

function setState(state, text) {
  document.body.dataset.state = state;
  $('progress').hidden = state !== 'working';
  $('status-text').textContent = text;
  if (state !== 'error') $('error').hidden = true;
}

function showError(message) {
  setState('error', 'Stopped.');
  $('error').textContent = message;
  $('error').hidden = false;
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  return n < 1048576 ? `${(n / 1024).toFixed(1)} KiB` : `${(n / 1048576).toFixed(2)} MiB`;
}

function settings() {
  return {
    quality: Number($('quality-value').value),
    subsampling: $('subsampling').value,
    matrix: Number($('matrix').value),
    effort: Number($('effort').value),
  };
}

// PSNR over the colour channels of two RGBA pictures of one size.
function psnr(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 4) {
    for (let c = 0; c < 3; c++) {
      const d = a[i + c] - b[i + c];
      sum += d * d;
    }
  }
  if (sum === 0) return Infinity;
  const mse = sum / ((a.length / 4) * 3);
  return 10 * Math.log10((255 * 255) / mse);
}

function drawInto(canvas, picture) {
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.getContext('2d').putImageData(
    new ImageData(new Uint8ClampedArray(picture.data), picture.width, picture.height), 0, 0);
}

function applyZoomAndSplit() {
  const picture = view.picture;
  if (picture === null) return;
  const zoom = Number($('zoom').value);
  for (const canvas of [$('original-canvas'), $('result-canvas')]) {
    canvas.style.width = `${picture.width * zoom}px`;
    canvas.style.height = `${picture.height * zoom}px`;
  }
  const split = view.original === null ? 0 : Number($('split').value);
  $('result-canvas').style.clipPath = `inset(0 0 0 ${split}%)`;
  $('split-line').style.left = `calc(${split}% - 1px)`;
  $('split-line').hidden = view.original === null;
}

function replaceLink(link, blob, name) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(blob);
  link.download = name;
}

function showResult({ file, picture, encodeMs, decodeMs }) {
  view.file = file;
  view.picture = picture;
  $('result').hidden = false;
  if (view.original !== null) drawInto($('original-canvas'), view.original);
  else drawInto($('original-canvas'), picture);
  drawInto($('result-canvas'), picture);
  applyZoomAndSplit();
  const pixels = picture.width * picture.height;
  $('stat-size').textContent = formatBytes(file.length);
  $('stat-picture').textContent = `${picture.width} × ${picture.height}, ${picture.info.channels} channels, ` +
    `q${picture.info.quality} ${picture.info.subsampling}`;
  $('stat-bpp').textContent = ((file.length * 8) / pixels).toFixed(3);
  const quality = view.original === null ? null : psnr(view.original.data, picture.data);
  $('stat-psnr').textContent = quality === null ? '–' : quality === Infinity ? '∞' : `${quality.toFixed(2)} dB`;
  $('stat-encode').textContent = encodeMs === undefined ? '–' : `${encodeMs.toFixed(0)} ms`;
  $('stat-decode').textContent = `${decodeMs.toFixed(0)} ms`;
  replaceLink($('download-tav'), new Blob([file], { type: 'application/octet-stream' }), `${view.name}.tav`);
  // The PNG of an earlier result is not offered while this one's is made.
  if ($('download-png').href) URL.revokeObjectURL($('download-png').href);
  $('download-png').removeAttribute('href');
  $('result-canvas').toBlob((png) => {
    if (png !== null && view.picture === picture) replaceLink($('download-png'), png, `${view.name}.png`);
  }, 'image/png');
}

// Encodes the original with the settings, then decodes the file, both in the worker.
async function compress() {
  const generation = ++view.generation;
  const original = view.original;
  setState('working', 'Loading the codec…');
  const stages = { loading: 'Loading the codec…', encoding: 'Encoding…', decoding: 'Decoding…' };
  try {
    const image = { width: original.width, height: original.height, data: original.data };
    const result = await codec.compress(image, settings(), { postFilter: $('post-filter').checked },
      (stage) => { if (generation === view.generation) setState('working', stages[stage]); });
    if (generation !== view.generation) return;
    showResult(result);
    setState('done', `Done${result.simd ? ' (SIMD128)' : ''}.`);
  } catch (error) {
    if (generation === view.generation) showError(error.message);
  }
}

// A .tav file as it came: decoded and shown alone.
async function showTav(bytes) {
  const generation = ++view.generation;
  setState('working', 'Decoding…');
  try {
    const picture = await codec.decode(bytes.slice(), { postFilter: $('post-filter').checked });
    if (generation !== view.generation) return;
    showResult({ file: bytes, picture, decodeMs: picture.decodeMs });
    setState('done', 'Done.');
  } catch (error) {
    if (generation === view.generation) showError(error.message);
  }
}

async function pictureOf(blob) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

async function open(file) {
  ++view.generation;
  setState('working', 'Reading…');
  view.name = file.name.replace(/\.[^.]*$/, '') || 'picture';
  const bytes = new Uint8Array(await file.arrayBuffer());
  view.tavSource = null;
  if (!/\.tav$/i.test(file.name)) {
    try {
      view.original = await pictureOf(file);
      await compress();
      return;
    } catch {
      // Not a picture the browser reads: perhaps a .tav under another name.
    }
  }
  view.original = null;
  if (!/\.tav$/i.test(file.name)) {
    // Neither a picture nor, by its headers, a .tav file: said as such, not as a damaged file.
    try {
      await codec.info(bytes.slice());
    } catch {
      showError(`Error: ${file.name} is neither a picture this browser reads nor a .tav file`);
      return;
    }
  }
  view.tavSource = bytes;
  await showTav(bytes);
}

function onSettingsChanged() {
  if (view.original !== null) compress();
  else if (view.tavSource) showTav(view.tavSource);
}

$('file').addEventListener('change', () => {
  const file = $('file').files[0];
  if (file) open(file);
});
const drop = $('drop-zone');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const file = event.dataTransfer.files[0];
  if (file) open(file);
});
$('quality').addEventListener('input', () => { $('quality-value').value = $('quality').value; });
$('quality').addEventListener('change', onSettingsChanged);
$('quality-value').addEventListener('change', () => {
  const q = Math.min(1000, Math.max(1, Math.round(Number($('quality-value').value) || 200)));
  $('quality-value').value = q;
  $('quality').value = q;
  onSettingsChanged();
});
for (const id of ['subsampling', 'matrix', 'effort', 'post-filter']) $(id).addEventListener('change', onSettingsChanged);
$('zoom').addEventListener('change', applyZoomAndSplit);
$('split').addEventListener('input', applyZoomAndSplit);

setState('idle', 'Choose a picture to begin.');
// Offline once loaded: the service worker keeps the page's files.
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
