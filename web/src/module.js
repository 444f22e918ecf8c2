// SPDX-License-Identifier: Apache-2.0
// Loads the codec's WebAssembly module the same way in pages, workers and Node: the SIMD128
// build where the engine validates SIMD code, the plain one elsewhere.

// The smallest module that uses a SIMD128 instruction: engines without SIMD reject it.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253,
  15, 253, 98, 11,
]);

export function simdSupported() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

const isNode = typeof process === 'object' && process.versions != null &&
  process.versions.node != null && typeof window === 'undefined';

export function moduleUrl(simd) {
  return new URL(simd ? '../dist/tav-simd.wasm' : '../dist/tav.wasm', import.meta.url);
}

async function moduleBytes(url) {
  if (isNode && url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

// The module's few imports: its memory may grow (every view is taken afresh after a call), the
// clock, an empty environment, and an exit that can only mean a fault.
function moduleImports(state) {
  const view = () => new DataView(state.memory.buffer);
  return {
    env: {
      emscripten_notify_memory_growth() {},
    },
    wasi_snapshot_preview1: {
      clock_time_get(_id, _precision, out) {
        const nanoseconds = BigInt(Math.round(performance.now() * 1e6));
        view().setBigUint64(out, nanoseconds, true);
        return 0;
      },
      environ_sizes_get(count, size) {
        view().setUint32(count, 0, true);
        view().setUint32(size, 0, true);
        return 0;
      },
      environ_get() {
        return 0;
      },
      proc_exit(code) {
        throw new Error(`the codec module stopped (status ${code})`);
      },
    },
  };
}

// { exports, memory, simd }: a fresh instance. `simd` forces a build (true or false); by default
// the best one the engine runs. `url` loads a module from elsewhere.
export async function instantiate({ simd = simdSupported(), url = moduleUrl(simd) } = {}) {
  const state = { memory: null };
  const bytes = await moduleBytes(url instanceof URL ? url : new URL(url, import.meta.url));
  const { instance } = await WebAssembly.instantiate(bytes, moduleImports(state));
  state.memory = instance.exports.memory;
  instance.exports._initialize();
  return { exports: instance.exports, memory: instance.exports.memory, simd };
}
