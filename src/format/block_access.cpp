// SPDX-License-Identifier: Apache-2.0
// Gathering N x N blocks out of planes and interleaved channels, and storing them back.
#include "format/block_access.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "common/vector_clones.h"

namespace tav {

namespace {

// Entries of block row r that the linear rule keeps: the index (y + r) W + x + c must stay
// below W H. Positions are 64-bit so large pictures cannot overflow the row product.
int linearRowLength(int64_t rowIndex, int64_t total, int size) {
  if (rowIndex >= total) return 0;
  return static_cast<int>(std::min<int64_t>(size, total - rowIndex));
}

// Calls body(stride) with the channel count as a constant where it is 3 or 4, so that the
// compiler can vectorise the strided copies of the channel blocks.
template <typename Body>
inline void withChannelStride(int channels, const Body& body) {
  if (channels == 3)
    body(std::integral_constant<int, 3>{});
  else if (channels == 4)
    body(std::integral_constant<int, 4>{});
  else
    body(channels);
}

}  // namespace

TAV_CLONE_BODY void gatherPlaneBlockBody(const uint8_t* plane, int width, int height, int x, int y,
                                         int size, int32_t* block) {
  const int64_t total = int64_t{width} * height;
  for (int r = 0; r < size; ++r) {
    const int64_t rowIndex = (int64_t{y} + r) * width + x;
    const int length = linearRowLength(rowIndex, total, size);
    const uint8_t* src = plane + rowIndex;
    int32_t* dst = block + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < length; ++c) dst[c] = src[c];
  }
  // Only a block with its first entry inside has samples to repeat; entries past the end form
  // a tail of each row, so they are filled in raster order from entries already final.
  if (int64_t{y} * width + x >= total) return;
  for (int r = 0; r < size; ++r) {
    const int64_t rowIndex = (int64_t{y} + r) * width + x;
    const int length = linearRowLength(rowIndex, total, size);
    int32_t* dst = block + static_cast<ptrdiff_t>(r) * size;
    for (int c = length; c < size; ++c) dst[c] = r > 0 ? dst[c - size] : dst[c - 1];
  }
}
TAV_VECTOR_CLONES(void, gatherPlaneBlock,
                  (const uint8_t* plane, int width, int height, int x, int y, int size,
                   int32_t* block),
                  (plane, width, height, x, y, size, block))

TAV_CLONE_BODY void storePlaneBlockBody(uint8_t* plane, int width, int height, int x, int y,
                                        int size, const int32_t* reconstruction) {
  const int64_t total = int64_t{width} * height;
  for (int r = 0; r < size; ++r) {
    const int64_t rowIndex = (int64_t{y} + r) * width + x;
    const int length = linearRowLength(rowIndex, total, size);
    uint8_t* dst = plane + rowIndex;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < length; ++c) dst[c] = clampSample(src[c]);
  }
}
TAV_VECTOR_CLONES(void, storePlaneBlock,
                  (uint8_t * plane, int width, int height, int x, int y, int size,
                   const int32_t* reconstruction),
                  (plane, width, height, x, y, size, reconstruction))

TAV_CLONE_BODY void gatherChannelBlockBody(const uint8_t* image, int width, int height,
                                           int channels, int x, int y, int size, int channel,
                                           int32_t* block) {
  const int cols = std::min(size, width - x);
  const int rows = std::min(size, height - y);
  withChannelStride(channels, [&](auto stride) {
    for (int r = 0; r < rows; ++r) {
      const uint8_t* src = image + ((int64_t{y} + r) * width + x) * stride + channel;
      int32_t* dst = block + static_cast<ptrdiff_t>(r) * size;
      for (int c = 0; c < cols; ++c) dst[c] = src[static_cast<ptrdiff_t>(c) * stride];
    }
  });
  padClippedBlock(size, cols, rows, block);
}
TAV_VECTOR_CLONES(void, gatherChannelBlock,
                  (const uint8_t* image, int width, int height, int channels, int x, int y,
                   int size, int channel, int32_t* block),
                  (image, width, height, channels, x, y, size, channel, block))

void padClippedBlock(int size, int cols, int rows, int32_t* block) {
  if (cols <= 0 || rows <= 0 || (cols >= size && rows >= size)) return;
  for (int r = 0; r < rows; ++r) {
    int32_t* row = block + static_cast<ptrdiff_t>(r) * size;
    for (int c = cols; c < size; ++c) row[c] = row[cols - 1];
  }
  const int32_t* last = block + static_cast<ptrdiff_t>(rows - 1) * size;
  for (int r = rows; r < size; ++r)
    std::copy(last, last + size, block + static_cast<ptrdiff_t>(r) * size);
}

TAV_CLONE_BODY void storeChannelBlockBody(uint8_t* image, int width, int height, int channels,
                                          int x, int y, int size, int channel,
                                          const int32_t* reconstruction) {
  const int cols = std::min(size, width - x);
  const int rows = std::min(size, height - y);
  withChannelStride(channels, [&](auto stride) {
    for (int r = 0; r < rows; ++r) {
      uint8_t* dst = image + ((int64_t{y} + r) * width + x) * stride + channel;
      const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
      for (int c = 0; c < cols; ++c) dst[static_cast<ptrdiff_t>(c) * stride] = clampSample(src[c]);
    }
  });
}
TAV_VECTOR_CLONES(void, storeChannelBlock,
                  (uint8_t * image, int width, int height, int channels, int x, int y, int size,
                   int channel, const int32_t* reconstruction),
                  (image, width, height, channels, x, y, size, channel, reconstruction))

}  // namespace tav
