// SPDX-License-Identifier: Apache-2.0
// Types of the <tav-img> element.
import type { TavInfo } from './index.js';

export class TavImgElement extends HTMLElement {
  src: string;
  readonly naturalWidth: number;
  readonly naturalHeight: number;
  readonly complete: boolean;
  readonly info: TavInfo | null;
}

declare global {
  interface HTMLElementTagNameMap {
    'tav-img': TavImgElement;
  }
}
