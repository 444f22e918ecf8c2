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

}  // namespace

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

void gatherChannelBlock(const uint8_t* image, int width, int height, int channels, int x,
                        int y, int size, int channel, int32_t* block) {
  const int cols = std::min(size, width - x);
  const int rows = std::min(size, height - y);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src =
        image + ((int64_t{y} + r) * width + x) * channels + channel;
    int32_t* dst = block + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < cols; ++c) dst[c] = src[static_cast<ptrdiff_t>(c) * channels];
  }
}

void storeChannelBlock(uint8_t* image, int width, int height, int channels, int x, int y,
                       int size, int channel, const int32_t* reconstruction) {
  const int cols = std::min(size, width - x);
  const int rows = std::min(size, height - y);
  for (int r = 0; r < rows; ++r) {
    uint8_t* dst = image + ((int64_t{y} + r) * width + x) * channels + channel;
    const int32_t* src = reconstruction + static_cast<ptrdiff_t>(r) * size;
    for (int c = 0; c < cols; ++c) dst[static_cast<ptrdiff_t>(c) * channels] = clampSample(src[c]);
  }
}

}  // namespace tav
