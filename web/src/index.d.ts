// SPDX-License-Identifier: Apache-2.0
// Types of the tav package.

export type Subsampling = '4:4:4' | '4:2:0';

export interface TavInfo {
  width: number;
  height: number;
  channels: 3 | 4;
  alpha: boolean;
  quality: number;
  subsampling: Subsampling;
  matrix: number;
  rangeStreamBytes: number;
  rawStreamBytes: number;
}

/** What decode() gives: RGBA pixels, as ImageData holds them (or the file's own channels). */
export interface DecodedPicture {
  width: number;
  height: number;
  channels: 3 | 4;
  data: Uint8ClampedArray;
  info: TavInfo;
}

/** An ImageData, or packed RGB with channels: 3. */
export interface Picture {
  width: number;
  height: number;
  data: Uint8ClampedArray | Uint8Array;
  channels?: 3 | 4;
}

export interface EncodeOptions {
  /** 1..1000, higher is larger and better; 200 by default. */
  quality?: number;
  /** "4:4:4" (the default, with an edge-aware pre-filter) or "4:2:0". */
  subsampling?: Subsampling | boolean | 0 | 1;
  /** Colour matrix 0..4. */
  matrix?: number;
  /** 0 = the standard encoder; 1..3 search by rate and distortion. */
  effort?: number;
  /** RGBA pictures: "auto" codes alpha unless every pixel is opaque. */
  alpha?: 'auto' | boolean;
}

export interface DecodeOptions {
  /** Smooth block edges. */
  postFilter?: boolean;
  /** false: the file's own channels instead of RGBA. */
  rgba?: boolean;
}

export interface LoadOptions {
  /** Force the SIMD128 build (true) or the plain one (false); by default the best one the engine runs. */
  simd?: boolean;
  /** Load the module from elsewhere. */
  url?: string | URL;
}

/** A call the library refused: message is its one-line message, status its name ("damaged", ...). */
export class TavError extends Error {
  readonly status: string;
}

/** The codec over one instance of the module; its calls are synchronous. */
export class Codec {
  readonly simd: boolean;
  readonly version: string;
  info(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): TavInfo;
  decode(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: DecodeOptions): DecodedPicture;
  encode(image: Picture, options?: EncodeOptions): Uint8Array;
}

export function createCodec(options?: LoadOptions): Promise<Codec>;
/** The codec the functions below share, loaded on first use. */
export function codec(): Promise<Codec>;
export function simdSupported(): boolean;

export function decode(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: DecodeOptions): Promise<DecodedPicture>;
export function encode(image: Picture, options?: EncodeOptions): Promise<Uint8Array>;
export function info(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): Promise<TavInfo>;
