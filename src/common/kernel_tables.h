// SPDX-License-Identifier: Apache-2.0
// How every module builds its tables of kernels, one per instruction-set level.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "common/cpu.h"

namespace tav {

inline constexpr size_t kSimdLevelCount = std::size(kSimdLevels);

// The fill function of each level, in the order of kSimdLevels; a level with nothing of its
// own (SSE4.1 for most modules) has none.
template <typename Kernels>
using KernelFills = std::array<void (*)(Kernels&), kSimdLevelCount>;

// Table i holds the kernels of level i, or of the best level below it that the processor runs:
// each level starts from the table below it and fills the entries its instruction set has, so
// a level is never asked for code the processor cannot run.
template <typename Kernels>
std::array<Kernels, kSimdLevelCount> buildKernelTables(const KernelFills<Kernels>& fills) {
  std::array<Kernels, kSimdLevelCount> tables{};
  Kernels k{};
  for (size_t i = 0; i < kSimdLevelCount; ++i) {
    const SimdLevel level = kSimdLevels[i];
    if (runnableSimdLevel(level) == level) {
      if (fills[i] != nullptr) fills[i](k);
      k.level = level;
    }
    tables[i] = k;
  }
  return tables;
}

}  // namespace tav
