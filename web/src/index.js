// SPDX-License-Identifier: Apache-2.0
// tav in JavaScript: decode, encode and inspect .tav files in pages, workers and Node.
import { createCodec } from './codec.js';

export { Codec, TavError, createCodec } from './codec.js';
export { simdSupported } from './module.js';

let shared = null;

// The codec these functions share, loaded on first use.
export function codec() {
  shared ??= createCodec().catch((error) => {
    shared = null;
    throw error;
  });
  return shared;
}

export async function decode(bytes, options) {
  return (await codec()).decode(bytes, options);
}

export async function encode(image, options) {
  return (await codec()).encode(image, options);
}

export async function info(bytes) {
  return (await codec()).info(bytes);
}
