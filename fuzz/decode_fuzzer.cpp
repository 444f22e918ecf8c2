// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: arbitrary bytes through tav::decode, post-filter and threads from byte 0.
#include <omp.h>

#include <cstdio>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  omp_set_num_threads(tav::fuzz::decodeInputThreads(data, size));
  if (const char* broken = tav::fuzz::decodeOne(data, size)) {
    std::fprintf(stderr, "decode_fuzzer: %s\n", broken);
    __builtin_trap();
  }
  return 0;
}
