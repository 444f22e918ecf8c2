#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tree's layers as the build must keep them: the program and tav-info are clients of the
# public headers (with imageio/ and app/ beside them), the C++ layer tav.hpp stands on the C
# header alone, and the library prints nothing.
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

# The public headers include each other and standard headers only, and tav.h is C.
public=$(grep -Hn '^#include' "$source"/include/tav/*.h "$source"/include/tav/*.hpp |
  grep -v '#include <\(tav/[a-z]*\.h\|[a-z_]*\(\.h\)\?\)>$' | grep -v '#include "tav/version.h"' || true)
c_header=$(grep -n '^#include' "$source/include/tav/tav.h" |
  grep -v '#include <\(stddef\|stdint\)\.h>\|#include "tav/version.h"' || true)
if [ -n "$public$c_header" ]; then
  echo "the public headers reach beyond themselves, or tav.h beyond C:" >&2
  echo "$public$c_header" >&2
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
