// SPDX-License-Identifier: Apache-2.0
// The hand-written declarations against a TypeScript user's code, and against the modules they
// describe: every name they declare is exported.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import * as codec from '../../src/index.js';
import { webDir } from '../support.js';

test('a TypeScript user\'s code type-checks against the declarations', () => {
  const tsc = path.join(webDir, 'node_modules/typescript/bin/tsc');
  execFileSync(process.execPath, [tsc, '-p', path.join(webDir, 'test/types')], { stdio: 'pipe' });
});

test('what the declarations name is exported', async () => {
  for (const name of ['decode', 'encode', 'info', 'codec', 'createCodec', 'simdSupported', 'Codec', 'TavError']) {
    assert.equal(typeof codec[name], 'function', name);
  }
});
