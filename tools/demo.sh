#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo: compress a picture at the default quality, decompress it, and show what it cost.
# Usage: demo.sh BUILD_DIR [IMAGE]   (without IMAGE a generated 768x512 picture is used)
set -euo pipefail
build=$1
image=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$image" ]; then
  image=$work/demo.png
  "$build/test_picture" "$image" 768 512 >/dev/null
  echo "Generated a 768x512 test picture."
fi
"$build/tav" c "$image" "$work/demo.tav" 2>/dev/null
"$build/tav" d "$work/demo.tav" "$work/decoded.png" 2>/dev/null
echo
"$build/picture_compare" "$image" "$work/decoded.png" "$work/demo.tav"
