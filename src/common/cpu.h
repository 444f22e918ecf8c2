// SPDX-License-Identifier: Apache-2.0
// The one place that asks what the processor can do and whether the plain code is forced.
// Every module picks its kernels from these answers, in one init of its own that fills a small
// table of function pointers per level (dctKernels, colorKernels, postFilterKernels,
// blockAccessKernels, preFilterKernels).
#pragma once

#include <cstdint>

namespace tav {

// Instruction-set levels, each including the ones below it. kScalar is the plain code, which
// defines every result; kSse2 is the x86-64 baseline, whose kernels need no check (and the
// level of the WebAssembly SIMD128 build, where emscripten maps SSE2 onto SIMD128).
enum class SimdLevel : uint8_t { kScalar, kSse2, kSse41, kAvx2, kAvx512 };
inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::kScalar, SimdLevel::kSse2,
                                            SimdLevel::kSse41, SimdLevel::kAvx2,
                                            SimdLevel::kAvx512};
const char* simdLevelName(SimdLevel level);

// What the processor has, detected once.
struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool avx2 = false;
  bool avx512f = false;
};
const CpuFeatures& cpuFeatures();

// True when TAV_FORCE_SCALAR is set to anything but "" or "0": every module then takes its
// plain code. Read at each call, so a test may switch it.
bool plainPathForced();

// The best level the processor has, whatever TAV_FORCE_SCALAR says.
SimdLevel processorSimdLevel();

// The best level the processor has, or kScalar when the plain code is forced: the level the
// modules' default kernels are picked for.
SimdLevel simdLevel();

// A level asked for by name (tests, benchmarks), brought down to the best one the processor
// has, so that every level is safe to ask for anywhere.
inline SimdLevel runnableSimdLevel(SimdLevel asked) {
  const SimdLevel best = processorSimdLevel();
  return asked < best ? asked : best;
}

}  // namespace tav
