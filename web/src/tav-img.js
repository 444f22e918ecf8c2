// SPDX-License-Identifier: Apache-2.0
// <tav-img src="photo.tav">: fetches a .tav file, decodes it in a worker and shows it at its
// size, with the size beneath unless the element has `no-caption`. `post-filter` smooths block
// edges. Fires "load" once shown and "error" (detail.message) when the file cannot be shown,
// whose message the element shows in place of the picture.
import { TavWorker } from './worker-client.js';

let sharedWorker = null;

// One worker serves every element of the page.
function worker() {
  sharedWorker ??= new TavWorker();
  return sharedWorker;
}

const STYLE = `
:host { display: inline-block; }
:host([hidden]) { display: none; }
canvas { display: block; max-width: 100%; height: auto; }
canvas[hidden] { display: none; }
.caption { display: block; font: 12px/1.4 system-ui, sans-serif; color: #555; }
:host([no-caption]) .caption { display: none; }
.error { display: block; font: 13px/1.4 system-ui, sans-serif; color: #b00020; }
.error[hidden] { display: none; }
`;

function formatBytes(n) {
  return n < 1024 ? `${n} B` : n < 1048576 ? `${(n / 1024).toFixed(1)} KiB` : `${(n / 1048576).toFixed(2)} MiB`;
}

export class TavImgElement extends HTMLElement {
  static get observedAttributes() {
    return ['src', 'post-filter', 'alt'];
  }

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML = `<style>${STYLE}</style><canvas part="canvas" role="img" hidden></canvas>` +
      '<span part="caption" class="caption"></span>' +
      '<span part="error" class="error" role="alert" hidden></span>';
    this.canvas = root.querySelector('canvas');
    this.caption = root.querySelector('.caption');
    this.errorText = root.querySelector('.error');
    this.generation = 0;
    this.picture = null;
  }

  get src() {
    return this.getAttribute('src') ?? '';
  }

  set src(value) {
    this.setAttribute('src', value);
  }

  get naturalWidth() {
    return this.picture?.width ?? 0;
  }

  get naturalHeight() {
    return this.picture?.height ?? 0;
  }

  // The file's headers once shown (tav's info()), else null.
  get info() {
    return this.picture?.info ?? null;
  }

  get complete() {
    return this.state !== 'loading';
  }

  connectedCallback() {
    if (this.state === undefined) this.load();
  }

  attributeChangedCallback(name, before, after) {
    if (name === 'alt') this.canvas.setAttribute('aria-label', after ?? '');
    else if (before !== after && this.isConnected) this.load();
  }

  async load() {
    const generation = ++this.generation;
    const src = this.getAttribute('src');
    if (!src) return;
    this.state = 'loading';
    try {
      const url = new URL(src, document.baseURI);
      const response = await fetch(url);
      if (!response.ok) throw new Error(`Error: cannot load ${src}: ${response.status} ${response.statusText}`);
      const bytes = new Uint8Array(await response.arrayBuffer());
      const size = bytes.length;
      const picture = await worker().decode(bytes, { postFilter: this.hasAttribute('post-filter') },
        [bytes.buffer]);
      if (generation !== this.generation) return;
      this.show(picture, size);
    } catch (error) {
      if (generation !== this.generation) return;
      this.fail(error);
    }
  }

  show(picture, fileSize) {
    const { width, height, data } = picture;
    this.canvas.width = width;
    this.canvas.height = height;
    this.canvas.getContext('2d').putImageData(new ImageData(data, width, height), 0, 0);
    this.canvas.hidden = false;
    this.errorText.hidden = true;
    this.caption.textContent = `${width} × ${height}, ${formatBytes(fileSize)}`;
    this.picture = picture;
    this.state = 'shown';
    this.dispatchEvent(new Event('load'));
  }

  fail(error) {
    this.picture = null;
    this.state = 'failed';
    this.canvas.hidden = true;
    this.caption.textContent = '';
    this.errorText.textContent = error.message;
    this.errorText.hidden = false;
    this.dispatchEvent(new CustomEvent('error', { detail: { message: error.message } }));
  }
}

if (!customElements.get('tav-img')) customElements.define('tav-img', TavImgElement);
