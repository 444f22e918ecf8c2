// SPDX-License-Identifier: Apache-2.0
// The codec over one instance of the module: synchronous calls on bytes and pixels, each one's
// memory freed before it returns.
import { instantiate } from './module.js';

const STATUS_NAMES = ['ok', 'invalid argument', 'truncated', 'damaged', 'unsupported',
  'limit exceeded', 'out of memory', 'stopped'];
const MESSAGE_BYTES = 256;
const INFO_INTS = 8;

// A call the library refused: `status` is its name ("damaged", ...), the message its own line.
export class TavError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'TavError';
    this.status = status;
  }
}

const SUBSAMPLINGS = { '4:4:4': 0, '4:2:0': 1 };

function subsamplingCode(value) {
  if (value === undefined) return 0;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (value in SUBSAMPLINGS) return SUBSAMPLINGS[value];
  if (value === 0 || value === 1) return value;
  throw new TavError(`Error: subsampling must be "4:4:4" or "4:2:0", not ${value}`, 'invalid argument');
}

function integerOption(name, value, fallback, low, high) {
  if (value === undefined) return fallback;
  if (!Number.isInteger(value) || value < low || value > high) {
    throw new TavError(`Error: ${name} must be an integer from ${low} to ${high}, not ${value}`,
      'invalid argument');
  }
  return value;
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TavError('Error: expected the bytes of a .tav file (Uint8Array or ArrayBuffer)',
    'invalid argument');
}

// Whether every alpha byte of RGBA pixels is 255: such a picture is coded as RGB, as the
// program codes a picture without alpha.
function opaque(rgba) {
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 255) return false;
  return true;
}

function packRgb(rgba) {
  const rgb = new Uint8Array((rgba.length / 4) * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return rgb;
}

function infoFrom(ints) {
  return {
    width: ints[0], height: ints[1], channels: ints[2], alpha: ints[2] === 4,
    quality: ints[3], subsampling: ints[4] ? '4:2:0' : '4:4:4', matrix: ints[5],
    rangeStreamBytes: ints[6] >>> 0, rawStreamBytes: ints[7] >>> 0,
  };
}

export class Codec {
  constructor(instance) {
    this.exports = instance.exports;
    this.memory = instance.memory;
    this.simd = instance.simd;
  }

  get version() {
    const v = this.exports.tavweb_version();
    return `${v >>> 16}.${(v >>> 8) & 255}.${v & 255}`;
  }

  // Runs fn with `sizes` bytes of module memory per argument, all freed afterwards.
  withMemory(sizes, fn) {
    const { malloc, free } = this.exports;
    const pointers = [];
    try {
      for (const size of sizes) {
        const p = malloc(Math.max(size, 1)) >>> 0;
        if (p === 0) throw new TavError('No memory', 'out of memory');
        pointers.push(p);
      }
      return fn(...pointers);
    } finally {
      for (const p of pointers) free(p);
    }
  }

  heap() {
    return new Uint8Array(this.memory.buffer);
  }

  check(status, messagePointer) {
    if (status === 0) return;
    const heap = this.heap();
    let end = messagePointer;
    while (end < messagePointer + MESSAGE_BYTES && heap[end] !== 0) end++;
    const text = new TextDecoder().decode(heap.subarray(messagePointer, end));
    throw new TavError(text || `Error: ${STATUS_NAMES[status] ?? 'unknown status'}`,
      STATUS_NAMES[status] ?? 'unknown status');
  }

  // What a file's headers say, without decoding.
  info(bytes) {
    const file = asBytes(bytes);
    return this.withMemory([file.length, INFO_INTS * 4, MESSAGE_BYTES], (f, info, message) => {
      this.heap().set(file, f);
      this.check(this.exports.tavweb_info(f, file.length, info, message), message);
      return infoFrom(new Int32Array(this.memory.buffer, info, INFO_INTS).slice());
    });
  }

  // { width, height, data, channels, info }: data is RGBA (a Uint8ClampedArray, as ImageData
  // holds), or the file's own channels with { rgba: false }.
  decode(bytes, { postFilter = false, rgba = true } = {}) {
    const file = asBytes(bytes);
    return this.withMemory([file.length, 4, INFO_INTS * 4, MESSAGE_BYTES], (f, out, info, message) => {
      this.heap().set(file, f);
      const status = this.exports.tavweb_decode(f, file.length, postFilter ? 1 : 0, rgba ? 1 : 0,
        out, info, message);
      this.check(status, message);
      const meta = infoFrom(new Int32Array(this.memory.buffer, info, INFO_INTS).slice());
      const pixels = new DataView(this.memory.buffer).getUint32(out, true);
      try {
        const channels = rgba ? 4 : meta.channels;
        const size = meta.width * meta.height * channels;
        const data = new Uint8ClampedArray(size);
        data.set(this.heap().subarray(pixels, pixels + size));
        return { width: meta.width, height: meta.height, channels, data, info: meta };
      } finally {
        this.exports.tav_free(pixels);
      }
    });
  }

  // A .tav file (Uint8Array) from { width, height, data }: RGBA, as ImageData holds it (coded
  // with alpha unless every pixel is opaque; { alpha: true } or false decides), or packed RGB
  // with { channels: 3 } on the image.
  encode(image, { quality = 200, subsampling, matrix, effort, alpha = 'auto' } = {}) {
    const { width, height } = image;
    const source = image.data;
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
        source == null) {
      throw new TavError('Error: expected a picture { width, height, data }', 'invalid argument');
    }
    const given = image.channels ?? 4;
    if ((given !== 3 && given !== 4) || source.length !== width * height * given) {
      throw new TavError(`Error: a ${width}x${height} picture of ${given} channels holds ` +
        `${width * height * given} bytes, not ${source.length}`, 'invalid argument');
    }
    const bytes = new Uint8Array(source.buffer, source.byteOffset, source.length);
    const keepAlpha = given === 4 && (alpha === 'auto' ? !opaque(bytes) : Boolean(alpha));
    const pixels = given === 4 && !keepAlpha ? packRgb(bytes) : bytes;
    const channels = keepAlpha ? 4 : 3;
    const q = integerOption('quality', quality, 200, 1, 1000);
    const s = subsamplingCode(subsampling);
    const m = integerOption('matrix', matrix, 0, 0, 4);
    const e = integerOption('effort', effort, 0, 0, 3);
    return this.withMemory([pixels.length, 4, 4, MESSAGE_BYTES], (p, out, outSize, message) => {
      this.heap().set(pixels, p);
      const status = this.exports.tavweb_encode(p, width, height, channels, q, s, m, e, out,
        outSize, message);
      this.check(status, message);
      const view = new DataView(this.memory.buffer);
      const file = view.getUint32(out, true);
      const size = view.getUint32(outSize, true);
      try {
        return this.heap().slice(file, file + size);
      } finally {
        this.exports.tav_free(file);
      }
    });
  }
}

// A codec of its own instance; options as instantiate takes them ({ simd, url }).
export async function createCodec(options) {
  return new Codec(await instantiate(options));
}
