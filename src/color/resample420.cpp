// SPDX-License-Identifier: Apache-2.0
// 4:2:0 chroma: full-resolution conversion averaged per 2x2 cell.
#include "color/resample420.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "color/color_convert.h"
#include "common/parallel.h"

namespace tav {

// Works one row of chroma cells at a time: the sums of a cell only ever come from its two
// pixel rows, so this gives the same averages as whole-plane sum arrays with far less memory,
// and rows of cells can go to different threads.
void downsample420(const uint8_t* image, int channels, uint8_t* yPlane, uint8_t* uPlane,
                   uint8_t* vPlane, int width, int height, unsigned matrix, int workers) {
  if (width <= 0 || height <= 0) return;
  const int cw = chromaWidth(width);
  const int ch = chromaHeight(height);
  const ptrdiff_t cellRowsPerPart = std::max<ptrdiff_t>(1, kParallelPixels / (2 * width));
  // Two rows of U and V per part, allocated here so that no thread allocates.
  std::vector<uint8_t> scratch(static_cast<size_t>(rangeCount(ch, cellRowsPerPart, workers)) * 4 *
                               static_cast<size_t>(width));
  parallelRanges(ch, cellRowsPerPart, [&](int part, ptrdiff_t begin, ptrdiff_t end) {
    uint8_t* rowU = scratch.data() + static_cast<size_t>(part) * 4 * static_cast<size_t>(width);
    uint8_t* rowV = rowU + 2 * static_cast<size_t>(width);
    for (int cy = static_cast<int>(begin); cy < end; ++cy) {
      const int rows = (2 * cy + 1 < height) ? 2 : 1;
      for (int r = 0; r < rows; ++r) {
        const size_t rowStart = static_cast<size_t>(2 * cy + r) * static_cast<size_t>(width);
        rgbRowToYuv(image + rowStart * static_cast<size_t>(channels), channels, width, matrix,
                    yPlane + rowStart, rowU + static_cast<size_t>(r) * width,
                    rowV + static_cast<size_t>(r) * width);
      }
      // Each cell counts 1, 2 or 4 pixels. Rounded to nearest: a truncated average pulls
      // chroma down by half a level on average, a green cast in every picture.
      const size_t cellRow = static_cast<size_t>(cy) * static_cast<size_t>(cw);
      const uint8_t* u0 = rowU;
      const uint8_t* v0 = rowV;
      const uint8_t* u1 = rows == 2 ? u0 + width : nullptr;
      const uint8_t* v1 = rows == 2 ? v0 + width : nullptr;
      for (int cx = 0; cx < cw; ++cx) {
        const int cols = (2 * cx + 1 < width) ? 2 : 1;
        int32_t sumU = 0;
        int32_t sumV = 0;
        for (int c = 2 * cx; c < 2 * cx + cols; ++c) {
          sumU += u0[c] + (u1 ? u1[c] : 0);
          sumV += v0[c] + (v1 ? v1[c] : 0);
        }
        const int32_t count = rows * cols;
        uPlane[cellRow + static_cast<size_t>(cx)] = static_cast<uint8_t>((sumU + count / 2) / count);
        vPlane[cellRow + static_cast<size_t>(cx)] = static_cast<uint8_t>((sumV + count / 2) / count);
      }
    }
  }, workers);
}

}  // namespace tav
