// SPDX-License-Identifier: Apache-2.0
// Gathering blocks out of pictures and storing reconstructions back with clamping.
#pragma once

#include <cstdint>

namespace tav {

constexpr uint8_t clampSample(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The gathers serve the encoder, whose trial codes every entry of the block. Entries that the
// decoder drops would be coded as whatever an earlier gather left there, and the samples
// inside would come back wrong; so when a block has at least one sample inside, they repeat
// the nearest sample inside. A block wholly outside is left untouched (the encoder codes it
// as a cheap repeat of the earlier gather).

// Separate plane, linear rule: entry (r, c) is plane index (y + r) * W + x + c, used only
// when below W * H. A block past the right edge wraps into the following rows. An entry at or
// past W * H takes the entry above it, or in the first row the entry to its left.
void gatherPlaneBlock(const uint8_t* plane, int width, int height, int x, int y, int size,
                      int32_t* block);
void storePlaneBlock(uint8_t* plane, int width, int height, int x, int y, int size,
                     const int32_t* reconstruction);

// One channel of an interleaved image, clipped rule: only entries with x + c < W and
// y + r < H are read or written. An entry outside takes the sample at
// (min(x + c, W - 1), min(y + r, H - 1)).
void gatherChannelBlock(const uint8_t* image, int width, int height, int channels, int x,
                        int y, int size, int channel, int32_t* block);
void storeChannelBlock(uint8_t* image, int width, int height, int channels, int x, int y,
                       int size, int channel, const int32_t* reconstruction);

// The clipped rule's fill of a block whose first `rows` rows and `cols` columns were gathered:
// every other entry repeats the nearest gathered one. Nothing happens when either is 0.
void padClippedBlock(int size, int cols, int rows, int32_t* block);

}  // namespace tav
