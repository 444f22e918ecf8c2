// SPDX-License-Identifier: Apache-2.0
// The codec of a Web Worker behind promises: what a page uses so that decoding and encoding
// never hold up its main thread.
import { TavError } from './codec.js';

export class TavWorker {
  // `url`: the worker script (this package's worker.js by default); `simd`: force a build.
  constructor({ url = new URL('./worker.js', import.meta.url), simd } = {}) {
    this.simd = simd;
    this.pending = new Map();
    this.nextId = 1;
    this.worker = new Worker(url, { type: 'module' });
    this.worker.onmessage = ({ data }) => this.receive(data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.failAll(new TavError(`Error: the codec worker failed: ${event.message ?? 'not loaded'}`,
        'fault'));
    };
  }

  receive({ id, result, error, stage }) {
    const call = this.pending.get(id);
    if (call === undefined) return;
    if (stage !== undefined) {
      call.onStage?.(stage);
      return;
    }
    this.pending.delete(id);
    if (error !== undefined) call.reject(new TavError(error.message, error.status));
    else call.resolve(result);
  }

  failAll(error) {
    for (const call of this.pending.values()) call.reject(error);
    this.pending.clear();
  }

  call(op, payload, { transfer = [], onStage } = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onStage });
      this.worker.postMessage({ id, op, simd: this.simd, ...payload }, transfer);
    });
  }

  info(bytes) {
    return this.call('info', { bytes });
  }

  // Resolves to { width, height, channels, data, info, decodeMs }.
  decode(bytes, options, transfer) {
    return this.call('decode', { bytes, options }, { transfer });
  }

  // Resolves to { file, encodeMs }.
  encode(image, options, transfer) {
    return this.call('encode', { image, options }, { transfer });
  }

  // Encodes, then decodes the file made: { file, picture, encodeMs, decodeMs, simd };
  // onStage hears "loading", "encoding", "decoding".
  compress(image, options, decodeOptions, onStage) {
    return this.call('compress', { image, options, decodeOptions }, { onStage });
  }

  terminate() {
    this.worker.terminate();
    this.failAll(new TavError('Error: the codec worker was stopped', 'stopped'));
  }
}
