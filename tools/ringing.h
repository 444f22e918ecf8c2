// SPDX-License-Identifier: Apache-2.0
// Ringing: the luma error in a band beside the original's strong edges, where a coarse
// transform block leaves echoes of the edge on flat ground (a cable against the sky, a beak).
// The edge's own pixels are left out, since their error is the edge's blur, and so is any
// pixel of the band that is busy itself, whose echoes texture hides.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/picture_measures.h"

namespace tav::measure {

// A pixel is on a strong edge when its luma steps by more than this (out of 255) to a
// neighbour two pixels away, across or along.
constexpr double kStrongEdgeStep = 48.0;
// It lies in the band when it is within this many pixels (across or diagonally) of an edge
// pixel, is no edge pixel itself, and steps by less than a quarter of the threshold.
constexpr int kRingBand = 4;

inline double edgeStep(const std::vector<double>& luma, int width, int height, int x, int y) {
  auto at = [&](int xx, int yy) {
    xx = xx < 0 ? 0 : (xx >= width ? width - 1 : xx);
    yy = yy < 0 ? 0 : (yy >= height ? height - 1 : yy);
    return luma[static_cast<size_t>(yy) * static_cast<size_t>(width) + static_cast<size_t>(xx)];
  };
  const double across = std::abs(at(x + 1, y) - at(x - 1, y));
  const double down = std::abs(at(x, y + 1) - at(x, y - 1));
  return across > down ? across : down;
}

// Which pixels form the band beside strong edges of `original` (its luma, row by row).
inline std::vector<uint8_t> ringBand(const std::vector<double>& original, int width, int height) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<double> step(n);
  std::vector<uint8_t> edge(n, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      step[i] = edgeStep(original, width, height, x, y);
      edge[i] = step[i] > kStrongEdgeStep ? 1 : 0;
    }
  // Distance to the nearest edge pixel, one pass per row then per column (a square window).
  std::vector<uint8_t> nearRow(n, 0), band(n, 0);
  for (int y = 0; y < height; ++y) {
    int last = -1000000;
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      if (edge[row + static_cast<size_t>(x)]) last = x;
      if (x - last <= kRingBand) nearRow[row + static_cast<size_t>(x)] = 1;
    }
    last = 1000000;
    for (int x = width - 1; x >= 0; --x) {
      if (edge[row + static_cast<size_t>(x)]) last = x;
      if (last - x <= kRingBand) nearRow[row + static_cast<size_t>(x)] = 1;
    }
  }
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      bool near = false;
      for (int d = -kRingBand; d <= kRingBand && !near; ++d) {
        const int yy = y + d;
        if (yy >= 0 && yy < height)
          near = nearRow[static_cast<size_t>(yy) * static_cast<size_t>(width) +
                         static_cast<size_t>(x)] != 0;
      }
      band[i] = near && !edge[i] && step[i] < kStrongEdgeStep / 4 ? 1 : 0;
    }
  }
  return band;
}

// The luma PSNR over the band beside strong edges; the whole picture's when it has none.
inline double ringingPsnr(const std::vector<double>& original, const std::vector<double>& decoded,
                          int width, int height) {
  const std::vector<uint8_t> band = ringBand(original, width, height);
  double sse = 0;
  double count = 0;
  for (size_t i = 0; i < band.size(); ++i) {
    if (!band[i]) continue;
    sse += (original[i] - decoded[i]) * (original[i] - decoded[i]);
    ++count;
  }
  if (count == 0) return psnr(original, decoded);
  return psnrOfError(sse, count);
}

}  // namespace tav::measure
