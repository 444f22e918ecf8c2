// SPDX-License-Identifier: Apache-2.0
// The fast sweeps of the pre-filter's second pass, as its entry point runs them.
#pragma once

#include <atomic>

#include "filter/pre_filter_tables.h"

namespace tav::prefilter {

// How far a band has come: every column of its last row below `done` holds its final bytes.
struct alignas(64) BandProgress {
  std::atomic<int> done{0};
  // The lane sweep: set once the band has handed the band below the gradients of its first row.
  std::atomic<int> handedOver{0};
};

inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The wavefront: bands of four rows on all threads, each trailing the band above, on gradients
// the first pass packed for the whole picture.
void sweepWavefront(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                    const PackedGradient* gradients);

#if defined(__x86_64__)
// The lane kernel's limits on the parameters.
bool laneKernelHandles(const PreFilterParams& p, const SweepConstants& k);

// The lane sweep: bands of sixteen rows in vector lanes, in one AVX-512 vector or in two AVX2
// ones; each band works out its own gradients.
void sweepLanes(const PreFilterParams& p, const SweepConstants& k, const Picture& pic, bool avx512);
#endif

}  // namespace tav::prefilter
