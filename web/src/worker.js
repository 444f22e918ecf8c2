// SPDX-License-Identifier: Apache-2.0
// The codec in a Web Worker, so that a page never waits on it: requests { id, op, ... } in,
// { id, result } or { id, error } out, and { id, stage } as a long call moves on. Pictures and
// files come back transferred, not copied.
import { TavError, createCodec } from './codec.js';

let loading = null;

function codecFor(simd) {
  loading ??= createCodec(simd === undefined ? undefined : { simd });
  return loading;
}

const operations = {
  info(codec, { bytes }) {
    return { result: codec.info(bytes) };
  },
  decode(codec, { bytes, options }) {
    const start = performance.now();
    const picture = codec.decode(bytes, options);
    picture.decodeMs = performance.now() - start;
    return { result: picture, transfer: [picture.data.buffer] };
  },
  encode(codec, { image, options }) {
    const start = performance.now();
    const file = codec.encode(image, options);
    return { result: { file, encodeMs: performance.now() - start }, transfer: [file.buffer] };
  },
  // Encode, then decode what was written, as a page shows a result: the stages are announced.
  compress(codec, { image, options, decodeOptions }, stage) {
    stage('encoding');
    let start = performance.now();
    const file = codec.encode(image, options);
    const encodeMs = performance.now() - start;
    stage('decoding');
    start = performance.now();
    const picture = codec.decode(file, decodeOptions);
    const decodeMs = performance.now() - start;
    return {
      result: { file, picture, encodeMs, decodeMs, simd: codec.simd },
      transfer: [file.buffer, picture.data.buffer],
    };
  },
};

self.onmessage = async ({ data }) => {
  const { id, op } = data;
  const stage = (name) => self.postMessage({ id, stage: name });
  try {
    const operation = operations[op];
    if (operation === undefined) throw new TavError(`Error: no operation ${op}`, 'invalid argument');
    stage('loading');
    const codec = await codecFor(data.simd);
    const { result, transfer = [] } = operation(codec, data, stage);
    self.postMessage({ id, result }, transfer);
  } catch (error) {
    self.postMessage({
      id,
      error: { name: error.name, message: error.message, status: error.status ?? 'fault' },
    });
  }
};
