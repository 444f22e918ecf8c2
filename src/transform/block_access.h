// Gathering blocks out of pictures and storing reconstructions back with clamping.
#pragma once

#include <cstdint>

namespace tav {

constexpr uint8_t clampSample(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Separate plane, linear rule: entry (r, c) is plane index (y + r) * W + x + c, used only
// when below W * H. A block past the right edge wraps into the following rows.
// Skipped entries of the block are left untouched.
void gatherPlaneBlock(const uint8_t* plane, int width, int height, int x, int y, int size,
                      int32_t* block);
void storePlaneBlock(uint8_t* plane, int width, int height, int x, int y, int size,
                     const int32_t* reconstruction);

// One channel of an interleaved image, clipped rule: only entries with x + c < W and
// y + r < H are read or written.
void gatherChannelBlock(const uint8_t* image, int width, int height, int channels, int x,
                        int y, int size, int channel, int32_t* block);
void storeChannelBlock(uint8_t* image, int width, int height, int channels, int x, int y,
                       int size, int channel, const int32_t* reconstruction);

}  // namespace tav
