// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: picture bytes through the loader, then the encoder and back.
#include <cstdio>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* broken = tav::fuzz::loadAndEncodeOne(data, size)) {
    std::fprintf(stderr, "encode_fuzzer: %s\n", broken);
    __builtin_trap();
  }
  return 0;
}
