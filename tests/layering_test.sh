#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tree's layers as the build must keep them: the program and tav-info are clients of the
# public header (with imageio/ and app/ beside them), and the library prints nothing.
# Usage: layering_test.sh SOURCE_DIR LIBRARY
set -euo pipefail
source=$1
library=$2
status=0

# Quoted includes of app/ and tools/tav-info.cpp name app/, imageio/ or tav/ headers only.
inner=$(grep -Hn '^#include "' "$source"/app/*.h "$source"/app/*.cpp "$source/tools/tav-info.cpp" |
  grep -v '#include "\(app\|imageio\|tav\)/' || true)
if [ -n "$inner" ]; then
  echo "the program reaches into the library's own headers:" >&2
  echo "$inner" >&2
  status=1
fi

# No printing function is called from the library.
printing=$(nm -A "$library" |
  grep -E ' U (printf|fprintf|vprintf|vfprintf|puts|fputs|putchar|fputc|putc|fwrite|perror|__printf_chk|__fprintf_chk|__vfprintf_chk|__vprintf_chk|_ZSt4cout|_ZSt4cerr|_ZSt4clog)$' || true)
if [ -n "$printing" ]; then
  echo "the library prints:" >&2
  echo "$printing" >&2
  status=1
fi
exit $status
