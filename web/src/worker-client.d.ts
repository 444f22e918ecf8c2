// SPDX-License-Identifier: Apache-2.0
// Types of the codec in a Web Worker.
import type { DecodeOptions, DecodedPicture, EncodeOptions, Picture, TavInfo } from './index.js';

export type Stage = 'loading' | 'encoding' | 'decoding';

export class TavWorker {
  constructor(options?: { url?: string | URL; simd?: boolean });
  info(bytes: Uint8Array): Promise<TavInfo>;
  decode(bytes: Uint8Array, options?: DecodeOptions, transfer?: Transferable[]): Promise<DecodedPicture & { decodeMs: number }>;
  encode(image: Picture, options?: EncodeOptions, transfer?: Transferable[]): Promise<{ file: Uint8Array; encodeMs: number }>;
  compress(image: Picture, options?: EncodeOptions, decodeOptions?: DecodeOptions, onStage?: (stage: Stage) => void): Promise<{
    file: Uint8Array; picture: DecodedPicture; encodeMs: number; decodeMs: number; simd: boolean;
  }>;
  terminate(): void;
}
