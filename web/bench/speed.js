// SPDX-License-Identifier: Apache-2.0
// Encode and decode times of the WebAssembly module, plain and SIMD128, in Node and in headless
// Chromium, beside the native program (one thread and all, and its plain code, which is what
// the module runs), on one picture.
// Usage: node bench/speed.js PICTURE.(ppm|jpg) [RUNS]   (after make web and make build)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import path from 'node:path';

import { createCodec } from '../src/codec.js';
import { launchBrowser, startServer } from '../test/browser/harness.js';
import { tavBinary } from '../test/support.js';

const [picturePath, runsText = '5'] = process.argv.slice(2);
if (!picturePath) {
  console.error('Usage: node bench/speed.js PICTURE.(ppm|jpg) [RUNS]');
  process.exit(2);
}
const runs = Number(runsText);
const dir = mkdtempSync(path.join(tmpdir(), 'tav-speed-'));
const ppm = path.join(dir, 'picture.ppm');
writeFileSync(ppm, /\.jpe?g$/i.test(picturePath) ? execFileSync('djpeg', ['-pnm', picturePath], { maxBuffer: 1 << 30 })
  : readFileSync(picturePath));

function parsePpm(bytes) {
  const text = new TextDecoder('latin1').decode(bytes.subarray(0, 64));
  const match = text.match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!match) throw new Error('expected a binary PPM of 8 bits');
  const [, width, height] = match.map(Number);
  return { width, height, channels: 3, data: bytes.subarray(match[0].length, match[0].length + width * height * 3) };
}

const picture = parsePpm(readFileSync(ppm));
const megapixels = (picture.width * picture.height) / 1e6;
const settings = [
  ['4:4:4', { quality: 200 }, []],
  ['4:2:0', { quality: 200, subsampling: '4:2:0' }, ['-s']],
];

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

function time(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

function nativeTimes(switchList, threads, plain = false) {
  const env = { ...process.env, ...(threads ? { OMP_NUM_THREADS: String(threads) } : {}),
    ...(plain ? { TAV_FORCE_SCALAR: '1' } : {}) };
  const tav = path.join(dir, 'native.tav');
  const bmp = path.join(dir, 'native.bmp');
  return {
    encode: time(() => execFileSync(tavBinary, ['c', ...switchList, ppm, tav], { env, stdio: 'ignore' })),
    decode: time(() => execFileSync(tavBinary, ['d', tav, bmp], { env, stdio: 'ignore' })),
  };
}

const results = new Map();
function record(name, label, times) {
  const key = `${name}|${label}`;
  const entry = results.get(key) ?? { encode: [], decode: [] };
  entry.encode.push(times.encode);
  entry.decode.push(times.decode);
  results.set(key, entry);
}

const nodeCodecs = [['Node, plain', await createCodec({ simd: false })],
  ['Node, SIMD128', await createCodec({ simd: true })]];

const server = await startServer(dir);
const chromium = await launchBrowser();
const page = await chromium.browser.newPage();
writeFileSync(path.join(dir, 'bench.html'), `<!doctype html><script type="module">
import { createCodec } from '/src/codec.js';
const bytes = new Uint8Array(await (await fetch('picture.ppm')).arrayBuffer());
const head = new TextDecoder('latin1').decode(bytes.subarray(0, 64)).match(/^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s/);
const picture = { width: Number(head[1]), height: Number(head[2]), channels: 3, data: bytes.subarray(head[0].length) };
picture.data = picture.data.subarray(0, picture.width * picture.height * 3);
const codecs = { plain: await createCodec({ simd: false }), simd: await createCodec({ simd: true }) };
window.run = (build, options) => {
  const codec = codecs[build];
  let start = performance.now();
  const file = codec.encode(picture, options);
  const encode = performance.now() - start;
  start = performance.now();
  codec.decode(file);
  return { encode, decode: performance.now() - start };
};
window.ready = true;
</script>`);
await page.goto(`${server.origin}/fixtures/bench.html`);
await page.waitForFunction(() => window.ready === true, { timeout: 120000 });

// Interleaved: each run measures every contender once, so that a change in the machine's load
// falls on all of them alike.
for (let run = 0; run < runs; run++) {
  for (const [label, options, switchList] of settings) {
    record('native, 1 thread', label, nativeTimes(switchList, 1));
    record('native plain code, 1 thread', label, nativeTimes(switchList, 1, true));
    record(`native, ${cpus().length} threads`, label, nativeTimes(switchList, 0));
    for (const [name, codec] of nodeCodecs) {
      let file;
      const encode = time(() => { file = codec.encode(picture, options); });
      record(name, label, { encode, decode: time(() => codec.decode(file)) });
    }
    for (const build of ['plain', 'simd']) {
      record(`Chromium, ${build === 'simd' ? 'SIMD128' : 'plain'}`, label,
        await page.evaluate((b, o) => window.run(b, o), build, options));
    }
  }
}
await chromium.close();
server.close();
rmSync(dir, { recursive: true, force: true });

console.log(`${path.basename(picturePath)}: ${picture.width}x${picture.height} (${megapixels.toFixed(1)} MP), ` +
  `quality 200, median of ${runs} interleaved runs (native times include reading and writing the files)`);
console.log('| where | subsampling | encode ms | decode ms | encode vs native 1 thread | decode vs native 1 thread |');
console.log('|---|---|---:|---:|---:|---:|');
for (const [key, { encode, decode }] of results) {
  const [name, label] = key.split('|');
  const base = results.get(`native, 1 thread|${label}`);
  const e = median(encode);
  const d = median(decode);
  console.log(`| ${name} | ${label} | ${e.toFixed(0)} | ${d.toFixed(0)} | ` +
    `${(e / median(base.encode)).toFixed(2)} | ${(d / median(base.decode)).toFixed(2)} |`);
}
