#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The pip wheel, offline: built from a copy of python/ with the system's setuptools
# (--no-build-isolation) against the build's libtav.a, installed into a fresh virtual
# environment that sees the system's numpy and Pillow (--system-site-packages), and used
# there: the README's Python examples run as they are written, the module loads from the
# environment and carries the codec inside (exporting none of it), and it codes as the
# build's tav does.
# Usage: wheel_test.sh PYTHON SOURCE_DIR BUILD_DIR TAV
set -euo pipefail
python=$1
source=$2
build=$3
tav=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-wheel-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
# Nothing but the environment itself: not the build tree's package that CTest puts on the path.
unset PYTHONPATH

cp -r "$source/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info "$work/src"/tav/*.so
(cd "$work/src" && TAV_BUILD_DIR=$build TAV_WERROR=1 "$python" -m pip wheel --no-build-isolation \
  --no-deps --no-index --disable-pip-version-check -w "$work/dist" .) >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the wheel did not build"; }
wheel=$(ls "$work"/dist/tav-*.whl)

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps --disable-pip-version-check \
  "$wheel" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "pip install failed"; }

# The README's Python examples, in a folder of their own with the picture they open.
mkdir "$work/run"
cd "$work/run"
"$build/test_picture" photo.png 96 64 >/dev/null
awk '/^## Python/ {inside = 1; next} /^## / {inside = 0}
     inside && /^```python$/ {n++; file = sprintf("example%d.py", n); next}
     inside && /^```$/ {file = ""; next}
     file != "" {print > file}' "$source/README.md"
ls example*.py >/dev/null 2>&1 || fail "the README has no Python example"
for example in example*.py; do
  "$work/venv/bin/python" "$example" >"$example.out" 2>&1 ||
    { cat "$example.out" >&2; fail "the README's $example failed"; }
done
[ -s photo.tav ] || fail "the README's Pillow example wrote no photo.tav"

"$work/venv/bin/python" - "$work/venv" "$tav" <<'EOF'
import os, subprocess, sys
import numpy
import tav, tav.pillow
from PIL import Image

venv, program = sys.argv[1], sys.argv[2]
assert tav.__file__.startswith(venv), tav.__file__
library = subprocess.run(["ldd", tav._tav.__file__], capture_output=True, text=True).stdout
assert "libtav" not in library, library
# The codec inside stays inside: another module may load libtav.so.0 into the same process.
symbols = subprocess.run(["nm", "-D", "--defined-only", tav._tav.__file__], capture_output=True,
                         text=True, check=True).stdout.split()
assert [s for s in symbols if s.startswith(("tav_", "PyInit"))] == ["PyInit__tav"], symbols
subprocess.run([program, "c", "-q300", "-s", "photo.png", "cli.tav"], check=True,
               capture_output=True)
pixels = numpy.asarray(Image.open("photo.png"))
assert tav.encode(pixels, quality=300, subsampling=True) == open("cli.tav", "rb").read()
EOF
echo "wheel: $(basename "$wheel") builds offline, installs into a fresh environment and codes as tav does"
