#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The C interface from C: examples/tav_ppm.c compiled as C99 with every warning an error,
# linked to the build's shared library, codes a picture as `tav c` does and decodes it as
# `tav d` does, byte for byte. install_test.sh does the same against an installed tree.
# Usage: c_program_test.sh BUILD_DIR SOURCE_DIR SHARED_LIBRARY TAV
set -euo pipefail
build=$1
source=$2
library=$3
tav=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-c-XXXXXX")
trap 'rm -rf "$work"' EXIT

gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$source/include" -I"$build/generated" \
  "$source/examples/tav_ppm.c" -o "$work/tav_ppm" "$library" -Wl,-rpath,"$(dirname "$library")"

# shellcheck source=tests/ppm_round_trip.sh
source "$source/tests/ppm_round_trip.sh"
ppm_round_trip "$work" "$work/tav_ppm" "$tav" "$build/picture_compare"
echo "the C program codes as tav does"
