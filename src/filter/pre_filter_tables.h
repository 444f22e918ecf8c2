// SPDX-License-Identifier: Apache-2.0
// What the pre-filter's sweeps share: the picture as they address it, the gradient directions,
// the constants every sample uses, the tables the fast sweeps look up instead of computing, and
// the per-sample steps that the plain and the tabled sweeps take alike.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/parallel.h"
#include "filter/pre_filter.h"

namespace tav::prefilter {

struct FreeDeleter {
  void operator()(void* data) const { std::free(data); }
};

// Sobel sums of 8-bit samples lie within +-4 * 255, so 16 bits hold them exactly and halve the
// memory of the two gradient planes.
using Gradient = int16_t;

struct Direction {
  int dx;
  int dy;
};
// Index d of the pseudo-angle, y growing downward.
constexpr Direction kDirections[8] = {{1, 0},  {1, -1}, {0, -1}, {-1, -1},
                                      {-1, 0}, {-1, 1}, {0, 1},  {1, 1}};

// Products of the parameters that every sample uses; each is the float the per-sample formula
// would compute, so hoisting them changes no result.
struct SweepConstants {
  float rangeScale;      // 1 - 0.3 s: range table index per level of difference
  float contrastScale;   // 0.1 s: exponent of Q per level of window contrast
  float highGradient;    // B at which the edge weight reaches 1
  float gradientSpan;    // high - low gradient, the width of the mixed branch
  int alongUnit;         // U, the base weight of a directional neighbour
  int differenceShift;   // differences below 1 << shift keep the full weight U
  float chromaBoxShare;  // 0.04 e: the weight of each byte of the 5x5 box
  float chromaKeep;      // 1 - e: the share of the old chroma byte
};

SweepConstants makeSweepConstants(const PreFilterParams& p);

inline int clampByte(int v) { return std::clamp(v, 0, 255); }

// The interleaved picture as the filter addresses it.
struct Picture {
  uint8_t* bytes;
  int width;
  int height;
  int channels;
  int luma;
  int workers = 0;  // the call's thread count (0 = the runtime's)

  size_t offset(int x, int y) const {
    return (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
  }
  int lumaAt(int x, int y) const { return bytes[offset(x, y) + luma]; }
};

// Below this many samples per thread the Sobel pass is not worth a parallel region; the thread
// count changes no byte.
constexpr size_t kMinGradientSamplesPerThread = 16384;

// The bilateral terms looked up rather than computed: weights[i][d] = r[index(d)] * kernel[i] for a
// level difference d, contrast[c] = Q for a window spanning c levels. Each entry is the very float
// the formula yields, so the sums, and the bytes, stay those of bilateral().
struct BilateralTables {
  std::array<std::array<float, 256>, 9> weights;
  std::array<float, 256> contrast;
};

void fillBilateralTables(const PreFilterParams& p, const SweepConstants& k, BilateralTables& t);

// The nudge of v toward its four neighbours along direction dir.
inline int directionalAlong(const SweepConstants& k, const Picture& pic, int x, int y, int v,
                            Direction dir) {
  struct Neighbour {
    int step;
    int factor;
  };
  constexpr Neighbour kNeighbours[4] = {{1, 4}, {-1, 4}, {2, 2}, {-2, 2}};
  int sum = 0;
  int count = 0;
  for (const Neighbour& nb : kNeighbours) {
    const int nx = std::clamp(x + nb.step * dir.dx, 0, pic.width - 1);
    const int ny = std::clamp(y + nb.step * dir.dy, 0, pic.height - 1);
    const int n = pic.lumaAt(nx, ny);
    const int weight = k.alongUnit - (std::abs(n - v) >> k.differenceShift);
    if (weight > 0) {
      const int sign = (n > v) - (n < v);
      sum += sign * weight * nb.factor;
      count += nb.factor;
    }
  }
  if (count == 0) return v;
  return clampByte(v + (sum + count / 2) / count);
}

// What the sweep needs of a sample's gradient, worked out by the parallel first pass: the
// gradient magnitude B = |Gx| + |Gy| (at most 2 * 4 * 255 = 2040) in the low 11 bits, the
// direction index above them.
using PackedGradient = uint16_t;
constexpr int kMagnitudeBits = 11;
constexpr int kMagnitudeCount = 1 << kMagnitudeBits;

// The floats filteredLuma derives from B alone, per B: each entry is computed by the very
// operations filteredLuma performs, so looking it up changes no result.
struct MagnitudeTables {
  std::array<float, kMagnitudeCount> keep;     // the share of the old byte
  std::array<float, kMagnitudeCount> restOf;   // 1 - keep
  std::array<float, kMagnitudeCount> mix;      // t of the mixed branch
  std::array<float, kMagnitudeCount> mixRest;  // 1 - t
};

void fillMagnitudeTables(const PreFilterParams& p, const SweepConstants& k, MagnitudeTables& t);

// Rounded to nearest (the half added last): truncation lowered chroma by half a level on
// average, and the sweep reads bytes it has already lowered, so the bias grew into a cast.
inline uint8_t blendChroma(const SweepConstants& k, int boxSum, int old) {
  return uint8_t(
      clampByte(int(float(boxSum) * k.chromaBoxShare + float(old) * k.chromaKeep + 0.5f)));
}

// Column x of a row reads the row above up to column x + 2, which must be final by then.
constexpr int kRowLag = 3;

// The most threads a threaded sweep runs on. Each band waits on the band above, so a thread
// that loses its core holds up every band below it, and the more bands are in flight the more
// such stalls there are: on 15 shared cores at a load of 5, 6 to 8 threads swept a 5 MP picture
// in 32 to 37 ms and a 24 MP one in 85 to 92 ms (medians), 15 threads in 50 and 134 ms.
constexpr int kMostSweepThreads = 8;

// The threads a sweep of `bands` bands runs on for a call of `workers` threads.
inline int sweepThreads(int bands, int workers) {
  return rangeCount(bands, 1, std::min(workerCount(workers), kMostSweepThreads));
}

}  // namespace tav::prefilter
