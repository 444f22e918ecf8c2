// SPDX-License-Identifier: Apache-2.0
// Vector forms of the block gathers and stores, for the fast paths of the decoder and the
// pipelined encoder. Each reads and writes exactly the entries and bytes of SampleView's own
// gather and store, which stay the definition (and what the plain paths use).
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "format/sample_view.h"

namespace tav {

// The block access kernel table ([0] for pixels of 3 bytes, [1] for 4).
using BlockGatherFn = void (*)(const SampleView& source, int x, int y, int size, int32_t* block);
using BlockStoreFn = void (*)(const SampleView& target, int x, int y, int size,
                              const int32_t* reconstruction);
// `cols` x `rows` of a block into a plane of one byte per pixel, as plain clamped rows.
using PlaneRowsStoreFn = void (*)(const SampleView& target, int x, int y, int size, int cols,
                                  int rows, const int32_t* reconstruction);
struct BlockAccessKernels {
  SimdLevel level;                  // the level these kernels were picked for
  BlockGatherFn gatherChannel[2];   // the clipped rule, blocks of 8 and more
  BlockStoreFn storeChannel[2];     // the clipped rule, blocks of 16 and more
  PlaneRowsStoreFn storePlaneRows;  // blocks of 8 and more
};
// The kernels of simdLevel(), picked once per process.
const BlockAccessKernels& blockAccessKernels();
// The kernels of a level asked for by name; a level the processor lacks gives the best one
// below it.
const BlockAccessKernels& blockAccessKernels(SimdLevel level);

// SampleView::gather, interleaved channels of 3 or 4 bytes per pixel eight samples at a time.
void gatherFast(const SampleView& source, int x, int y, int size, int32_t* block,
                const BlockAccessKernels& kernels = blockAccessKernels());
// SampleView::store, sixteen (or eight) samples at a time.
void storeFast(const SampleView& target, int x, int y, int size, const int32_t* reconstruction,
               const BlockAccessKernels& kernels = blockAccessKernels());

namespace blockaccess {
// Each instruction-set file fills the entries it has kernels for.
void fillKernelsPlain(BlockAccessKernels& k);
void fillKernelsSse41(BlockAccessKernels& k);
void fillKernelsAvx2(BlockAccessKernels& k);
}  // namespace blockaccess

}  // namespace tav
