// SPDX-License-Identifier: Apache-2.0
// The one place that asks what the processor can do and whether the plain code is forced.
// Every module picks its kernels from these answers.
#pragma once

#include <cstdint>

namespace tav {

// Instruction-set levels, each including the ones below it.
enum class SimdLevel : uint8_t { kScalar, kSse41, kAvx2, kAvx512 };

// What the processor has, detected once. A kernel asked for by name checks these.
struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool avx2 = false;
  bool avx512f = false;
};
const CpuFeatures& cpuFeatures();

// True when TAV_FORCE_SCALAR is set to anything but "" or "0": every module then takes its
// plain code, which defines every result. Read at each call, so a test may switch it.
bool plainPathForced();

// The best level the processor has, or kScalar when the plain code is forced.
SimdLevel simdLevel();

}  // namespace tav
