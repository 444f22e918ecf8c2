// SPDX-License-Identifier: Apache-2.0
#include "common/cpu.h"

#include <cstdlib>
#include <cstring>

namespace tav {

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

SimdLevel simdLevel() {
  if (plainPathForced()) return SimdLevel::kScalar;
  const CpuFeatures& f = cpuFeatures();
  if (f.avx512f && f.avx2) return SimdLevel::kAvx512;
  if (f.avx2) return SimdLevel::kAvx2;
  if (f.sse41) return SimdLevel::kSse41;
  return SimdLevel::kScalar;
}

}  // namespace tav
