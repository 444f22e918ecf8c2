// SPDX-License-Identifier: Apache-2.0
// Decoder post-filter: a sigma filter that evens out small steps and keeps real edges.
#pragma once

#include <cstdint>

namespace tav {

// The plain per-sample code defines every byte; the vector paths filter a row's interior with the
// same sums and counts (the mean's division done exactly in single precision), SSE2 by default
// and AVX2 where the processor has it.
enum class PostFilterPath { kPlain, kSse2, kAvx2 };
// The widest path the processor has, or kPlain when the environment sets TAV_FORCE_SCALAR=1
// (read once per process).
PostFilterPath defaultPostFilterPath();

// Y is W x H, U and V are (W + 1) / 2 x (H + 1) / 2. window 3 means a 3x3 neighbourhood.
// workers: the call's thread count (0 = the runtime's), as in parallel.h.
void postFilterPlanes(uint8_t* yPlane, uint8_t* uPlane, uint8_t* vPlane, int width, int height,
                      int window, int threshold, int workers = 0);
// Filters one channel of the interleaved image in place; the others are untouched.
void postFilterInterleaved(uint8_t* image, int width, int height, int channels, int channel,
                           int window, int threshold,
                           PostFilterPath path = defaultPostFilterPath());

// One plane with row stride = width (the building block of both).
void postFilterPlane(uint8_t* plane, int width, int height, int window, int threshold,
                     PostFilterPath path = defaultPostFilterPath(), int workers = 0);

}  // namespace tav
