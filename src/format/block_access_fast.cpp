// SPDX-License-Identifier: Apache-2.0
// The block gathers and stores on a level's kernels: the plain ones and the one init that
// picks a level's (SSE4.1 stores: block_access_fast_sse41.cpp, AVX2 gathers:
// block_access_fast_avx2.cpp).
#include "format/block_access_fast.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/kernel_tables.h"
#include "format/block_access.h"

namespace tav {
namespace {

// Moves blocks of samples in and out of pictures by choosing, per call, between a level's kernels
// and the slower general code. gatherFast and storeFast look at the view's rule, its channel count
// and the block size, then call a table entry, a plain template or SampleView's own method. The
// tables come from blockAccessKernels, which builds them on first use and shares them afterwards.
// The plain functions here are the table's base entries, and the plain channel store also serves
// small blocks directly.
void gatherChannelPlain(const SampleView& source, int x, int y, int size, int32_t* block) {
  source.gather(x, y, size, block);
}

template <int Channels>
void storeChannelPlain(const SampleView& target, int x, int y, int size,
                       const int32_t* reconstruction) {
  // Cuts the block at the picture's edge: x = 96, size 8 and width 100 give cols = 4. A block
  // starting at or past an edge gets zero or less, so its loops write nothing.
  const int cols = std::min(size, target.width - x);
  const int rows = std::min(size, target.height - y);
  for (int r = 0; r < rows; ++r) {
    // Widening y first keeps the product with the width in 64 bits. Adding the channel here lets
    // the inner loop step by whole pixels and leave the other channels alone.
    uint8_t* dst =
        target.samples + ((int64_t{y} + r) * target.width + x) * Channels + target.channel;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < cols; ++c) dst[static_cast<ptrdiff_t>(c) * Channels] = clampSample(src[c]);
  }
}

// The caller must have cut cols and rows to the plane already, as nothing is checked here. The
// source still advances by size per row, even when cols is smaller.
void storePlaneRowsPlain(const SampleView& target, int x, int y, int size, int cols, int rows,
                         const int32_t* reconstruction) {
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = target.samples + (int64_t{y} + r) * target.width + x;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < cols; ++c) row[c] = clampSample(src[c]);
  }
}


}  // namespace

// Sets all five function pointers, because the SSE4.1 fill covers only the stores and the AVX2
// fill only the gathers.
void blockaccess::fillKernelsPlain(BlockAccessKernels& k) {
  k.gatherChannel[0] = &gatherChannelPlain;
  k.gatherChannel[1] = &gatherChannelPlain;
  k.storeChannel[0] = &storeChannelPlain<3>;
  k.storeChannel[1] = &storeChannelPlain<4>;
  k.storePlaneRows = &storePlaneRowsPlain;
}

const BlockAccessKernels& blockAccessKernels(SimdLevel level) {
  // The result is indexed by the level's number, so the order of the fills matters; a null entry
  // brings no kernels of its own.
  static const auto tables = buildKernelTables<BlockAccessKernels>(
      {&blockaccess::fillKernelsPlain, nullptr, &blockaccess::fillKernelsSse41,
       &blockaccess::fillKernelsAvx2, nullptr});
  return tables[static_cast<size_t>(level)];
}

const BlockAccessKernels& blockAccessKernels() {
  static const BlockAccessKernels& kernels = blockAccessKernels(simdLevel());
  return kernels;
}

void gatherFast(const SampleView& source, int x, int y, int size, int32_t* block,
                const BlockAccessKernels& kernels) {
  if (source.clipped && size >= 8 && (source.channels == 3 || source.channels == 4))
    return kernels.gatherChannel[source.channels - 3](source, x, y, size, block);
  source.gather(x, y, size, block);
}

void storeFast(const SampleView& target, int x, int y, int size, const int32_t* reconstruction,
               const BlockAccessKernels& kernels) {
  if (target.clipped && (target.channels == 3 || target.channels == 4)) {
    // Below 16 samples a row, the sixteen-pixel loop of the SSE4.1 kernel would never run.
    if (size >= 16)
      return kernels.storeChannel[target.channels - 3](target, x, y, size, reconstruction);
    if (target.channels == 3) return storeChannelPlain<3>(target, x, y, size, reconstruction);
    return storeChannelPlain<4>(target, x, y, size, reconstruction);
  }
  if (size >= 8) {
    // A clipped plane is plain rows cut at its edges. Inside the plane the linear rule is
    // plain rows too; its blocks over an edge take the plain store.
    if (target.clipped && target.channels == 1)
      return kernels.storePlaneRows(target, x, y, size, std::min(size, target.width - x),
                                    std::min(size, target.height - y), reconstruction);
    if (!target.clipped && x + size <= target.width && y + size <= target.height)
      return kernels.storePlaneRows(target, x, y, size, size, size, reconstruction);
  }
  // Left for here are linear blocks crossing an edge, other channel counts, and single-channel or
  // linear blocks smaller than 8.
  target.store(x, y, size, reconstruction);
}

}  // namespace tav
