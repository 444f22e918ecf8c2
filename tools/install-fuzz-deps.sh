#!/usr/bin/env bash
# Installs what the fuzz targets need on a Debian machine (clang, libFuzzer, libomp), or says how to.
set -euo pipefail

bash "$(dirname "$0")/install-deps.sh"

missing=()
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer.a" >/dev/null ||
  missing+=(libclang-rt-dev)
compgen -G "/usr/lib/llvm-*/lib/libomp.so" >/dev/null || missing+=(libomp-dev)

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null ||
    { apt-get update </dev/null && apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; }
else
  echo "Missing packages for the fuzz targets. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
