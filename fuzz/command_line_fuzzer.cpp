// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: argument vectors (split at zero bytes) through the command-line parser.
#include <cstdio>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* broken = tav::fuzz::parseOne(data, size)) {
    std::fprintf(stderr, "command_line_fuzzer: %s\n", broken);
    __builtin_trap();
  }
  return 0;
}
