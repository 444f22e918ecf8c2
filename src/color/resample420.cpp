// 4:2:0 chroma: full-resolution conversion averaged per 2x2 cell, and repetition on return.
#include "color/resample420.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "color/color_convert.h"

namespace tav {

// Works one row of chroma cells at a time: the sums of a cell only ever come from its two
// pixel rows, so this gives the same averages as whole-plane sum arrays with far less memory.
void downsample420(const uint8_t* image, int channels, uint8_t* yPlane, uint8_t* uPlane,
                   uint8_t* vPlane, int width, int height, unsigned matrix) {
  if (width <= 0 || height <= 0) return;
  const int cw = chromaWidth(width);
  const int ch = chromaHeight(height);
  std::vector<int32_t> sumU(static_cast<size_t>(cw));
  std::vector<int32_t> sumV(static_cast<size_t>(cw));
  for (int cy = 0; cy < ch; ++cy) {
    std::fill(sumU.begin(), sumU.end(), 0);
    std::fill(sumV.begin(), sumV.end(), 0);
    const int rows = (2 * cy + 1 < height) ? 2 : 1;
    for (int y = 2 * cy; y < 2 * cy + rows; ++y) {
      const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(width);
      const uint8_t* p = image + rowStart * static_cast<size_t>(channels);
      uint8_t* yRow = yPlane + rowStart;
      for (int x = 0; x < width; ++x, p += channels) {
        uint8_t u = 0;
        uint8_t v = 0;
        rgbToYuv(p[2], p[1], p[0], matrix, yRow[x], u, v);
        sumU[static_cast<size_t>(x / 2)] += u;
        sumV[static_cast<size_t>(x / 2)] += v;
      }
    }
    // Each cell counts 1, 2 or 4 pixels; the sums are non-negative, so division rounds down.
    const size_t cellRow = static_cast<size_t>(cy) * static_cast<size_t>(cw);
    for (int cx = 0; cx < cw; ++cx) {
      const int cols = (2 * cx + 1 < width) ? 2 : 1;
      const int32_t count = rows * cols;
      uPlane[cellRow + static_cast<size_t>(cx)] =
          static_cast<uint8_t>(sumU[static_cast<size_t>(cx)] / count);
      vPlane[cellRow + static_cast<size_t>(cx)] =
          static_cast<uint8_t>(sumV[static_cast<size_t>(cx)] / count);
    }
  }
}

void upsample420(uint8_t* image, int channels, const uint8_t* yPlane, const uint8_t* uPlane,
                 const uint8_t* vPlane, int width, int height, unsigned matrix) {
  if (width <= 0 || height <= 0) return;
  const size_t cw = static_cast<size_t>(chromaWidth(width));
  for (int y = 0; y < height; ++y) {
    const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(width);
    const uint8_t* yRow = yPlane + rowStart;
    const uint8_t* uRow = uPlane + static_cast<size_t>(y / 2) * cw;
    const uint8_t* vRow = vPlane + static_cast<size_t>(y / 2) * cw;
    uint8_t* p = image + rowStart * static_cast<size_t>(channels);
    for (int x = 0; x < width; ++x, p += channels) {
      yuvToRgb(yRow[x], uRow[x / 2], vRow[x / 2], matrix, p[2], p[1], p[0]);
    }
  }
}

}  // namespace tav
