#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the build needs on a Debian machine, or says how to.
# Usage: install-deps.sh [PACKAGE...]   (further packages that a caller found missing)
set -euo pipefail

missing=("$@")
# The web build and its tests (make web, make test-web: TAV_DEPS_WEB=1): emscripten, Node with
# npm, and Chromium for the browser tests.
if [ "${TAV_DEPS_WEB:-0}" = 1 ]; then
  command -v emcc >/dev/null 2>&1 || missing+=(emscripten)
  command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
  command -v chromium >/dev/null 2>&1 || missing+=(chromium)
fi
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/stb/stb_image.h ] || missing+=(libstb-dev)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
# LittleCMS: pictures with an ICC profile are converted to sRGB before coding.
[ -f /usr/include/lcms2.h ] || missing+=(liblcms2-dev)
# The installation test builds against the installed tree through pkg-config; the manual
# pages are rendered by groff.
command -v pkg-config >/dev/null 2>&1 || missing+=(pkgconf)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null ||
    { apt-get update </dev/null && apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; }
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
