#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the fuzz targets need on a Debian machine (clang, libFuzzer, libomp), or says how to.
set -euo pipefail

missing=()
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer.a" >/dev/null ||
  missing+=(libclang-rt-dev)
compgen -G "/usr/lib/llvm-*/lib/libomp.so" >/dev/null || missing+=(libomp-dev)

exec bash "$(dirname "$0")/install-deps.sh" "${missing[@]}"
