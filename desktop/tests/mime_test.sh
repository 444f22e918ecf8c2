#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The MIME type as the desktop sees it: tav.xml in a MIME database made from nothing else, in a
# data folder of its own (XDG_DATA_HOME); GLib's guess (gio) names image/x-tav for a .tav name
# (the glob) and for a .tav file under another name (the magic), and for nothing else.
# Usage: mime_test.sh BUILD_DIR DESKTOP_SOURCE_DIR PIXBUF_CACHE DATA_HOME
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-mime-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

mkdir -p "$work/data/mime/packages"
cp "$source/tav.xml" "$work/data/mime/packages/"
export XDG_DATA_HOME=$work/data
update-mime-database "$work/data/mime"
type_of() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }

"$build/test_picture" "$work/in.png" 33 21 >/dev/null
"$build/test_picture" "$work/in-alpha.png" 33 21 alpha >/dev/null
"$build/tav" c "$work/in.png" "$work/rgb.tav" >/dev/null 2>&1
"$build/tav" c -s "$work/in-alpha.png" "$work/alpha.tav" >/dev/null 2>&1
for kind in rgb alpha; do
  cp "$work/$kind.tav" "$work/$kind.bin"
  cp "$work/$kind.tav" "$work/$kind-no-extension"
  for name in $kind.tav $kind.bin $kind-no-extension; do
    [ "$(type_of "$work/$name")" = image/x-tav ] || fail "$name is $(type_of "$work/$name")"
  done
done
# The glob alone, on bytes that are not a .tav file's; and the magic does not take files
# that only start like one (a BMP file, zeros, a header with 16 bits per pixel).
printf 'not a picture\n' >"$work/text.tav"
[ "$(type_of "$work/text.tav")" = image/x-tav ] || fail "the glob does not name image/x-tav"
cp "$work/in.png" "$work/picture.bin"
"$build/tav" d "$work/rgb.tav" "$work/picture.bmp" >/dev/null 2>&1
cp "$work/picture.bmp" "$work/bitmap.bin"
head -c 4096 /dev/zero >"$work/zeros.bin"
{ head -c 28 "$work/rgb.tav"; printf '\020'; tail -c +30 "$work/rgb.tav"; } >"$work/sixteen.bin"
for name in picture.bin bitmap.bin zeros.bin sixteen.bin; do
  [ "$(type_of "$work/$name")" != image/x-tav ] || fail "$name is taken for image/x-tav"
done
echo "mime: image/x-tav by glob and by magic"
