// Gathering N x N blocks out of planes and interleaved channels, and storing them back.
#include "transform/block_access.h"

#include <algorithm>
#include <cstddef>

namespace tav {

namespace {

// Entries of block row r that the linear rule keeps: the index (y + r) W + x + c must stay
// below W H. Positions are 64-bit so large pictures cannot overflow the row product.
int linearRowLength(int64_t rowIndex, int64_t total, int size) {
  if (rowIndex >= total) return 0;
  return static_cast<int>(std::min<int64_t>(size, total - rowIndex));
}

// The copies below are built once more for AVX2 and chosen when the processor has it; the
// channel strides of 3 and 4 are constants there, so that the compiler can vectorise them.
#define TAV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

template <int kChannels>
void gatherChannelRows(const uint8_t* image, int width, int channels, int x, int y, int rows,
                       int cols, int size, int channel, int32_t* block) {
  const int stride = kChannels > 0 ? kChannels : channels;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = image + ((int64_t{y} + r) * width + x) * stride + channel;
    int32_t* dst = block + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < cols; ++c) dst[c] = src[static_cast<ptrdiff_t>(c) * stride];
  }
}

template <int kChannels>
void storeChannelRows(uint8_t* image, int width, int channels, int x, int y, int rows, int cols,
                      int size, int channel, const int32_t* reconstruction) {
  const int stride = kChannels > 0 ? kChannels : channels;
  for (int r = 0; r < rows; ++r) {
    uint8_t* dst = image + ((int64_t{y} + r) * width + x) * stride + channel;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < cols; ++c) dst[static_cast<ptrdiff_t>(c) * stride] = clampSample(src[c]);
  }
}

}  // namespace

TAV_VECTOR_CLONES
void gatherPlaneBlock(const uint8_t* plane, int width, int height, int x, int y, int size,
                      int32_t* block) {
  const int64_t total = int64_t{width} * height;
  for (int r = 0; r < size; ++r) {
    const int64_t rowIndex = (int64_t{y} + r) * width + x;
    const int length = linearRowLength(rowIndex, total, size);
    const uint8_t* src = plane + rowIndex;
    int32_t* dst = block + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < length; ++c) dst[c] = src[c];
  }
}

TAV_VECTOR_CLONES
void storePlaneBlock(uint8_t* plane, int width, int height, int x, int y, int size,
                     const int32_t* reconstruction) {
  const int64_t total = int64_t{width} * height;
  for (int r = 0; r < size; ++r) {
    const int64_t rowIndex = (int64_t{y} + r) * width + x;
    const int length = linearRowLength(rowIndex, total, size);
    uint8_t* dst = plane + rowIndex;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < length; ++c) dst[c] = clampSample(src[c]);
  }
}

TAV_VECTOR_CLONES
void gatherChannelBlock(const uint8_t* image, int width, int height, int channels, int x,
                        int y, int size, int channel, int32_t* block) {
  const int cols = std::min(size, width - x);
  const int rows = std::min(size, height - y);
  if (channels == 3)
    gatherChannelRows<3>(image, width, channels, x, y, rows, cols, size, channel, block);
  else if (channels == 4)
    gatherChannelRows<4>(image, width, channels, x, y, rows, cols, size, channel, block);
  else
    gatherChannelRows<0>(image, width, channels, x, y, rows, cols, size, channel, block);
}

TAV_VECTOR_CLONES
void storeChannelBlock(uint8_t* image, int width, int height, int channels, int x, int y,
                       int size, int channel, const int32_t* reconstruction) {
  const int cols = std::min(size, width - x);
  const int rows = std::min(size, height - y);
  if (channels == 3)
    storeChannelRows<3>(image, width, channels, x, y, rows, cols, size, channel, reconstruction);
  else if (channels == 4)
    storeChannelRows<4>(image, width, channels, x, y, rows, cols, size, channel, reconstruction);
  else
    storeChannelRows<0>(image, width, channels, x, y, rows, cols, size, channel, reconstruction);
}

}  // namespace tav
