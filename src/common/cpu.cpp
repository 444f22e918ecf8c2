// SPDX-License-Identifier: Apache-2.0
#include "common/cpu.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

#if defined(__x86_64__)
namespace {

// The features straight from the processor: the compiler runtime's __builtin_cpu_supports
// would link its detector into every program and library that asks, which runs at load time
// whether or not anything is coded, and each of its many CPUID queries traps to the
// hypervisor on a virtual machine (about half a millisecond a start there). The vector
// levels also need the system to save their registers (XCR0), as that detector requires.
CpuFeatures detectFeatures() {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 1) return f;
  __cpuid(1, eax, ebx, ecx, edx);
  f.ssse3 = (ecx & bit_SSSE3) != 0;
  f.sse41 = (ecx & bit_SSE4_1) != 0;
  uint64_t saved = 0;
  if ((ecx & bit_OSXSAVE) != 0) {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    saved = (uint64_t{high} << 32) | low;
  }
  // SSE and AVX state; then the mask and both halves of the 512-bit registers too.
  const bool avxSaved = (saved & 0x06) == 0x06;
  const bool avx512Saved = (saved & 0xe6) == 0xe6;
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  f.avx2 = avxSaved && (ebx & bit_AVX2) != 0;
  f.avx512f = avx512Saved && (ebx & bit_AVX512F) != 0;
  return f;
}

}  // namespace
#endif

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = [] {
#if defined(__x86_64__)
    return detectFeatures();
#else
    return CpuFeatures{};
#endif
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
