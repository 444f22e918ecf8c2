// SPDX-License-Identifier: Apache-2.0
#include "common/cpu.h"

#include <cstdlib>
#include <cstring>

namespace tav {

const char* simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return "plain";
    case SimdLevel::kSse2: return "SSE2";
    case SimdLevel::kSse41: return "SSE4.1";
    case SimdLevel::kAvx2: return "AVX2";
    case SimdLevel::kAvx512: return "AVX-512";
  }
  return "?";
}

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = [] {
    CpuFeatures f;
#if defined(__x86_64__)
    __builtin_cpu_init();
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512f = __builtin_cpu_supports("avx512f");
#endif
    return f;
  }();
  return features;
}

bool plainPathForced() {
  const char* force = std::getenv("TAV_FORCE_SCALAR");
  return force != nullptr && force[0] != '\0' && std::strcmp(force, "0") != 0;
}

SimdLevel processorSimdLevel() {
  static const SimdLevel level = [] {
#if defined(__x86_64__)
    const CpuFeatures& f = cpuFeatures();
    // Every level includes the ones below it, so AVX-512 without AVX2 counts as SSE4.1.
    if (f.sse41 && f.avx2 && f.avx512f) return SimdLevel::kAvx512;
    if (f.sse41 && f.avx2) return SimdLevel::kAvx2;
    if (f.sse41) return SimdLevel::kSse41;
    return SimdLevel::kSse2;
#elif defined(__wasm_simd128__) && defined(__SSE2__)
    // WebAssembly built with SIMD128 and emscripten's SSE2 headers, which map every SSE2
    // operation onto SIMD128 with its x86 result: the SSE2 kernels run there as they are.
    return SimdLevel::kSse2;
#else
    return SimdLevel::kScalar;
#endif
  }();
  return level;
}

SimdLevel simdLevel() {
  if (plainPathForced()) return SimdLevel::kScalar;
  return processorSimdLevel();
}

}  // namespace tav
