// SPDX-License-Identifier: Apache-2.0
// 4:2:0 chroma: 2x2 averaging after conversion. The way back repeats each chroma sample over
// its cell (yuvRowToRgbHalfChroma, row y taking chroma row y / 2).
#pragma once

#include <cstdint>

namespace tav {

// Chroma planes are (width + 1) / 2 x (height + 1) / 2 with that row stride.
inline int chromaWidth(int width) { return (width + 1) / 2; }
inline int chromaHeight(int height) { return (height + 1) / 2; }

// Reads bytes 0..2 of each pixel (byte 2 as R); alpha is neither read nor written.
// workers: the call's thread count (0 = the runtime's).
void downsample420(const uint8_t* image, int channels, uint8_t* yPlane, uint8_t* uPlane,
                   uint8_t* vPlane, int width, int height, unsigned matrix, int workers = 0);

}  // namespace tav
