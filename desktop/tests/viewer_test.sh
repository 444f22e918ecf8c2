#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A real viewer shows a .tav file: eog opens a picture of four flat colour bands on a virtual
# screen (Xvfb), through the build tree's loader (beside the system's loaders, which eog needs
# for its icons) and MIME database; a screenshot of the screen must hold each band's colour, as
# `tav d` decodes it, over most of the band's area. SCREENSHOT=path keeps the window's picture.
# Usage: viewer_test.sh BUILD_DIR DESKTOP_SOURCE_DIR PIXBUF_CACHE DATA_HOME
set -euo pipefail
build=$1
tav_loader=$(sed -n 's/^"\(.*libpixbufloader-tav\.so\)"$/\1/p' "$3")
export XDG_DATA_HOME=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-viewer-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

# 640x400: four bands of 160 columns, flat colours a little off the primaries.
band() { printf "\\\\x$1\\\\x$2\\\\x$3%.0s" $(seq 160); }
row=$(band e0 20 20)$(band 20 c0 40)$(band 30 50 e0)$(band f0 d0 20)
{ printf 'P6\n640 400\n255\n'; for _ in $(seq 400); do printf "$row"; done; } >"$work/bands.ppm"
"$build/tav" c -q400 "$work/bands.ppm" "$work/bands.tav" >/dev/null 2>&1 || fail "tav c failed"
"$build/tav" d "$work/bands.tav" "$work/bands.png" >/dev/null 2>&1 || fail "tav d failed"
# The colour `tav d` gives the middle of each band.
colours=()
for x in 80 240 400 560; do
  colours+=("$(convert "$work/bands.png" -format "%[fx:int(255*p{$x,200}.r+0.5)],%[fx:int(255*p{$x,200}.g+0.5)],%[fx:int(255*p{$x,200}.b+0.5)]" info:)")
done

pixbuf_dir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$pixbuf_dir"/*.so \
  "$tav_loader" >"$work/loaders.cache"
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache

# Each in a process group of its own, ended as a group.
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
  2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")
mkdir -p "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache \
  GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  setsid dbus-run-session -- eog "$work/bands.tav" >"$work/eog.log" 2>&1 &
pids+=($!)
# The window is named after the file once the picture is in.
window=
for _ in $(seq 150); do
  window=$(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "bands\.tav": ("eog".*/\1/p')
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "eog showed no window for bands.tav: $(cat "$work/eog.log")"

# Drawn a moment later: each band's colour must cover most of its 64000 pixels.
for _ in $(seq 50); do
  import -window root "$work/screen.png"
  convert "$work/screen.png" -format %c histogram:info:- >"$work/histogram"
  shown=0
  for colour in "${colours[@]}"; do
    count=$(sed -n "s/^ *\([0-9]*\): ($colour).*/\1/p" "$work/histogram")
    [ "${count:-0}" -ge 40000 ] && shown=$((shown + 1))
  done
  [ $shown -eq 4 ] && break
  sleep 0.2
done
[ $shown -eq 4 ] || fail "the screen does not show the bands (${colours[*]}): $(head -5 "$work/histogram")"
[ -z "${SCREENSHOT:-}" ] || import -window "$window" "$SCREENSHOT"
echo "viewer: eog shows bands.tav (${colours[*]})"
