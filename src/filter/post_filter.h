// SPDX-License-Identifier: Apache-2.0
// Decoder post-filter: a sigma filter that evens out small steps and keeps real edges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"

namespace tav {

// The post-filter's kernel table. The plain per-sample code defines every byte; the vector
// levels filter a row's interior with the same sums and counts (the mean's division done
// exactly) from rows gathered into contiguous bytes.
// Samples 1 .. n - 2 of the middle row b into out[1 .. n - 2], rows a and c above and below.
using SigmaRowFn = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c, int n,
                            int threshold, uint8_t* out);
// n samples of `channel` of the pixels at `pixels` into a contiguous row, and back.
using ChannelGatherFn = void (*)(const uint8_t* pixels, int channel, int n, uint8_t* row);
using ChannelScatterFn = void (*)(const uint8_t* row, size_t n, uint8_t* pixels, int channel);
struct PostFilterKernels {
  SimdLevel level;  // the level these kernels were picked for; kScalar filters per sample
  SigmaRowFn sigmaRow;
  ChannelGatherFn gather[2];    // [0] pixels of 3 bytes, [1] of 4
  ChannelScatterFn scatter[2];
};
// The kernels of simdLevel(), picked once per process.
const PostFilterKernels& postFilterKernels();
// The kernels of a level asked for by name; a level the processor lacks gives the best one
// below it.
const PostFilterKernels& postFilterKernels(SimdLevel level);

// Y is W x H, U and V are (W + 1) / 2 x (H + 1) / 2. window 3 means a 3x3 neighbourhood.
// workers: the call's thread count (0 = the runtime's), as in parallel.h.
void postFilterPlanes(uint8_t* yPlane, uint8_t* uPlane, uint8_t* vPlane, int width, int height,
                      int window, int threshold, int workers = 0);
// Filters one channel of the interleaved image in place; the others are untouched.
void postFilterInterleaved(uint8_t* image, int width, int height, int channels, int channel,
                           int window, int threshold,
                           const PostFilterKernels& kernels = postFilterKernels());

// One plane with row stride = width (the building block of both).
void postFilterPlane(uint8_t* plane, int width, int height, int window, int threshold,
                     const PostFilterKernels& kernels = postFilterKernels(), int workers = 0);

namespace postfilter {
// Each instruction-set file fills the entries it has kernels for.
void fillKernelsPlain(PostFilterKernels& k);
void fillKernelsSse2(PostFilterKernels& k);
void fillKernelsAvx2(PostFilterKernels& k);
}  // namespace postfilter

}  // namespace tav
