#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs a build into a temporary prefix, then builds and runs small programs against the
# installed tree, through the CMake package and through pkg-config: a C++ one on tav.hpp, and
# examples/tav_ppm.c as C against the shared and the static library, which must code and
# decode as the installed tav does.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
# grep -q in a pipeline stops reading at its first match, and under pipefail the writer's
# broken pipe then fails the pipeline: has reads its input to the end.
has() { grep "$@" >/dev/null; }
build=$1
source=$2
version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

for file in bin/tav bin/tav-info include/tav/tav.h include/tav/tav.hpp include/tav/version.h \
  share/man/man1/tav.1.gz share/man/man1/tav-info.1.gz share/man/man3/tav.3.gz; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
library=$(find "$prefix" -name libtav.a)
package=$(find "$prefix" -name tavConfig.cmake)
pcfile=$(find "$prefix" -name tav.pc)
[ -n "$library" ] && [ -n "$package" ] && [ -n "$pcfile" ] ||
  { echo "library, CMake package or pkg-config file missing" >&2; exit 1; }
libdir=$(dirname "$library")
# The shared library under its real name, the soname's link and the development link.
[ -f "$libdir/libtav.so.$version.0" ] && [ "$(readlink "$libdir/libtav.so.0")" = "libtav.so.$version.0" ] &&
  [ "$(readlink "$libdir/libtav.so")" = libtav.so.0 ] ||
  { echo "libtav.so.$version.0 and its links are not installed as they should be" >&2; exit 1; }

# The CMake package.
cmake -S "$source/tests/install_consumer" -B "$work/cmake-consumer" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DTAV_EXPECTED_VERSION="$version" \
  -DTAV_EXAMPLE="$source/examples/tav_ppm.c" \
  >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }
grep -q "^tav_DIR:PATH=$prefix/" "$work/cmake-consumer/CMakeCache.txt" ||
  { echo "the consumer found another tav package" >&2; exit 1; }
cmake --build "$work/cmake-consumer" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
"$work/cmake-consumer/consumer"
# The program that links the shared library finds it in the tree, not elsewhere.
ldd "$work/cmake-consumer/tav_ppm_shared" | has "libtav.so.0 => $libdir/" ||
  { echo "the CMake consumer does not load the installed libtav.so.0" >&2; exit 1; }
if ldd "$work/cmake-consumer/tav_ppm_static" | has libtav; then
  echo "the static CMake consumer loads libtav" >&2; exit 1
fi

# pkg-config, with nothing but the installed tree on its path.
pc_version=$(PKG_CONFIG_PATH=$(dirname "$pcfile") PKG_CONFIG_LIBDIR= pkg-config --modversion tav)
[ "$pc_version" = "$version" ] ||
  { echo "tav.pc says version $pc_version, the build $version" >&2; exit 1; }
flags=$(PKG_CONFIG_PATH=$(dirname "$pcfile") PKG_CONFIG_LIBDIR= pkg-config --cflags --libs tav)
# shellcheck disable=SC2086  # the flags are words
g++ -std=c++20 "$source/tests/install_consumer/consumer.cpp" -o "$work/pc-consumer" $flags
LD_LIBRARY_PATH=$libdir "$work/pc-consumer"
# The C example through pkg-config: shared, then static (the same flags with --static, the
# archive asked for by name since -ltav prefers the shared library).
pc() { PKG_CONFIG_PATH=$(dirname "$pcfile") PKG_CONFIG_LIBDIR= pkg-config "$@" tav; }
# shellcheck disable=SC2046  # the flags are words
gcc -std=c99 -Wall -Wextra -Wpedantic -Werror "$source/examples/tav_ppm.c" -o "$work/pc-tav_ppm" \
  $(pc --cflags --libs) -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Wpedantic -Werror "$source/examples/tav_ppm.c" \
  -o "$work/pc-tav_ppm_static" $(pc --cflags) $(pc --static --libs | sed 's/-ltav\b/-l:libtav.a/')
if ldd "$work/pc-tav_ppm_static" | has libtav; then
  echo "the static pkg-config consumer loads libtav" >&2; exit 1
fi
# shellcheck source=tests/ppm_round_trip.sh
source "$source/tests/ppm_round_trip.sh"
for example in cmake-consumer/tav_ppm_shared cmake-consumer/tav_ppm_static pc-tav_ppm pc-tav_ppm_static; do
  ppm_round_trip "$work" "$work/$example" "$prefix/bin/tav" "$build/picture_compare" ||
    { echo "$example does not code as tav does" >&2; exit 1; }
done
# The README shows the example whole.
awk '/^```c$/{keep=1; next} /^```$/{if (keep) exit} keep' "$source/README.md" >"$work/readme.c"
cmp -s "$work/readme.c" "$source/examples/tav_ppm.c" ||
  { echo "the README's C example is not examples/tav_ppm.c" >&2; exit 1; }

# The README's example program, as a reader would copy it.
awk '/^```cpp$/{keep=1; next} /^```$/{if (keep) exit} keep' "$source/README.md" >"$work/roundtrip.cpp"
# shellcheck disable=SC2086  # the flags are words
g++ -std=c++20 "$work/roundtrip.cpp" -o "$work/roundtrip" $flags
LD_LIBRARY_PATH=$libdir "$work/roundtrip" | has '^[0-9]* bytes, 320x200, 3 channels$' ||
  { echo "the README's example program did not run as it says" >&2; exit 1; }

# The installed programs.
"$build/test_picture" "$work/picture.png" 40 30 >/dev/null
"$prefix/bin/tav" c -q300 "$work/picture.png" "$work/picture.tav" >/dev/null 2>&1
"$prefix/bin/tav" d "$work/picture.tav" "$work/back.bmp" >/dev/null 2>&1
[ -s "$work/back.bmp" ] || { echo "the installed tav wrote no picture" >&2; exit 1; }
"$prefix/bin/tav-info" "$work/picture.tav" | has '^  picture         40 x 30$'
# The manual pages carry the build's version.
gzip -dc "$prefix/share/man/man3/tav.3.gz" | has "^\.TH TAV 3 .*\"tav $version\"" ||
  { echo "the C interface's manual page does not carry version $version" >&2; exit 1; }
gzip -dc "$prefix/share/man/man1/tav.1.gz" | has "^\.TH TAV 1 .*\"tav $version\"" ||
  { echo "the manual page does not carry version $version" >&2; exit 1; }
# The Python module, where the build has it: installed beside the library, which it finds
# from where it lies, and coding as the installed tav does.
if [ -d "$build/python/tav" ]; then
  module=$(find "$prefix" -name '_tav.cpython-*.so')
  [ -n "$module" ] || { echo "the Python module is not installed" >&2; exit 1; }
  ldd "$module" | has "libtav.so.0 => $libdir/" ||
    { echo "the installed Python module does not load the installed libtav.so.0" >&2; exit 1; }
  PYTHONPATH=$(dirname "$(dirname "$module")") PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, tav, tav.pillow
from PIL import Image
assert tav.__file__.startswith(sys.argv[1]), tav.__file__
pixels = tav.pillow.pixels_of(Image.open(sys.argv[2]))
assert tav.encode(pixels, quality=300) == open(sys.argv[3], "rb").read()
' "$prefix" "$work/picture.png" "$work/picture.tav" ||
    { echo "the installed Python module does not code as tav does" >&2; exit 1; }
fi
echo "installed tree works"
