// SPDX-License-Identifier: Apache-2.0
// What the Node and browser tests share: the native program, picture files written and read
// without a dependency (PNG through node:zlib, the program's own BMP), seeded pictures.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, inflateSync } from 'node:zlib';

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const rootDir = path.resolve(webDir, '..');
export const conformanceDir = path.join(rootDir, 'tests/data/conformance');
// The native program these tests hold the module to: TAV_BINARY, else the Release build's.
export const tavBinary = process.env.TAV_BINARY ?? path.join(rootDir, 'build/tav');

export function tempDir(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tav-web-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The native program's status, standard output and standard error.
export function runTav(args) {
  try {
    const stdout = execFileSync(tavBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    return { status: 0, stdout: stdout.toString(), stderr: '' };
  } catch (error) {
    if (error.status == null) throw error;
    return { status: error.status, stdout: error.stdout.toString(), stderr: error.stderr.toString() };
  }
}

// The program's switches for encode options.
export function switches({ quality = 200, subsampling = '4:4:4', matrix = 0, effort = 0 }) {
  const list = [`-q${quality}`];
  if (subsampling === '4:2:0') list.push('-s');
  if (matrix !== 0) list.push(`-y${matrix}`);
  if (effort !== 0) list.push(`-e${effort}`);
  return list;
}

// The options of a manifest's switches ("-q200 -s -y2").
export function optionsOf(switchText) {
  const options = {};
  for (const s of switchText.split(/\s+/).filter(Boolean)) {
    if (s.startsWith('-q')) options.quality = Number(s.slice(2));
    else if (s === '-s') options.subsampling = '4:2:0';
    else if (s.startsWith('-y')) options.matrix = Number(s.slice(2));
    else if (s.startsWith('-e')) options.effort = Number(s.slice(2));
    else throw new Error(`unknown switch ${s}`);
  }
  return options;
}

export function manifest(name) {
  const [head, ...rows] = readFileSync(path.join(conformanceDir, name, 'manifest.tsv'), 'utf8')
    .trim().split('\n').map((line) => line.split('\t'));
  return rows.map((row) => Object.fromEntries(head.map((key, i) => [key, row[i]])));
}

// The pixels of a BMP of 24 or 32 bits as the program writes them: rows top to bottom, RGB(A).
export function readBmp(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const offset = view.getUint32(10, true);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const channels = view.getUint16(28, true) / 8;
  const stride = Math.ceil((width * channels) / 4) * 4;
  const data = new Uint8Array(width * height * channels);
  for (let y = 0; y < height; y++) {
    const row = offset + (height - 1 - y) * stride;
    for (let x = 0; x < width; x++) {
      const s = row + x * channels;
      const d = (y * width + x) * channels;
      data[d] = bytes[s + 2];
      data[d + 1] = bytes[s + 1];
      data[d + 2] = bytes[s];
      if (channels === 4) data[d + 3] = bytes[s + 3];
    }
  }
  return { width, height, channels, data };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(body).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

// An 8-bit RGB or RGBA PNG of packed pixels.
export function writePng({ width, height, channels, data }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = channels === 4 ? 6 : 2;
  const raw = Buffer.alloc((width * channels + 1) * height);
  for (let y = 0; y < height; y++) {
    Buffer.from(data.buffer, data.byteOffset + y * width * channels, width * channels)
      .copy(raw, y * (width * channels + 1) + 1);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The pixels of an 8-bit, non-interlaced grey, RGB or RGBA PNG, widened to RGB(A).
export function readPng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let type = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('only 8-bit non-interlaced PNG');
      type = body[9];
    } else if (kind === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const given = { 0: 1, 2: 3, 4: 2, 6: 4 }[type];
  if (given === undefined) throw new Error(`PNG colour type ${type}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * given;
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= given ? rows[y * stride + x - given] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= given && y > 0 ? rows[(y - 1) * stride + x - given] : 0;
      let p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const predict = [0, a, b, (a + b) >> 1, p][filter];
      rows[y * stride + x] = (line[x] + predict) & 255;
    }
  }
  const channels = given === 4 || given === 2 ? 4 : 3;
  const data = new Uint8Array(width * height * channels);
  for (let i = 0; i < width * height; i++) {
    for (let c = 0; c < channels; c++) {
      const colour = given <= 2 ? (c < 3 ? 0 : 1) : c;
      data[i * channels + c] = rows[i * given + colour];
    }
  }
  return { width, height, channels, data };
}

// A seeded picture with what a coder meets: gradients, edges, texture and noise.
export function testPicture(width, height, channels, seed) {
  let state = seed >>> 0 || 1;
  const random = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
  const data = new Uint8Array(width * height * channels);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * channels;
      const edge = (x * 3 + y * 2) % 97 < 40 ? 60 : 0;
      data[i] = (x * 255) / Math.max(width - 1, 1) * 0.7 + edge + random() * 20;
      data[i + 1] = (y * 255) / Math.max(height - 1, 1) * 0.6 + 40 * Math.sin(x / 5) + 50;
      data[i + 2] = 128 + 100 * Math.sin((x + y) / 11) * Math.cos(y / 7) + random() * 12;
      if (channels === 4) data[i + 3] = x + y < 20 ? 255 : 128 + 120 * Math.sin(x / 9);
    }
  }
  return { width, height, channels, data };
}

// d07.tav with two bytes of its range-coded stream changed: a file the decoder refuses as damaged.
export function damagedVector() {
  const bytes = Buffer.from(readFileSync(path.join(conformanceDir, 'decode/d07.tav')));
  bytes[500] ^= 0xff;
  bytes[900] ^= 0x55;
  return bytes;
}

export function writeFile(dir, name, bytes) {
  const file = path.join(dir, name);
  writeFileSync(file, bytes);
  return file;
}
