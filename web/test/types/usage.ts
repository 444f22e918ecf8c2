// SPDX-License-Identifier: Apache-2.0
// What a TypeScript user of the package writes: it must type-check against the declarations.
import { decode, encode, info, createCodec, TavError, type DecodedPicture } from 'tav-web';
import { TavWorker } from 'tav-web/worker';
import 'tav-web/tav-img';

async function main(bytes: Uint8Array, image: ImageData) {
  const p: DecodedPicture = await decode(bytes, { postFilter: true });
  const f: Uint8Array = await encode(image, { quality: 300, subsampling: '4:2:0', matrix: 1, effort: 2 });
  const i = await info(f);
  const n: number = i.width + p.width;
  const c = await createCodec({ simd: false });
  c.encode({ width: 1, height: 1, channels: 3, data: new Uint8Array(3) });
  const w = new TavWorker();
  const r = await w.compress(image, { quality: 5 }, { postFilter: false }, (s) => console.log(s));
  const el = document.querySelector('tav-img');
  console.log(n, r.encodeMs, el?.naturalWidth, new TavError('x') instanceof Error);
}
export { main };
