#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The three Debian packages of `make deb`, without installing them on the system: what each
# holds, the dependencies between them, the shlibs file and trigger of the library, and the
# programs unpacked together, which must load the unpacked libtav.so.0 and code and decode a
# small picture as the build's own tav does.
# Usage: deb_test.sh DEB_BUILD_DIR VERSION
set -euo pipefail
# grep -q in a pipeline stops reading at its first match, and under pipefail the writer's
# broken pipe then fails the pipeline: has reads its input to the end.
has() { grep "$@" >/dev/null; }
build=$1
version=$2
deb_version=$version-1
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib=usr/lib/$triplet
for package in libtav0 libtav-dev tav-tools; do
  deb=$build/${package}_${deb_version}_$arch.deb
  [ -f "$deb" ] || fail "not built: $deb"
  dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's,^\./,,; s,/$,,' | sort >"$work/$package.list"
  dpkg-deb -x "$deb" "$work/root"
done
extra=$(ls "$build"/*.deb | grep -v -e '/libtav0_' -e '/libtav-dev_' -e '/tav-tools_' \
  -e '/tav-pixbuf-loader_' -e '/tav-qt6-plugin_' -e '/python3-tav_' || true)
[ -z "$extra" ] || fail "packages beyond the three, the desktop's and python3-tav: $extra"

# What each package must hold (each its own copyright and changelog), and what it must not.
expect() {  # PACKAGE PATH...
  local package=$1 path
  shift
  for path in "$@"; do
    grep -qx "$path" "$work/$package.list" || fail "$package does not hold $path"
  done
}
doc=usr/share/doc
expect libtav0 "$lib/libtav.so.$version.0" "$lib/libtav.so.0" \
  "$doc/libtav0/copyright" "$doc/libtav0/changelog.Debian.gz"
expect libtav-dev "$lib/libtav.so" "$lib/libtav.a" "$lib/pkgconfig/tav.pc" \
  "$lib/cmake/tav/tavConfig.cmake" "$lib/cmake/tav/tavTargets.cmake" \
  usr/include/tav/tav.h usr/include/tav/tav.hpp usr/include/tav/version.h \
  usr/share/man/man3/tav.3.gz "$doc/libtav-dev/copyright" "$doc/libtav-dev/changelog.Debian.gz"
expect tav-tools usr/bin/tav usr/bin/tav-info usr/share/man/man1/tav.1.gz \
  usr/share/man/man1/tav-info.1.gz "$doc/tav-tools/copyright" "$doc/tav-tools/changelog.Debian.gz"
grep -q 'libtav\.so\.' "$work/tav-tools.list" && fail "tav-tools holds the shared library"
grep -q -e 'libtav\.so$' -e 'include/' "$work/libtav0.list" && fail "libtav0 holds development files"
grep -q 'usr/bin/' "$work/libtav0.list" "$work/libtav-dev.list" && fail "a library package holds a program"

# The fields: sections, and the dependencies between the three.
field() { dpkg-deb -f "$build/${1}_${deb_version}_$arch.deb" "$2"; }
[ "$(field libtav0 Section)" = libs ] || fail "libtav0 is not in section libs"
[ "$(field libtav-dev Section)" = libdevel ] || fail "libtav-dev is not in section libdevel"
[ "$(field tav-tools Section)" = graphics ] || fail "tav-tools is not in section graphics"
field libtav-dev Depends | tr ',' '\n' | has -x " *libtav0 (= $deb_version)" ||
  fail "libtav-dev does not depend on libtav0 (= $deb_version): $(field libtav-dev Depends)"
tools_depends=$(field tav-tools Depends)
for needed in "libtav0 (>= $deb_version)" liblcms2-2 libstdc++6 libc6; do
  echo ", $tools_depends" | has -F ", $needed" ||
    fail "tav-tools does not depend on $needed: $tools_depends"
done
field libtav0 Depends | has libgomp1 || fail "libtav0 does not depend on libgomp1"

# The library's control files: the shlibs line programs take, the trigger for ldconfig.
dpkg-deb -e "$build/libtav0_${deb_version}_$arch.deb" "$work/control"
grep -qx "libtav 0 libtav0 (>= $deb_version)" "$work/control/shlibs" ||
  fail "libtav0's shlibs: $(cat "$work/control/shlibs" 2>/dev/null)"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "libtav0 has no ldconfig trigger"

# The unpacked programs load the unpacked library, and nothing else named libtav.
root=$work/root
tav=$root/usr/bin/tav
ldd_out=$(LD_LIBRARY_PATH=$root/$lib ldd "$tav")
echo "$ldd_out" | has "libtav.so.0 => $root/$lib/libtav.so.0" ||
  fail "the packaged tav does not load the packaged libtav.so.0: $ldd_out"
LD_LIBRARY_PATH=$root/$lib ldd "$root/usr/bin/tav-info" | has "libtav.so.0 => $root/$lib/" ||
  fail "the packaged tav-info does not load the packaged libtav.so.0"
readelf -d "$tav" | has -e RPATH -e RUNPATH && fail "the packaged tav carries a search path"

# c and d of a small picture, byte for byte as the build's own tav.
"$build/test_picture" "$work/in.png" 61 37 alpha >/dev/null
for side in packaged build; do
  bin=$build/tav
  [ "$side" = packaged ] && bin=$tav
  LD_LIBRARY_PATH=$root/$lib "$bin" c -q300 "$work/in.png" "$work/$side.tav" >/dev/null 2>&1 ||
    fail "$side tav c failed"
  LD_LIBRARY_PATH=$root/$lib "$bin" d "$work/$side.tav" "$work/$side.bmp" >/dev/null 2>&1 ||
    fail "$side tav d failed"
done
cmp "$work/packaged.tav" "$work/build.tav" || fail "the packaged tav codes otherwise"
cmp "$work/packaged.bmp" "$work/build.bmp" || fail "the packaged tav decodes otherwise"
LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/tav-info" "$work/packaged.tav" >/dev/null ||
  fail "the packaged tav-info does not read the file"

# The desktop's packages: what they hold, what they depend on, their triggers, and a thumbnail
# made by gdk-pixbuf-thumbnailer through the unpacked loader and MIME type (by the command of
# the unpacked thumbnailer entry).
pixbuf_dir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
for package in tav-pixbuf-loader tav-qt6-plugin; do
  deb=$build/${package}_${deb_version}_$arch.deb
  [ -f "$deb" ] || fail "not built: $deb"
  dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's,^\./,,; s,/$,,' | sort >"$work/$package.list"
  dpkg-deb -x "$deb" "$root"
  [ "$(field $package Section)" = graphics ] || fail "$package is not in section graphics"
  echo ", $(field $package Depends)" | has -F ", libtav0 (>= $deb_version)" ||
    fail "$package does not depend on libtav0: $(field $package Depends)"
done
expect tav-pixbuf-loader "${pixbuf_dir#/}/libpixbufloader-tav.so" usr/share/mime/packages/tav.xml \
  usr/share/thumbnailers/tav.thumbnailer "$doc/tav-pixbuf-loader/copyright"
expect tav-qt6-plugin "$lib/qt6/plugins/imageformats/libqtav.so" "$doc/tav-qt6-plugin/copyright"
field tav-pixbuf-loader Depends | has libgdk-pixbuf-2.0-0 || fail "tav-pixbuf-loader does not depend on GdkPixbuf"
field tav-qt6-plugin Depends | has libqt6gui6 || fail "tav-qt6-plugin does not depend on Qt 6"
dpkg-deb -e "$build/tav-pixbuf-loader_${deb_version}_$arch.deb" "$work/pixbuf-control"
for trigger in "$pixbuf_dir" /usr/share/mime/packages; do
  grep -qx "activate-noawait $trigger" "$work/pixbuf-control/triggers" ||
    fail "tav-pixbuf-loader does not trigger $trigger"
done
LD_LIBRARY_PATH=$root/$lib ldd "$root/$lib/qt6/plugins/imageformats/libqtav.so" |
  has "libtav.so.0 => $root/$lib/" || fail "the packaged Qt plugin does not load the packaged libtav.so.0"

mkdir -p "$work/data/mime/packages"
cp "$root/usr/share/mime/packages/tav.xml" "$work/data/mime/packages/"
XDG_DATA_HOME=$work/data update-mime-database "$work/data/mime" >/dev/null 2>&1
LD_LIBRARY_PATH=$root/$lib "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" \
  "$root$pixbuf_dir/libpixbufloader-tav.so" >"$work/loaders.cache"
command=$(sed -n 's/^Exec=//p' "$root/usr/share/thumbnailers/tav.thumbnailer")
command=${command//%s/64}
command=${command//%u/$work/packaged.tav}
command=${command//%o/$work/thumbnail.png}
# shellcheck disable=SC2086 # the command's words
XDG_DATA_HOME=$work/data GDK_PIXBUF_MODULE_FILE=$work/loaders.cache LD_LIBRARY_PATH=$root/$lib \
  $command || fail "the packaged loader made no thumbnail: $command"
[ "$(head -c 4 "$work/thumbnail.png" | od -An -tx1 | tr -d ' \n')" = 89504e47 ] ||
  fail "the packaged loader's thumbnail is not a PNG file"
# python3-tav: the module on the packaged library, imported from the unpacked tree by Debian's
# interpreter, coding as the build's tav does.
python_deb=$build/python3-tav_${deb_version}_$arch.deb
[ -f "$python_deb" ] || fail "not built: $python_deb"
dpkg-deb -x "$python_deb" "$root"
dist=usr/lib/python3/dist-packages
dpkg-deb --contents "$python_deb" | awk '{print $6}' | sed 's,^\./,,; s,/$,,' | sort >"$work/python3-tav.list"
expect python3-tav "$dist/tav/__init__.py" "$dist/tav/pillow.py" "$dist/tav/__init__.pyi" \
  "$dist/tav/py.typed" "$doc/python3-tav/copyright" "$doc/python3-tav/changelog.Debian.gz"
grep -q "^$dist/tav/_tav\.cpython-.*\.so$" "$work/python3-tav.list" ||
  fail "python3-tav holds no extension module"
[ "$(field python3-tav Section)" = python ] || fail "python3-tav is not in section python"
python_depends=$(field python3-tav Depends)
for needed in "libtav0 (>= $deb_version)" python3-numpy "python3 (<< " libc6; do
  echo ", $python_depends" | has -F ", $needed" ||
    fail "python3-tav does not depend on $needed: $python_depends"
done
module=$(ls "$root/$dist"/tav/_tav.cpython-*.so)
LD_LIBRARY_PATH=$root/$lib ldd "$module" | has "libtav.so.0 => $root/$lib/" ||
  fail "the packaged module does not load the packaged libtav.so.0"
readelf -d "$module" | has -e RPATH -e RUNPATH && fail "the packaged module carries a search path"
LD_LIBRARY_PATH=$root/$lib PYTHONPATH=$root/$dist PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - \
  "$work/in.png" "$work/build.tav" "$root/$dist" <<'EOF' || fail "the packaged module codes otherwise"
import sys
import tav
import tav.pillow
from PIL import Image
picture, expected, dist = sys.argv[1:]
assert tav.__file__.startswith(dist), tav.__file__
data = open(expected, "rb").read()
assert tav.encode(tav.pillow.pixels_of(Image.open(picture)), quality=300) == data
assert tav.decode(data).shape == (37, 61, 4)
EOF

echo "deb: libtav0, libtav-dev, tav-tools, the desktop's packages and python3-tav hold, depend and code as they should"
