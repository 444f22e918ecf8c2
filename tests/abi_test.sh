#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shared library's ABI as kept in the repository: its soname, and exactly the symbols of
# the kept list exported (with their version node). A symbol added, lost or leaked from the
# C++ inside fails here; a deliberate change of the interface updates the list with it.
# Usage: abi_test.sh LIBRARY SYMBOL_LIST SONAME
set -euo pipefail
library=$1
kept=$2
soname=$3
status=0
found=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$found" != "$soname" ]; then
  echo "soname is '$found', not $soname" >&2
  status=1
fi
# Lines starting with # in the kept list are comments.
if ! diff -u <(grep -v '^#' "$kept") <(nm -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort); then
  echo "the exported symbols differ from $kept (lines with - are kept but missing," >&2
  echo "lines with + are exported but not kept)" >&2
  status=1
fi
exit $status
