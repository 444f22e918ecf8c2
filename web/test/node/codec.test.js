// SPDX-License-Identifier: Apache-2.0
// The WebAssembly codec against the native program, byte for byte: both builds (plain and
// SIMD128) on the conformance vectors and on seeded pictures, and the messages of files that
// cannot be decoded.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { TavError, createCodec, decode, encode, info } from '../../src/index.js';
import {
  conformanceDir, damagedVector, manifest, optionsOf, readBmp, readPng, rootDir, runTav, switches, tempDir,
  testPicture, writeFile, writePng,
} from '../support.js';

const builds = [
  ['plain', await createCodec({ simd: false })],
  ['SIMD128', await createCodec({ simd: true })],
];

function nativeDecode(dir, file, postFilter) {
  const out = path.join(dir, `out${postFilter ? '.f' : ''}.bmp`);
  const run = runTav(['d', ...(postFilter ? ['-f'] : []), file, out]);
  assert.equal(run.status, 0, run.stderr);
  return readBmp(readFileSync(out));
}

function samePixels(actual, expected, label) {
  assert.equal(actual.width, expected.width, `${label}: width`);
  assert.equal(actual.height, expected.height, `${label}: height`);
  assert.equal(actual.channels, expected.channels, `${label}: channels`);
  const a = Buffer.from(actual.data.buffer, actual.data.byteOffset, actual.data.length);
  const e = Buffer.from(expected.data.buffer, expected.data.byteOffset, expected.data.length);
  if (!a.equals(e)) {
    let i = 0;
    while (a[i] === e[i]) i++;
    assert.fail(`${label}: byte ${i} of the pixels is ${a[i]}, the program's ${e[i]}`);
  }
}

describe('decoding the conformance vectors as the program does', () => {
  for (const { name, width, height, channels } of manifest('decode')) {
    test(name, (t) => {
      const dir = tempDir(t);
      const file = path.join(conformanceDir, 'decode', `${name}.tav`);
      const bytes = readFileSync(file);
      for (const postFilter of [false, true]) {
        const expected = nativeDecode(dir, file, postFilter);
        assert.deepEqual([expected.width, expected.height, expected.channels],
          [Number(width), Number(height), Number(channels)]);
        for (const [build, codec] of builds) {
          samePixels(codec.decode(bytes, { postFilter, rgba: false }), expected,
            `${build}${postFilter ? ', post-filter' : ''}`);
        }
      }
    });
  }
});

describe('encoding the conformance pictures into the expected files', () => {
  for (const { name, switches: given } of manifest('encode')) {
    test(`${name} (${given})`, () => {
      const picture = readPng(readFileSync(path.join(conformanceDir, 'encode', `${name}.png`)));
      const expected = readFileSync(path.join(conformanceDir, 'encode', `${name}.tav`));
      for (const [build, codec] of builds) {
        const file = codec.encode(picture, optionsOf(given));
        assert.ok(Buffer.from(file).equals(expected), `${build}: ${file.length} bytes, expected ${expected.length}`);
      }
    });
  }
});

// Sizes around the superblock and the 4:2:0 halves, every effort, alpha, all matrices.
const generated = [
  { size: [1, 1, 3], options: { quality: 200 } },
  { size: [67, 45, 4], options: { quality: 350, subsampling: '4:2:0', matrix: 2 } },
  { size: [130, 129, 3], options: { quality: 90, matrix: 1, effort: 1 } },
  { size: [130, 129, 3], options: { quality: 500, subsampling: '4:2:0', matrix: 3, effort: 2 } },
  { size: [97, 70, 4], options: { quality: 200, matrix: 4, effort: 3 } },
  { size: [320, 200, 3], options: { quality: 1000 } },
  { size: [320, 200, 3], options: { quality: 1, subsampling: '4:2:0' } },
  // Many bands of sixteen rows for the pre-filter's lane sweep, and a part band at the foot.
  { size: [701, 301, 3], options: { quality: 200 } },
  { size: [301, 133, 4], options: { quality: 120, matrix: 3 } },
];

describe('seeded pictures: the same file and the same pixels as the program', () => {
  for (const [index, { size: [w, h, c], options }] of generated.entries()) {
    const label = `${w}x${h}x${c} ${switches(options).join(' ')}`;
    test(label, (t) => {
      const dir = tempDir(t);
      const picture = testPicture(w, h, c, 1000 + index);
      const png = writeFile(dir, 'in.png', writePng(picture));
      const tav = path.join(dir, 'native.tav');
      const run = runTav(['c', ...switches(options), png, tav]);
      assert.equal(run.status, 0, run.stderr);
      const expected = readFileSync(tav);
      const decoded = nativeDecode(dir, tav, false);
      const filtered = nativeDecode(dir, tav, true);
      for (const [build, codec] of builds) {
        const file = codec.encode(picture, options);
        assert.ok(Buffer.from(file).equals(expected), `${build}: ${file.length} bytes, the program's ${expected.length}`);
        samePixels(codec.decode(file, { rgba: false }), decoded, build);
        samePixels(codec.decode(file, { rgba: false, postFilter: true }), filtered, `${build}, post-filter`);
      }
    });
  }

  test('an RGBA picture whose pixels are all opaque is coded as RGB, as its RGB twin', () => {
    const rgb = testPicture(40, 24, 3, 7);
    const rgba = new Uint8ClampedArray(40 * 24 * 4);
    for (let i = 0; i < 40 * 24; i++) {
      rgba.set(rgb.data.subarray(3 * i, 3 * i + 3), 4 * i);
      rgba[4 * i + 3] = 255;
    }
    const [, codec] = builds[0];
    const fromRgba = codec.encode({ width: 40, height: 24, data: rgba });
    assert.ok(Buffer.from(fromRgba).equals(Buffer.from(codec.encode(rgb))));
    assert.equal(codec.info(fromRgba).channels, 3);
    assert.equal(codec.info(codec.encode({ width: 40, height: 24, data: rgba }, { alpha: true })).channels, 4);
    // RGBA out, as ImageData holds it: opaque alpha added.
    const shown = codec.decode(fromRgba);
    assert.ok(shown.data instanceof Uint8ClampedArray);
    assert.equal(shown.channels, 4);
    assert.ok(shown.data.every((v, i) => i % 4 !== 3 || v === 255));
  });
});

describe('files that cannot be decoded', () => {
  const whole = readFileSync(path.join(conformanceDir, 'decode/d07.tav'));
  const damaged = damagedVector();
  // Headers that claim a picture of 256 million pixels over a stream of a few kilobytes.
  const huge = Buffer.from(whole);
  huge.writeInt32LE(16000, 18);
  huge.writeInt32LE(16000, 22);
  const cases = [
    ['empty', Buffer.alloc(0), 'truncated'],
    ['a huge picture claimed', huge, 'damaged'],
    ['header cut short', whole.subarray(0, 60), 'truncated'],
    ['stream cut short', whole.subarray(0, 1000), 'truncated'],
    ['bytes changed', damaged, 'damaged'],
  ];
  for (const [label, bytes, status] of cases) {
    test(`${label}: the program's own message, as a TavError`, (t) => {
      const file = writeFile(tempDir(t), 'bad.tav', bytes);
      const run = runTav(['d', file, path.join(path.dirname(file), 'out.bmp')]);
      assert.notEqual(run.status, 0);
      const line = run.stderr.trim().split('\n').at(-1);
      for (const [build, codec] of builds) {
        assert.throws(() => codec.decode(bytes), (error) => {
          assert.ok(error instanceof TavError, `${build}: ${error}`);
          assert.equal(error.status, status, build);
          assert.equal(error.message, line, build);
          return true;
        });
        // Refused before the picture's memory is taken.
        assert.ok(codec.memory.buffer.byteLength < 256 << 20, `${build}: memory grew to ${codec.memory.buffer.byteLength}`);
      }
    });
  }

  test('a codec goes on working after a refusal', () => {
    const [, codec] = builds[1];
    assert.throws(() => codec.decode(damaged), TavError);
    assert.equal(codec.decode(whole).width, 256);
  });
});

test('the shared functions: info as the headers say, encode and decode round trip', async () => {
  const bytes = readFileSync(path.join(conformanceDir, 'decode/d12.tav'));
  const found = await info(bytes);
  const { rangeStreamBytes, rawStreamBytes, ...header } = found;
  assert.deepEqual(header, {
    width: 200, height: 129, channels: 4, alpha: true, quality: 80, subsampling: '4:2:0', matrix: 4,
  });
  // The 62 bytes of the headers and counts, then the two streams.
  assert.equal(62 + rangeStreamBytes + rawStreamBytes, bytes.length);
  const picture = await decode(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const again = await encode(picture, { quality: 80, subsampling: '4:2:0', matrix: 4 });
  assert.equal((await info(again)).channels, 4);
});

test('options out of range are refused before any coding', async () => {
  const picture = testPicture(8, 8, 3, 1);
  const cases = [
    [{ quality: 0 }, /quality must be an integer from 1 to 1000/],
    [{ quality: 2.5 }, /quality/],
    [{ matrix: 5 }, /matrix must be an integer from 0 to 4/],
    [{ effort: 4 }, /effort must be an integer from 0 to 3/],
    [{ subsampling: '4:2:2' }, /subsampling must be/],
  ];
  for (const [options, message] of cases) {
    await assert.rejects(encode(picture, options), (error) => error instanceof TavError && message.test(error.message));
  }
  await assert.rejects(encode({ width: 8, height: 8, channels: 3, data: new Uint8Array(10) }),
    /holds 192 bytes, not 10/);
  await assert.rejects(decode('not bytes'), TavError);
});

test('the package carries the version of the project', async () => {
  const pkg = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));
  const cmake = readFileSync(path.join(rootDir, 'CMakeLists.txt'), 'utf8');
  const version = cmake.match(/^project\(tav VERSION ([0-9.]+)/m)[1];
  const [major, minor, patch = '0'] = version.split('.');
  assert.equal(pkg.version, `${major}.${minor}.${patch}`);
  assert.equal(builds[0][1].version, pkg.version);
});
