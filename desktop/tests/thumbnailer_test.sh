#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What a file manager runs for a thumbnail, by the command of tav.thumbnailer: a 128-pixel PNG
# of a 24-megapixel .tav, made through the build tree's loader (its loaders cache and MIME
# database). The loader makes the small picture from the planes row by row, so the run's peak
# memory stays well below the planes and a full-size picture together; the peak is printed.
# Usage: thumbnailer_test.sh BUILD_DIR DESKTOP_SOURCE_DIR PIXBUF_CACHE DATA_HOME
set -euo pipefail
build=$1
source=$2
export GDK_PIXBUF_MODULE_FILE=$3
export XDG_DATA_HOME=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-thumb-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

width=6000
height=4000
"$build/test_picture" "$work/big.png" $width $height >/dev/null
"$build/tav" c "$work/big.png" "$work/big.tav" >/dev/null 2>&1
rm "$work/big.png"

# The entry's own command line, its %s %u %o filled in as a file manager fills them.
command=$(sed -n 's/^Exec=//p' "$source/tav.thumbnailer")
command=${command//%s/128}
command=${command//%u/$work/big.tav}
command=${command//%o/$work/thumbnail.png}
# shellcheck disable=SC2086 # the command's words
/usr/bin/time -f '%M' -o "$work/peak" $command || fail "the thumbnailer failed: $command"
# The PNG's signature and its size (big-endian at 16 and 20): 128 wide, the height by aspect.
[ "$(head -c 8 "$work/thumbnail.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the thumbnail is not a PNG file"
be32() { od -An -tu4 --endian=big -j "$1" -N 4 "$work/thumbnail.png" | tr -d ' '; }
[ "$(be32 16)x$(be32 20)" = 128x85 ] || fail "the thumbnail is $(be32 16)x$(be32 20), not 128x85"

peak_kib=$(tail -n 1 "$work/peak")
picture_kib=$((width * height * 3 / 1024))
echo "thumbnailer: 128x85 PNG of a ${width}x${height} .tav, peak memory $((peak_kib / 1024)) MiB" \
  "(the picture's RGB samples: $((picture_kib / 1024)) MiB)"
[ "$peak_kib" -lt $((picture_kib * 3 / 2)) ] ||
  fail "peak memory ${peak_kib} KiB: the picture is held whole beside its planes"
