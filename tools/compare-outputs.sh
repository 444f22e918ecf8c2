#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares what two builds of tav write, byte for byte: `c` at several settings and `d`
# (plain and -f, BMP and PNG) of each, on every picture of the folders given.
# Usage: compare-outputs.sh OLD_TAV NEW_TAV FOLDER...   (status 1 on any difference)
set -euo pipefail
old=$1
new=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
settings=("-q200" "-q200 -s" "-q40" "-q800 -s -y2" "-q300 -y4" "-e1" "-e2 -s")
pictures=0
differ=0
while IFS= read -r -d '' picture; do
  pictures=$((pictures + 1))
  for switches in "${settings[@]}"; do
    for side in old new; do
      bin=$old
      [ "$side" = new ] && bin=$new
      # shellcheck disable=SC2086  # the switches are words
      "$bin" c $switches "$picture" "$work/$side.tav" >/dev/null 2>&1 || echo fail >"$work/$side.tav"
      for out in bmp png; do
        "$bin" d "$work/$side.tav" "$work/$side.$out" >/dev/null 2>&1 || echo fail >"$work/$side.$out"
        "$bin" d -f "$work/$side.tav" "$work/$side.f.$out" >/dev/null 2>&1 ||
          echo fail >"$work/$side.f.$out"
      done
    done
    for file in tav bmp png f.bmp f.png; do
      if ! cmp -s "$work/old.$file" "$work/new.$file"; then
        echo "differ: $picture $switches ($file)"
        differ=$((differ + 1))
      fi
    done
  done
done < <(find "$@" -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.bmp' \
  -o -iname '*.tga' -o -iname '*.ppm' \) -print0 | sort -z)
echo "$pictures pictures, ${#settings[@]} settings: $differ differences"
[ "$differ" -eq 0 ]
