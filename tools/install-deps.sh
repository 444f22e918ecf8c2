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
# The statistics and the PNM output are checked against readers other than ours: numpy and
# PIL (Debian's Python, /usr/bin/python3) and netpbm's pamtopng for PAM, which PIL lacks.
/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || missing+=(python3-numpy)
/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1 || missing+=(python3-pil)
command -v pamtopng >/dev/null 2>&1 || missing+=(netpbm)

# The desktop's pieces (desktop/; make test, make deb: TAV_DEPS_DESKTOP=1): GdkPixbuf and Qt 6
# to build against; for their tests the MIME database tools, GdkPixbuf's thumbnailer, GLib's
# gio, and a viewer on a virtual screen (eog under Xvfb on a session bus, xwininfo to find its
# window, ImageMagick to take and read the screenshot), /usr/bin/time for the thumbnailer's
# peak memory.
if [ "${TAV_DEPS_DESKTOP:-0}" = 1 ]; then
  [ -f /usr/include/gdk-pixbuf-2.0/gdk-pixbuf/gdk-pixbuf.h ] || missing+=(libgdk-pixbuf-2.0-dev)
  compgen -G "/usr/include/*/qt6/QtGui/QImageIOPlugin" >/dev/null || missing+=(qt6-base-dev)
  command -v update-mime-database >/dev/null 2>&1 || missing+=(shared-mime-info)
  command -v gdk-pixbuf-thumbnailer >/dev/null 2>&1 || missing+=(libgdk-pixbuf2.0-bin)
  command -v gio >/dev/null 2>&1 || missing+=(libglib2.0-bin)
  command -v Xvfb >/dev/null 2>&1 || missing+=(xvfb)
  command -v eog >/dev/null 2>&1 || missing+=(eog)
  command -v dbus-run-session >/dev/null 2>&1 || missing+=(dbus-daemon)
  command -v xwininfo >/dev/null 2>&1 || missing+=(x11-utils)
  command -v import >/dev/null 2>&1 || missing+=(imagemagick)
  [ -x /usr/bin/time ] || missing+=(time)
fi

# The Python module and its tests (make test, make deb: TAV_DEPS_PYTHON=1), for Debian's
# interpreter /usr/bin/python3: headers, numpy, Pillow, Dask, pytest, venv.
if [ "${TAV_DEPS_PYTHON:-0}" = 1 ]; then
  for module in numpy:python3-numpy PIL:python3-pil dask:python3-dask \
    distributed:python3-distributed pytest:python3-pytest setuptools:python3-setuptools \
    wheel:python3-wheel pip:python3-pip; do
    /usr/bin/python3 -c "import ${module%%:*}" >/dev/null 2>&1 || missing+=("${module#*:}")
  done
  # Debian's venv seeds new environments with pip from the wheels python3-venv brings.
  compgen -G "/usr/share/python-wheels/pip-*.whl" >/dev/null || missing+=(python3-venv)
  minor=$(/usr/bin/python3 -c 'import sys; print(sys.version_info[1])' 2>/dev/null || true)
  [ -f "/usr/include/python3.$minor/Python.h" ] || missing+=(python3-dev)
fi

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
