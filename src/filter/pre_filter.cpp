// SPDX-License-Identifier: Apache-2.0
// Encoder pre-filter: Sobel gradients, then one in-place sweep of luma blends and chroma pulls.
#include "filter/pre_filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/parallel.h"
#include "filter/pre_filter_sweep.h"

namespace tav {
namespace {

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

SweepConstants makeSweepConstants(const PreFilterParams& p) {
  const float s = p.strength;
  const float e = 0.2f * s;
  SweepConstants k{};
  k.rangeScale = 1.0f - 0.3f * s;
  k.contrastScale = 0.1f * s;
  k.highGradient = float(p.highGradient);
  k.gradientSpan = float(p.highGradient - p.lowGradient);
  k.alongUnit = int(float(p.alongWeight) * (1.0f - 0.4f * s));
  k.differenceShift = (int(2.0f * s) + p.shiftBase) & 31;
  k.chromaBoxShare = 0.04f * e;
  k.chromaKeep = 1.0f - e;
  return k;
}

inline int clampByte(int v) { return std::clamp(v, 0, 255); }

// The interleaved picture as the filter addresses it.
struct Picture {
  uint8_t* bytes;
  int width;
  int height;
  int channels;
  int luma;

  size_t offset(int x, int y) const {
    return (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
  }
  int lumaAt(int x, int y) const { return bytes[offset(x, y) + luma]; }
};

// Below this many samples per thread the Sobel pass is not worth a parallel region; the thread
// count changes no byte.
constexpr size_t kMinGradientSamplesPerThread = 16384;

// Sobel gradients of every inner sample, handed to store(i, gx, gy).
template <typename Store>
void forEachGradient(const Picture& pic, const Store& store) {
  const int w = pic.width;
  const int h = pic.height;
  const ptrdiff_t rowsPerPart = std::max<ptrdiff_t>(1, kMinGradientSamplesPerThread / size_t(w));
  parallelRanges(h - 2, rowsPerPart, [&](int, ptrdiff_t begin, ptrdiff_t end) {
    for (int y = int(begin) + 1; y < int(end) + 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const int tl = pic.lumaAt(x - 1, y - 1), t = pic.lumaAt(x, y - 1),
                  tr = pic.lumaAt(x + 1, y - 1);
        const int l = pic.lumaAt(x - 1, y), r = pic.lumaAt(x + 1, y);
        const int bl = pic.lumaAt(x - 1, y + 1), b = pic.lumaAt(x, y + 1),
                  br = pic.lumaAt(x + 1, y + 1);
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        store(i, (tr + 2 * r + br) - (tl + 2 * l + bl), (tl + 2 * t + tr) - (bl + 2 * b + br));
      }
    }
  });
}

// 3x3 bilateral average of the current luma around (x, y); v is the centre.
int bilateral(const PreFilterParams& p, const SweepConstants& k, const Picture& pic, int x, int y,
              int v) {
  int z[9];
  for (int i = 0; i < 9; ++i) z[i] = pic.lumaAt(x - 1 + i % 3, y - 1 + i / 3);
  int mn = z[0];
  int mx = z[0];
  for (int i = 1; i < 9; ++i) {
    mn = std::min(mn, z[i]);
    mx = std::max(mx, z[i]);
  }
  const float q = std::exp(k.contrastScale * float(mn - mx));
  // Nine terms summed in kernel order; the order is part of the result in single precision.
  float weightSum = 0.0f;
  float sampleSum = 0.0f;
  for (int i = 0; i < 9; ++i) {
    float weight;
    if (i == 4) {
      weight = p.rangeTable[0] * p.spatialKernel[4] * q;
    } else {
      // At most 193 with the driver's strength; the limit only guards other parameter sets.
      const int index = std::min(int(k.rangeScale * float(std::abs(z[i] - v))), 255);
      weight = p.rangeTable[size_t(index)] * p.spatialKernel[size_t(i)] * q;
    }
    weightSum += weight;
    sampleSum += weight * float(z[i]);
  }
  // Only a window of very high contrast (at least 173 levels) drives the sum this low.
  if (!(weightSum > 0.000001f)) return v;
  return clampByte(int(sampleSum / weightSum + 0.5f));
}

// The bilateral terms looked up rather than computed: weights[i][d] = r[index(d)] * kernel[i] for a
// level difference d, contrast[c] = Q for a window spanning c levels. Each entry is the very float
// the formula yields, so the sums, and the bytes, stay those of bilateral().
struct BilateralTables {
  std::array<std::array<float, 256>, 9> weights;
  std::array<float, 256> contrast;
};

void fillBilateralTables(const PreFilterParams& p, const SweepConstants& k, BilateralTables& t) {
  for (size_t i = 0; i < 9; ++i) {
    for (int d = 0; d < 256; ++d) {
      const int index = i == 4 ? 0 : std::min(int(k.rangeScale * float(d)), 255);
      t.weights[i][size_t(d)] = p.rangeTable[size_t(index)] * p.spatialKernel[i];
    }
  }
  for (int c = 0; c < 256; ++c) t.contrast[size_t(c)] = std::exp(k.contrastScale * float(-c));
}

int bilateralTabled(const BilateralTables& t, const Picture& pic, int x, int y, int v) {
  int z[9];
  for (int i = 0; i < 9; ++i) z[i] = pic.lumaAt(x - 1 + i % 3, y - 1 + i / 3);
  int mn = z[0];
  int mx = z[0];
  for (int i = 1; i < 9; ++i) {
    mn = std::min(mn, z[i]);
    mx = std::max(mx, z[i]);
  }
  const float q = t.contrast[size_t(mx - mn)];
  float weightSum = 0.0f;
  float sampleSum = 0.0f;
  for (size_t i = 0; i < 9; ++i) {
    const float weight = t.weights[i][size_t(std::abs(z[i] - v))] * q;
    weightSum += weight;
    sampleSum += weight * float(z[i]);
  }
  if (!(weightSum > 0.000001f)) return v;
  return clampByte(int(sampleSum / weightSum + 0.5f));
}

// The index into kDirections of the gradient's direction (0 for no gradient).
int directionIndex(int gx, int gy) {
  if (gx == 0 && gy == 0) return 0;
  const int ax = std::abs(gx);
  const int ay = std::abs(gy);
  int angle;  // pseudo-angle in 0..512
  if (ay < ax) {
    const int g = ay * 256 / ax;
    angle = gy <= 0 ? 512 - g : g;
  } else {
    const int g = ax * 256 / ay;
    angle = gx <= 0 ? g + 256 : 256 - g;
  }
  return ((angle + 32) >> 6) & 7;
}

// bilateralTabled of four samples at once, lane l at (xs[l], ys[l]) into smooth[l]: each lane
// performs the scalar function's operations in its order, so the results are its bytes.
void bilateralTabled4(const BilateralTables& t, const Picture& pic, const int* xs, const int* ys,
                      int* smooth) {
  using Floats = float __attribute__((vector_size(16)));
  int z[4][9];
  Floats q;
  for (int l = 0; l < 4; ++l) {
    for (int i = 0; i < 9; ++i) z[l][i] = pic.lumaAt(xs[l] - 1 + i % 3, ys[l] - 1 + i / 3);
    int mn = z[l][0];
    int mx = z[l][0];
    for (int i = 1; i < 9; ++i) {
      mn = std::min(mn, z[l][i]);
      mx = std::max(mx, z[l][i]);
    }
    q[l] = t.contrast[size_t(mx - mn)];
  }
  Floats weightSum = {0.0f, 0.0f, 0.0f, 0.0f};
  Floats sampleSum = {0.0f, 0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < 9; ++i) {
    Floats weight;
    Floats sample;
    for (int l = 0; l < 4; ++l) {
      weight[l] = t.weights[i][size_t(std::abs(z[l][i] - z[l][4]))];
      sample[l] = float(z[l][i]);
    }
    weight = weight * q;
    weightSum += weight;
    sampleSum += weight * sample;
  }
  const Floats mean = sampleSum / weightSum + 0.5f;
  for (int l = 0; l < 4; ++l) {
    smooth[l] = !(weightSum[l] > 0.000001f) ? z[l][4] : clampByte(int(mean[l]));
  }
}

// The nudge of v toward its four neighbours along direction dir.
int directionalAlong(const SweepConstants& k, const Picture& pic, int x, int y, int v,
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

// The nudge of v toward its four neighbours along the gradient direction.
int directional(const SweepConstants& k, const Picture& pic, int x, int y, int v, int gx, int gy) {
  return directionalAlong(k, pic, x, y, v, kDirections[directionIndex(gx, gy)]);
}

// The new luma byte at (x, y) from the current picture and the sample's unfiltered gradient;
// smoothOf(v) gives the bilateral average around (x, y).
template <typename Bilateral>
int filteredLuma(const PreFilterParams& p, const SweepConstants& k, const Picture& pic, int x,
                 int y, int gx, int gy, const Bilateral& smoothOf) {
  const int v = pic.lumaAt(x, y);
  const int b = std::abs(gx) + std::abs(gy);
  const float a = std::min(float(b) / k.highGradient, 1.0f);
  const float keep = (1.0f - a) * p.keepFlat + a * p.keepEdge;
  int g;
  if (b < p.lowGradient) {
    g = smoothOf(v);
  } else if (b < p.highGradient) {
    const float t = float(b - p.lowGradient) / k.gradientSpan;
    const int smooth = smoothOf(v);
    const int along = directional(k, pic, x, y, v, gx, gy);
    g = int((1.0f - t) * float(smooth) + 0.5f + t * float(along));
  } else {
    g = directional(k, pic, x, y, v, gx, gy);
  }
  return clampByte(int((1.0f - keep) * float(g) + keep * float(v) + 0.5f));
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

void fillMagnitudeTables(const PreFilterParams& p, const SweepConstants& k, MagnitudeTables& t) {
  for (int b = 0; b < kMagnitudeCount; ++b) {
    const float a = std::min(float(b) / k.highGradient, 1.0f);
    const float keep = (1.0f - a) * p.keepFlat + a * p.keepEdge;
    const float mix = float(b - p.lowGradient) / k.gradientSpan;
    t.keep[size_t(b)] = keep;
    t.restOf[size_t(b)] = 1.0f - keep;
    t.mix[size_t(b)] = mix;
    t.mixRest[size_t(b)] = 1.0f - mix;
  }
}

// filteredLuma with the gradient's choices taken from the first pass and its tables.
template <typename Bilateral>
int filteredLumaPacked(const PreFilterParams& p, const SweepConstants& k,
                       const MagnitudeTables& tables, const Picture& pic, int x, int y,
                       PackedGradient packed, const Bilateral& smoothOf) {
  const int v = pic.lumaAt(x, y);
  const int b = packed & (kMagnitudeCount - 1);
  const size_t bi = size_t(b);
  int g;
  if (b < p.lowGradient) {
    g = smoothOf(v);
  } else {
    const Direction dir = kDirections[packed >> kMagnitudeBits];
    if (b < p.highGradient) {
      const int smooth = smoothOf(v);
      const int along = directionalAlong(k, pic, x, y, v, dir);
      g = int(tables.mixRest[bi] * float(smooth) + 0.5f + tables.mix[bi] * float(along));
    } else {
      g = directionalAlong(k, pic, x, y, v, dir);
    }
  }
  return clampByte(int(tables.restOf[bi] * float(g) + tables.keep[bi] * float(v) + 0.5f));
}

// The first pass of the fast sweeps: rows of luma copied out of the interleaved picture, Sobel
// sums over them, and the packed gradient without the integer divisions of directionIndex.

// packGradient's result with the quotient taken in single precision. G = floor(256 n / d) with
// 0 <= n <= d <= 1020: 256 n and d are exact floats and the quotient lies in 0 .. 256. When it is
// not an integer it lies at least 1 / d >= 1 / 1020 from the integers either side, far more than
// its rounding error (half a unit in the last place, at most 2^-17 below 256), so truncating the
// rounded quotient gives G.
[[gnu::always_inline]] inline PackedGradient packGradientByDivision(int gx, int gy) {
  const int ax = gx < 0 ? -gx : gx;
  const int ay = gy < 0 ? -gy : gy;
  const bool nearX = ay < ax;
  const int n = nearX ? ay : ax;
  const int d = nearX ? ax : ay;
  const int g = int(float(n * 256) / float(d > 0 ? d : 1));
  const int angle = nearX ? (gy <= 0 ? 512 - g : g) : (gx <= 0 ? g + 256 : 256 - g);
  const int index = (gx | gy) == 0 ? 0 : ((angle + 32) >> 6) & 7;
  return PackedGradient((ax + ay) | (index << kMagnitudeBits));
}

[[gnu::always_inline]] inline void packGradientsBody(const int16_t* gx, const int16_t* gy, size_t n,
                                                     PackedGradient* out) {
  for (size_t i = 0; i < n; ++i) out[i] = packGradientByDivision(gx[i], gy[i]);
}

// Sobel sums of luma row y (rows y - 1 .. y + 1 given as 16-bit rows) at x = 1 .. width - 2.
[[gnu::always_inline]] inline void sobelRowBody(const int16_t* up, const int16_t* mid,
                                                const int16_t* down, int width, int16_t* gx,
                                                int16_t* gy) {
  for (int x = 1; x < width - 1; ++x) {
    gx[x] = int16_t((up[x + 1] + 2 * mid[x + 1] + down[x + 1]) -
                    (up[x - 1] + 2 * mid[x - 1] + down[x - 1]));
    gy[x] =
        int16_t((up[x - 1] + 2 * up[x] + up[x + 1]) - (down[x - 1] + 2 * down[x] + down[x + 1]));
  }
}

void packGradientsDefault(const int16_t* gx, const int16_t* gy, size_t n, PackedGradient* out) {
  packGradientsBody(gx, gy, n, out);
}
void sobelRowDefault(const int16_t* up, const int16_t* mid, const int16_t* down, int width,
                     int16_t* gx, int16_t* gy) {
  sobelRowBody(up, mid, down, width, gx, gy);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void packGradientsAvx2(const int16_t* gx, const int16_t* gy, size_t n,
                                               PackedGradient* out) {
  packGradientsBody(gx, gy, n, out);
}
[[gnu::target("avx2")]] void sobelRowAvx2(const int16_t* up, const int16_t* mid,
                                          const int16_t* down, int width, int16_t* gx,
                                          int16_t* gy) {
  sobelRowBody(up, mid, down, width, gx, gy);
}
#endif

// Luma row y of the picture as 16-bit samples.
void loadLumaRow(const Picture& pic, int y, int16_t* into) {
  const uint8_t* from = pic.bytes + pic.offset(0, y) + size_t(pic.luma);
  for (int x = 0; x < pic.width; ++x) into[x] = from[size_t(x) * size_t(pic.channels)];
}

// The packed gradients of one row (columns 1 .. width - 2) from its luma rows y - 1 .. y + 1;
// gx and gy are scratch rows of the width.
void packedGradientRow(const int16_t* up, const int16_t* mid, const int16_t* down, int width,
                       int16_t* gx, int16_t* gy, PackedGradient* out) {
#if defined(__x86_64__)
  if (cpuFeatures().avx2) {
    sobelRowAvx2(up, mid, down, width, gx, gy);
    packGradientsAvx2(gx + 1, gy + 1, size_t(width - 2), out + 1);
    return;
  }
#endif
  sobelRowDefault(up, mid, down, width, gx, gy);
  packGradientsDefault(gx + 1, gy + 1, size_t(width - 2), out + 1);
}

// The packed gradients of rows begin .. end - 1, row y into rowOut(y); `scratch` holds five rows
// of the width. Three luma rows are kept as a ring: each next row costs one row copy.
template <typename RowOut>
void packedGradientRows(const Picture& pic, int begin, int end, int16_t* scratch,
                        const RowOut& rowOut) {
  const int w = pic.width;
  int16_t* rows[3] = {scratch, scratch + w, scratch + 2 * w};
  int16_t* gx = scratch + 3 * w;
  int16_t* gy = scratch + 4 * w;
  for (int y = begin; y < end; ++y) {
    if (y > begin) {
      std::swap(rows[0], rows[1]);
      std::swap(rows[1], rows[2]);
      loadLumaRow(pic, y + 1, rows[2]);
    } else {
      for (int r = 0; r < 3; ++r) loadLumaRow(pic, y - 1 + r, rows[r]);
    }
    packedGradientRow(rows[0], rows[1], rows[2], w, gx, gy, rowOut(y));
  }
}

// The packed gradients of every inner sample; border entries are left as they are.
void packedGradientsFast(const Picture& pic, PackedGradient* out) {
  const int w = pic.width;
  const int h = pic.height;
  const ptrdiff_t rowsPerPart = std::max<ptrdiff_t>(1, kMinGradientSamplesPerThread / size_t(w));
  // Each part's three luma rows and two gradient rows, allocated here: the parts must not throw.
  std::vector<int16_t> scratch(size_t(rangeCount(h - 2, rowsPerPart)) * size_t(w) * 5);
  parallelRanges(h - 2, rowsPerPart, [&](int part, ptrdiff_t begin, ptrdiff_t end) {
    packedGradientRows(pic, int(begin) + 1, int(end) + 1,
                       scratch.data() + size_t(part) * size_t(w) * 5,
                       [&](int y) { return out + size_t(y) * size_t(w); });
  });
}

// Rounded to nearest (the half added last): truncation lowered chroma by half a level on
// average, and the sweep reads bytes it has already lowered, so the bias grew into a cast.
inline uint8_t blendChroma(const SweepConstants& k, int boxSum, int old) {
  return uint8_t(
      clampByte(int(float(boxSum) * k.chromaBoxShare + float(old) * k.chromaKeep + 0.5f)));
}

// The plain in-place sweep, read as the format describes it: it defines the result.
void sweepSequential(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                     const Gradient* gx, const Gradient* gy) {
  const int w = pic.width;
  const int h = pic.height;
  const int chroma[2] = {p.chromaChannelA, p.chromaChannelB};
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      const size_t at = pic.offset(x, y);
      auto smooth = [&](int v) { return bilateral(p, k, pic, x, y, v); };
      pic.bytes[at + pic.luma] = uint8_t(filteredLuma(p, k, pic, x, y, gx[i], gy[i], smooth));
      for (const int c : chroma) {
        int box = 0;
        for (int yy = y - 2; yy <= y + 2; ++yy) {
          const int row = std::clamp(yy, 0, h - 1);
          for (int xx = x - 2; xx <= x + 2; ++xx) {
            box += pic.bytes[pic.offset(std::min(xx, w - 1), row) + c];
          }
        }
        pic.bytes[at + c] = blendChroma(k, box, pic.bytes[at + c]);
      }
    }
  }
}

// Columns a band announces at once; finer steps cost more cache traffic than they gain.
constexpr int kPublishEvery = 16;
// Rows one thread sweeps together, each kRowLag columns behind the one above. Their dependency
// chains (every sample reads its just-filtered left neighbour) are independent, so the processor
// can overlap them; it also cuts the waits between threads by four.
constexpr int kBandRows = 4;
// Column x of a row reads the row above up to column x + 2, which must be final by then.
constexpr int kRowLag = 3;

// How far a band has come: every column of its last row below `done` holds its final bytes.
struct alignas(64) BandProgress {
  std::atomic<int> done{0};
  // The lane sweep: set once the band has handed the band below the gradients of its first row.
  std::atomic<int> handedOver{0};
};

inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Everything the sweep of one picture shares.
struct SweepContext {
  const PreFilterParams& params;
  const SweepConstants& constants;
  const BilateralTables& tables;
  const MagnitudeTables& magnitudes;
  const Picture& pic;
  const PackedGradient* gradients;
};

// One row of the sweep, columns 2 .. width - 3 in order, with the chroma box sums carried from
// column to column instead of read again. Column x may run once the row above is final up to
// column x + 2 and the row below has not yet passed column x - 3: the luma 3x3 window, the
// directional neighbours and the 5x5 chroma box reach 2 columns either way. Rows y - 2 .. y + 2 and
// columns x - 2 .. x + 2 then lie inside the picture (y runs over 2 .. height - 3), so the box
// needs none of the index limits of the plain sweep.
class RowSweep {
 public:
  RowSweep(const SweepContext& ctx, int y) : ctx_(ctx), y_(y) {
    chroma_[0] = ctx.params.chromaChannelA;
    chroma_[1] = ctx.params.chromaChannelB;
  }

  void filterColumn(int x) {
    enterColumn(x);
    filterLuma(x, [&](int v) { return bilateralTabled(ctx_.tables, ctx_.pic, x, y_, v); });
    blendChromaAt(x);
  }

  // As filterColumn, with the bilateral average around (x, y) already known.
  void filterColumn(int x, int smooth) {
    enterColumn(x);
    filterLuma(x, [smooth](int) { return smooth; });
    blendChromaAt(x);
  }

 private:
  void enterColumn(int x) {
    if (x == 2) {
      for (int j = 0; j < 2; ++j) {
        box_[j] = 0;
        for (int c = 0; c < 5; ++c) {
          columns_[j][c] = columnSum(c, j);
          box_[j] += columns_[j][c];
        }
      }
    } else {
      const int entering = x + 2;
      for (int j = 0; j < 2; ++j) {
        const int sum = columnSum(entering, j);
        int& slot = columns_[j][entering % 5];  // held column x - 3, which leaves the box
        box_[j] += sum - slot;
        slot = sum;
      }
    }
  }

  template <typename Bilateral>
  void filterLuma(int x, const Bilateral& smooth) {
    const Picture& pic = ctx_.pic;
    const size_t i = size_t(y_) * size_t(pic.width) + size_t(x);
    pic.bytes[pic.offset(x, y_) + pic.luma] = uint8_t(filteredLumaPacked(
        ctx_.params, ctx_.constants, ctx_.magnitudes, pic, x, y_, ctx_.gradients[i], smooth));
  }

  void blendChromaAt(int x) {
    const Picture& pic = ctx_.pic;
    const size_t at = pic.offset(x, y_);
    for (int j = 0; j < 2; ++j) {
      const int old = pic.bytes[at + chroma_[j]];
      const uint8_t now = blendChroma(ctx_.constants, box_[j], old);
      pic.bytes[at + chroma_[j]] = now;
      // The box keeps the byte's new value for the columns still to come.
      columns_[j][x % 5] += now - old;
      box_[j] += now - old;
    }
  }

  int columnSum(int x, int j) const {
    int sum = 0;
    for (int yy = y_ - 2; yy <= y_ + 2; ++yy) {
      sum += ctx_.pic.bytes[ctx_.pic.offset(x, yy) + chroma_[j]];
    }
    return sum;
  }

  const SweepContext& ctx_;
  int y_;
  int chroma_[2];
  int columns_[2][5] = {};  // columns_[j][c % 5]: channel chroma_[j] summed down column c
  int box_[2] = {0, 0};
};

// Rows first .. first + count - 1 as one staggered band; `above` is the band over it, if any.
void sweepBand(const SweepContext& ctx, int first, int count, const BandProgress* above,
               BandProgress& own) {
  const int w = ctx.pic.width;
  static_assert(kBandRows == 4, "one RowSweep per band row");
  RowSweep rows[kBandRows] = {{ctx, first}, {ctx, first + 1}, {ctx, first + 2}, {ctx, first + 3}};
  int aboveDone = above == nullptr ? INT_MAX : 0;
  const int lastStep = (w - 3) + kRowLag * (count - 1);
  for (int step = 2; step <= lastStep; ++step) {
    // The band's top row runs column `step` and needs the band above final up to step + 2;
    // columns from width - 2 on never change, so done = width - 2 covers them.
    const int needed = std::min(step + kRowLag, w - 2);
    for (int spins = 0; aboveDone < needed;) {
      aboveDone = above->done.load(std::memory_order_acquire);
      if (aboveDone >= needed) break;
      relaxCpu();
      if (++spins % 256 == 0) std::this_thread::yield();
    }
    const int lastX = step - kRowLag * (count - 1);
    if (count == kBandRows && lastX >= 2 && step <= w - 3) {
      // All four rows at work: their windows do not meet the bytes the others write in this
      // step, so their bilateral averages are taken together, before any of them writes.
      int xs[kBandRows];
      int ys[kBandRows];
      int smooth[kBandRows];
      for (int j = 0; j < kBandRows; ++j) {
        xs[j] = step - kRowLag * j;
        ys[j] = first + j;
      }
      bilateralTabled4(ctx.tables, ctx.pic, xs, ys, smooth);
      for (int j = 0; j < kBandRows; ++j) rows[j].filterColumn(xs[j], smooth[j]);
    } else {
      for (int j = 0; j < count; ++j) {
        const int x = step - kRowLag * j;
        if (x >= 2 && x <= w - 3) rows[j].filterColumn(x);
      }
    }
    const int lastRowDone = step - kRowLag * (count - 1) + 1;
    if (lastRowDone > 2 && lastRowDone % kPublishEvery == 0) {
      own.done.store(lastRowDone, std::memory_order_release);
    }
  }
  own.done.store(INT_MAX, std::memory_order_release);
}

void sweepWavefront(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                    const PackedGradient* gradients) {
  const int rows = pic.height - 4;
  const int bands = (rows + kBandRows - 1) / kBandRows;
  std::vector<BandProgress> progress(static_cast<size_t>(bands));
  const auto tables = std::make_unique<BilateralTables>();
  fillBilateralTables(p, k, *tables);
  const auto magnitudes = std::make_unique<MagnitudeTables>();
  fillMagnitudeTables(p, k, *magnitudes);
  const SweepContext ctx{p, k, *tables, *magnitudes, pic, gradients};
  // A thread beyond the band count would have nothing to do.
  std::atomic<int> nextBand{0};
  parallelRanges(rangeCount(bands, 1), 1, [&](int, ptrdiff_t, ptrdiff_t) {
    // Bands are taken top to bottom by whichever thread is free: every band waited on has been
    // taken by a thread that is at work on it, down to band 0, which waits on none, so the sweep
    // cannot stall, even when a refused thread's share runs on the calling thread.
    for (int b; (b = nextBand.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      const int first = 2 + b * kBandRows;
      const int count = std::min(kBandRows, rows - b * kBandRows);
      sweepBand(ctx, first, count, b > 0 ? &progress[size_t(b - 1)] : nullptr, progress[size_t(b)]);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The lane sweep: bands of sixteen rows, one row per lane of two AVX2 vectors, each row kRowLag
// columns behind the one above, so that all sixteen samples of a step are independent: each
// vector instruction serves eight dependency chains, and the two vectors' chains overlap in the
// processor. Every lane performs the operations of filteredLumaPacked and blendChroma in their
// order and precision, so the bytes are those of the plain sweep.
//
// A band works on a skewed copy of its rows -2 .. 17 (its own sixteen and two either side): row
// r, column x sits at byte (x + kRowLag * r + kLanePad) * kLaneSlots + r + 2. Lane j at step s
// works on column x = s - kRowLag * j, and then the sample at (dx, dy) from it lies at buffer
// column s + dx + kRowLag * dy + kLanePad, slot j + dy + 2: the same buffer column for every lane
// and consecutive slots, so each of the window's reads is one 8-byte load per vector.

#if defined(__x86_64__)
#define TAV_PRE_LANES 1

constexpr int kLanes = 8;                        // lanes of one vector
constexpr int kLaneGroups = 2;                   // vectors per step
constexpr int kLaneRows = kLanes * kLaneGroups;  // rows of a band
constexpr int kLaneSlots = 32;  // rows -2 .. 17 of the band in slots 0 .. 19, the rest slack
// The first step; from it every lane runs at least five steps before its column 2, which fills the
// chroma box sums (they start at zero and always hold exactly the five columns they last took in).
constexpr int kLaneFirstStep = -3;
// Reads reach 8 buffer columns left of the step's (two columns and two rows of 3).
constexpr int kLanePad = 11;
// Columns a band announces at once to the band below.
constexpr int kLanePublishEvery = 32;

// Reads reach 8 buffer columns right of the last step's, w - 3 + kRowLag * 15 + kLanePad.
size_t laneBufferColumns(int width) {
  return size_t(width) + size_t(kRowLag * kLaneRows) + 16 + kLanePad;
}

inline int laneBufferColumn(int x, int r) { return x + kRowLag * r + kLanePad; }

// One thread's working copies of a band: luma, the two chroma channels and the packed gradients.
struct LaneBuffers {
  std::vector<uint8_t> luma, chromaA, chromaB;
  std::vector<uint16_t> gradients;           // lane j of buffer column k at k * kLaneRows + j
  std::vector<int16_t> sobel;                // the five scratch rows of packedGradientRows
  std::vector<PackedGradient> rowGradients;  // the band's rows' gradients, row by row
  explicit LaneBuffers(int width)
      : luma(laneBufferColumns(width) * kLaneSlots),
        chromaA(luma.size()),
        chromaB(luma.size()),
        gradients(laneBufferColumns(width) * kLaneRows),
        sobel(size_t(width) * 5),
        rowGradients(size_t(width) * kLaneRows) {}
};

// The sliding 5x5 box sums of the two chroma channels, per lane, carried across step ranges.
struct alignas(32) LaneChromaState {
  int32_t box[2][kLaneRows];
  int32_t columns[2][5][kLaneRows];  // slot s % 5 holds the column sum taken in at step s
};

// What the lane kernel needs of the parameters, with the per-direction buffer offsets.
struct LaneKernel {
  const BilateralTables* tables;
  float highGradient, gradientSpan, keepFlat, keepEdge, chromaBoxShare, chromaKeep;
  int lowGradient, highGradientInt, alongUnit, differenceShift;
  int32_t directionOffset[8];  // byte offset in the buffer of the neighbour at (dx, dy)
  bool avx512;                 // the steps in one AVX-512 vector rather than two AVX2 ones
};

LaneKernel makeLaneKernel(const PreFilterParams& p, const SweepConstants& k,
                          const BilateralTables& tables) {
  LaneKernel kern{};
  kern.tables = &tables;
  kern.highGradient = k.highGradient;
  kern.gradientSpan = k.gradientSpan;
  kern.keepFlat = p.keepFlat;
  kern.keepEdge = p.keepEdge;
  kern.chromaBoxShare = k.chromaBoxShare;
  kern.chromaKeep = k.chromaKeep;
  kern.lowGradient = p.lowGradient;
  kern.highGradientInt = p.highGradient;
  kern.alongUnit = k.alongUnit;
  kern.differenceShift = k.differenceShift;
  for (int d = 0; d < 8; ++d) {
    const Direction dir = kDirections[d];
    kern.directionOffset[d] = (dir.dx + kRowLag * dir.dy) * kLaneSlots + dir.dy;
  }
  return kern;
}

// The lane kernel holds its integer division in single precision: (S + N / 2) / N with N <= 12
// and |S| <= 12 U is exact after truncation while |S| stays far below 2^20, which this bound on U
// keeps; the ranges of the other parameters are those the plain code's tables already assume.
bool laneKernelHandles(const PreFilterParams& p, const SweepConstants& k) {
  const bool distinct = p.lumaChannel != p.chromaChannelA && p.lumaChannel != p.chromaChannelB &&
                        p.chromaChannelA != p.chromaChannelB;
  const auto inPixel = [&](int c) { return c >= 0 && c < p.channels; };
  return distinct && inPixel(p.lumaChannel) && inPixel(p.chromaChannelA) &&
         inPixel(p.chromaChannelB) && k.alongUnit <= (1 << 16) && p.lowGradient >= 0 &&
         p.highGradient < kMagnitudeCount;
}

[[gnu::target("avx2")]] inline __m256i loadLanes(const uint8_t* at) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

[[gnu::target("avx2")]] inline void storeLanes(uint8_t* at, __m256i bytesIn32) {
  const __m256i low = _mm256_shuffle_epi8(
      bytesIn32, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4,
                                  8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i packed =
      _mm_unpacklo_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), packed);
}

[[gnu::target("avx2")]] inline __m256i clampLanes(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Steps [sBegin, sEnd) of a band of `count` rows on the buffers; chroma state carried in `state`.
// Every stage runs over the groups in turn, so that their independent chains interleave.
// kUnitWeights: the driver's directional weights, U = 1 and a shift that no difference of 8-bit
// samples reaches, so that every neighbour counts with weight 1.
template <bool kUnitWeights>
[[gnu::target("avx2")]] void laneSteps(const LaneKernel& kern, LaneBuffers& buf,
                                       LaneChromaState& state, int width, int count, int sBegin,
                                       int sEnd) {
  constexpr int G = kLaneGroups;
  const BilateralTables& t = *kern.tables;
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i laneLag[G], rowValid[G];
  for (int g = 0; g < G; ++g) {
    const __m256i row = _mm256_add_epi32(laneIndex, _mm256_set1_epi32(kLanes * g));
    laneLag[g] = _mm256_mullo_epi32(row, _mm256_set1_epi32(kRowLag));
    rowValid[g] = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), row);
  }
  const __m256i minX = _mm256_set1_epi32(1);          // x > 1
  const __m256i maxX = _mm256_set1_epi32(width - 2);  // x < width - 2
  const __m256i magnitudeMask = _mm256_set1_epi32(kMagnitudeCount - 1);
  const __m256i lowGradient = _mm256_set1_epi32(kern.lowGradient);
  const __m256i highGradient = _mm256_set1_epi32(kern.highGradientInt);
  const __m256i alongUnit = _mm256_set1_epi32(kern.alongUnit);
  const __m128i shift = _mm_cvtsi32_si128(kern.differenceShift);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 centreWeight = _mm256_set1_ps(t.weights[4][0]);
  const __m256 weightFloor = _mm256_set1_ps(0.000001f);
  const __m256 chromaShare = _mm256_set1_ps(kern.chromaBoxShare);
  const __m256 chromaKeep = _mm256_set1_ps(kern.chromaKeep);

  __m256i box[2][G];
  __m256i columns[2][5][G];
  for (int c = 0; c < 2; ++c) {
    for (int g = 0; g < G; ++g) {
      box[c][g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state.box[c] + kLanes * g));
      for (int i = 0; i < 5; ++i)
        columns[c][i][g] =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(state.columns[c][i] + kLanes * g));
    }
  }
  uint8_t* const chroma[2] = {buf.chromaA.data(), buf.chromaB.data()};

  for (int s = sBegin; s < sEnd; ++s) {
    const int k = s + kLanePad;
    const int slot = ((s % 5) + 5) % 5;
    const int ownSlot = (slot + 3) % 5;  // the column taken in two steps ago is this one
    __m256i valid[G];
    for (int g = 0; g < G; ++g) {
      const __m256i xs = _mm256_sub_epi32(_mm256_set1_epi32(s), laneLag[g]);
      valid[g] = _mm256_and_si256(rowValid[g], _mm256_and_si256(_mm256_cmpgt_epi32(xs, minX),
                                                                _mm256_cmpgt_epi32(maxX, xs)));
    }

    // Chroma: take in column x + 2 of rows j - 2 .. j + 2, drop column x - 3.
    for (int c = 0; c < 2; ++c) {
      for (int g = 0; g < G; ++g) {
        const uint8_t* in = chroma[c] + size_t(k + 2) * kLaneSlots + kLanes * g;
        __m256i sum = loadLanes(in - 2 * kRowLag * kLaneSlots);
        sum = _mm256_add_epi32(sum, loadLanes(in - kRowLag * kLaneSlots + 1));
        sum = _mm256_add_epi32(sum, loadLanes(in + 2));
        sum = _mm256_add_epi32(sum, loadLanes(in + kRowLag * kLaneSlots + 3));
        sum = _mm256_add_epi32(sum, loadLanes(in + 2 * kRowLag * kLaneSlots + 4));
        box[c][g] = _mm256_add_epi32(box[c][g], _mm256_sub_epi32(sum, columns[c][slot][g]));
        columns[c][slot][g] = sum;
      }
    }

    // Luma: the 3x3 window, z[3] the sample just written left of each lane's.
    uint8_t* const centre = buf.luma.data() + size_t(k) * kLaneSlots + 2;
    __m256i z[9][G];
    for (int i = 0; i < 9; ++i) {
      const int dx = i % 3 - 1;
      const int dy = i / 3 - 1;
      for (int g = 0; g < G; ++g)
        z[i][g] = loadLanes(centre + (dx + kRowLag * dy) * kLaneSlots + dy + kLanes * g);
    }
    __m256i smooth[G];
    {
      __m256 q[G], weightSum[G], sampleSum[G];
      for (int g = 0; g < G; ++g) {
        __m256i mn = z[0][g];
        __m256i mx = z[0][g];
        for (int i = 1; i < 9; ++i) {
          mn = _mm256_min_epi32(mn, z[i][g]);
          mx = _mm256_max_epi32(mx, z[i][g]);
        }
        q[g] = _mm256_i32gather_ps(t.contrast.data(), _mm256_sub_epi32(mx, mn), 4);
        weightSum[g] = _mm256_setzero_ps();
        sampleSum[g] = _mm256_setzero_ps();
      }
      for (int i = 0; i < 9; ++i) {
        for (int g = 0; g < G; ++g) {
          const __m256 tableWeight =
              i == 4 ? centreWeight
                     : _mm256_i32gather_ps(t.weights[size_t(i)].data(),
                                           _mm256_abs_epi32(_mm256_sub_epi32(z[i][g], z[4][g])), 4);
          const __m256 weight = _mm256_mul_ps(tableWeight, q[g]);
          weightSum[g] = _mm256_add_ps(weightSum[g], weight);
          sampleSum[g] =
              _mm256_add_ps(sampleSum[g], _mm256_mul_ps(weight, _mm256_cvtepi32_ps(z[i][g])));
        }
      }
      for (int g = 0; g < G; ++g) {
        const __m256 mean = _mm256_add_ps(_mm256_div_ps(sampleSum[g], weightSum[g]), half);
        smooth[g] = _mm256_blendv_epi8(
            z[4][g], clampLanes(_mm256_cvttps_epi32(mean)),
            _mm256_castps_si256(_mm256_cmp_ps(weightSum[g], weightFloor, _CMP_GT_OQ)));
      }
    }

    __m256i luma[G];
    for (int g = 0; g < G; ++g) {
      const __m256i v = z[4][g];
      // The gradient's magnitude and direction from the first pass.
      const __m256i packed = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
          buf.gradients.data() + size_t(k) * kLaneRows + kLanes * g)));
      const __m256i b = _mm256_and_si256(packed, magnitudeMask);

      // Directional: the neighbours at steps 1, -1 (factor 4), 2, -2 (factor 2). Directions d and
      // d + 4 reach the same four neighbours with the same factors, so the lanes' neighbours are
      // loaded for each of the four lines through the centre and picked by d & 3.
      const __m256i line =
          _mm256_and_si256(_mm256_srli_epi32(packed, kMagnitudeBits), _mm256_set1_epi32(3));
      const __m256i onLine1 = _mm256_cmpeq_epi32(line, _mm256_set1_epi32(1));
      const __m256i onLine2 = _mm256_cmpeq_epi32(line, _mm256_set1_epi32(2));
      const __m256i onLine3 = _mm256_cmpeq_epi32(line, _mm256_set1_epi32(3));
      constexpr int kSteps[4] = {1, -1, 2, -2};
      __m256i diff[4];
      for (int n = 0; n < 4; ++n) {
        const uint8_t* at = centre + kLanes * g;
        __m256i neighbour = loadLanes(at + kSteps[n] * kern.directionOffset[0]);
        neighbour = _mm256_blendv_epi8(
            neighbour, loadLanes(at + kSteps[n] * kern.directionOffset[1]), onLine1);
        neighbour = _mm256_blendv_epi8(
            neighbour, loadLanes(at + kSteps[n] * kern.directionOffset[2]), onLine2);
        neighbour = _mm256_blendv_epi8(
            neighbour, loadLanes(at + kSteps[n] * kern.directionOffset[3]), onLine3);
        diff[n] = _mm256_sub_epi32(neighbour, v);
      }
      __m256i directional;
      if constexpr (kUnitWeights) {
        // Every neighbour counts with weight 1: S = 4 (s1 + s-1) + 2 (s2 + s-2) of the signs,
        // N = 12, and (S + 6) / 12 is 1 when S >= 6 and 0 otherwise (S lies in -12 .. 12).
        const __m256i ones = _mm256_set1_epi32(1);
        const __m256i near =
            _mm256_add_epi32(_mm256_sign_epi32(ones, diff[0]), _mm256_sign_epi32(ones, diff[1]));
        const __m256i far =
            _mm256_add_epi32(_mm256_sign_epi32(ones, diff[2]), _mm256_sign_epi32(ones, diff[3]));
        const __m256i halfSum = _mm256_add_epi32(_mm256_add_epi32(near, near), far);  // S / 2
        const __m256i up = _mm256_cmpgt_epi32(halfSum, _mm256_set1_epi32(2));
        directional = _mm256_min_epi32(_mm256_sub_epi32(v, up), _mm256_set1_epi32(255));
      } else {
        __m256i along = _mm256_setzero_si256();
        __m256i alongCount = _mm256_setzero_si256();
        for (int n = 0; n < 4; ++n) {
          const __m256i weight =
              _mm256_sub_epi32(alongUnit, _mm256_sra_epi32(_mm256_abs_epi32(diff[n]), shift));
          const __m256i counts = _mm256_cmpgt_epi32(weight, _mm256_setzero_si256());
          const int factor = n < 2 ? 4 : 2;
          const __m256i term =
              _mm256_sign_epi32(_mm256_mullo_epi32(weight, _mm256_set1_epi32(factor)), diff[n]);
          along = _mm256_add_epi32(along, _mm256_and_si256(term, counts));
          alongCount =
              _mm256_add_epi32(alongCount, _mm256_and_si256(counts, _mm256_set1_epi32(factor)));
        }
        const __m256i hasCount = _mm256_cmpgt_epi32(alongCount, _mm256_setzero_si256());
        const __m256i numerator = _mm256_add_epi32(along, _mm256_srli_epi32(alongCount, 1));
        const __m256i divisor = _mm256_max_epi32(alongCount, _mm256_set1_epi32(1));
        const __m256i quotient = _mm256_cvttps_epi32(
            _mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(divisor)));
        directional = _mm256_blendv_epi8(v, clampLanes(_mm256_add_epi32(v, quotient)), hasCount);
      }

      // The blend of fillMagnitudeTables and filteredLumaPacked, operation for operation.
      const __m256 bf = _mm256_cvtepi32_ps(b);
      const __m256 a = _mm256_min_ps(_mm256_div_ps(bf, _mm256_set1_ps(kern.highGradient)), one);
      const __m256 keep =
          _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, a), _mm256_set1_ps(kern.keepFlat)),
                        _mm256_mul_ps(a, _mm256_set1_ps(kern.keepEdge)));
      const __m256 restOf = _mm256_sub_ps(one, keep);
      const __m256 mix = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(b, lowGradient)),
                                       _mm256_set1_ps(kern.gradientSpan));
      const __m256 mixRest = _mm256_sub_ps(one, mix);
      const __m256i mixed = _mm256_cvttps_epi32(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(mixRest, _mm256_cvtepi32_ps(smooth[g])), half),
                        _mm256_mul_ps(mix, _mm256_cvtepi32_ps(directional))));
      const __m256i isFlat = _mm256_cmpgt_epi32(lowGradient, b);
      const __m256i isMixed = _mm256_cmpgt_epi32(highGradient, b);
      const __m256i chosen =
          _mm256_blendv_epi8(_mm256_blendv_epi8(directional, mixed, isMixed), smooth[g], isFlat);
      const __m256 blended =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(restOf, _mm256_cvtepi32_ps(chosen)),
                                      _mm256_mul_ps(keep, _mm256_cvtepi32_ps(v))),
                        half);
      luma[g] = _mm256_blendv_epi8(v, clampLanes(_mm256_cvttps_epi32(blended)), valid[g]);
    }

    // Chroma blends; the box keeps each byte's new value for the columns still to come.
    for (int c = 0; c < 2; ++c) {
      for (int g = 0; g < G; ++g) {
        uint8_t* at = chroma[c] + size_t(k) * kLaneSlots + 2 + kLanes * g;
        const __m256i old = loadLanes(at);
        const __m256 mixedChroma = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(box[c][g]), chromaShare),
                          _mm256_mul_ps(_mm256_cvtepi32_ps(old), chromaKeep)),
            half);
        const __m256i now =
            _mm256_blendv_epi8(old, clampLanes(_mm256_cvttps_epi32(mixedChroma)), valid[g]);
        const __m256i change = _mm256_sub_epi32(now, old);
        box[c][g] = _mm256_add_epi32(box[c][g], change);
        columns[c][ownSlot][g] = _mm256_add_epi32(columns[c][ownSlot][g], change);
        storeLanes(at, now);
      }
    }
    for (int g = 0; g < G; ++g) storeLanes(centre + kLanes * g, luma[g]);
  }

  for (int c = 0; c < 2; ++c) {
    for (int g = 0; g < G; ++g) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(state.box[c] + kLanes * g), box[c][g]);
      for (int i = 0; i < 5; ++i)
        _mm256_store_si256(reinterpret_cast<__m256i*>(state.columns[c][i] + kLanes * g),
                           columns[c][i][g]);
    }
  }
}

// GCC 12's AVX-512 intrinsics start from an undefined register that its flow analysis then
// reports as maybe uninitialised; every lane of every result here is defined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// laneSteps with all sixteen lanes of a band in one AVX-512 vector: the same operations, in
// half the instructions and without the register spills of two AVX2 vectors.
[[gnu::target("avx512f")]] inline __m512i loadLanes16(const uint8_t* at) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

[[gnu::target("avx512f")]] inline void storeLanes16(uint8_t* at, __m512i bytesIn32) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_cvtepi32_epi8(bytesIn32));
}

[[gnu::target("avx512f")]] inline __m512i clampLanes16(__m512i v) {
  return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// -1, 0 or 1 as d is negative, zero or positive.
[[gnu::target("avx512f")]] inline __m512i signOf(__m512i d) {
  return _mm512_min_epi32(_mm512_max_epi32(d, _mm512_set1_epi32(-1)), _mm512_set1_epi32(1));
}

template <bool kUnitWeights>
[[gnu::target("avx512f")]] void laneStepsAvx512(const LaneKernel& kern, LaneBuffers& buf,
                                                LaneChromaState& state, int width, int count,
                                                int sBegin, int sEnd) {
  static_assert(kLaneRows == 16, "one vector holds the band");
  const BilateralTables& t = *kern.tables;
  const __m512i row = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i laneLag = _mm512_mullo_epi32(row, _mm512_set1_epi32(kRowLag));
  const __mmask16 rowValid = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(count), row);
  const __m512i minX = _mm512_set1_epi32(1);          // x > 1
  const __m512i maxX = _mm512_set1_epi32(width - 2);  // x < width - 2
  const __m512i zero = _mm512_setzero_si512();
  const __m512i magnitudeMask = _mm512_set1_epi32(kMagnitudeCount - 1);
  const __m512i lowGradient = _mm512_set1_epi32(kern.lowGradient);
  const __m512i highGradient = _mm512_set1_epi32(kern.highGradientInt);
  const __m512i alongUnit = _mm512_set1_epi32(kern.alongUnit);
  const __m128i shift = _mm_cvtsi32_si128(kern.differenceShift);
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 centreWeight = _mm512_set1_ps(t.weights[4][0]);
  const __m512 weightFloor = _mm512_set1_ps(0.000001f);
  const __m512 chromaShare = _mm512_set1_ps(kern.chromaBoxShare);
  const __m512 chromaKeep = _mm512_set1_ps(kern.chromaKeep);

  __m512i box[2];
  __m512i columns[2][5];
  for (int c = 0; c < 2; ++c) {
    box[c] = _mm512_loadu_si512(state.box[c]);
    for (int i = 0; i < 5; ++i) columns[c][i] = _mm512_loadu_si512(state.columns[c][i]);
  }
  uint8_t* const chroma[2] = {buf.chromaA.data(), buf.chromaB.data()};

  for (int s = sBegin; s < sEnd; ++s) {
    const int k = s + kLanePad;
    const int slot = ((s % 5) + 5) % 5;
    const int ownSlot = (slot + 3) % 5;  // the column taken in two steps ago is this one
    const __m512i xs = _mm512_sub_epi32(_mm512_set1_epi32(s), laneLag);
    const __mmask16 valid =
        rowValid & _mm512_cmpgt_epi32_mask(xs, minX) & _mm512_cmpgt_epi32_mask(maxX, xs);

    // Chroma: take in column x + 2 of rows j - 2 .. j + 2, drop column x - 3.
    for (int c = 0; c < 2; ++c) {
      const uint8_t* in = chroma[c] + size_t(k + 2) * kLaneSlots;
      __m512i sum = loadLanes16(in - 2 * kRowLag * kLaneSlots);
      sum = _mm512_add_epi32(sum, loadLanes16(in - kRowLag * kLaneSlots + 1));
      sum = _mm512_add_epi32(sum, loadLanes16(in + 2));
      sum = _mm512_add_epi32(sum, loadLanes16(in + kRowLag * kLaneSlots + 3));
      sum = _mm512_add_epi32(sum, loadLanes16(in + 2 * kRowLag * kLaneSlots + 4));
      box[c] = _mm512_add_epi32(box[c], _mm512_sub_epi32(sum, columns[c][slot]));
      columns[c][slot] = sum;
    }

    // Luma: the 3x3 window, z[3] the sample just written left of each lane's.
    uint8_t* const centre = buf.luma.data() + size_t(k) * kLaneSlots + 2;
    __m512i z[9];
    for (int i = 0; i < 9; ++i) {
      const int dx = i % 3 - 1;
      const int dy = i / 3 - 1;
      z[i] = loadLanes16(centre + (dx + kRowLag * dy) * kLaneSlots + dy);
    }
    const __m512i v = z[4];
    __m512i mn = z[0];
    __m512i mx = z[0];
    for (int i = 1; i < 9; ++i) {
      mn = _mm512_min_epi32(mn, z[i]);
      mx = _mm512_max_epi32(mx, z[i]);
    }
    const __m512 q = _mm512_i32gather_ps(_mm512_sub_epi32(mx, mn), t.contrast.data(), 4);
    __m512 weightSum = _mm512_setzero_ps();
    __m512 sampleSum = _mm512_setzero_ps();
    for (int i = 0; i < 9; ++i) {
      const __m512 tableWeight =
          i == 4 ? centreWeight
                 : _mm512_i32gather_ps(_mm512_abs_epi32(_mm512_sub_epi32(z[i], v)),
                                       t.weights[size_t(i)].data(), 4);
      const __m512 weight = _mm512_mul_ps(tableWeight, q);
      weightSum = _mm512_add_ps(weightSum, weight);
      sampleSum = _mm512_add_ps(sampleSum, _mm512_mul_ps(weight, _mm512_cvtepi32_ps(z[i])));
    }
    const __m512 mean = _mm512_add_ps(_mm512_div_ps(sampleSum, weightSum), half);
    const __m512i smooth =
        _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(weightSum, weightFloor, _CMP_GT_OQ), v,
                                clampLanes16(_mm512_cvttps_epi32(mean)));

    // The gradient's magnitude and direction from the first pass.
    const __m512i packed = _mm512_cvtepu16_epi32(_mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(buf.gradients.data() + size_t(k) * kLaneRows)));
    const __m512i b = _mm512_and_si512(packed, magnitudeMask);
    const __m512i line =
        _mm512_and_si512(_mm512_srli_epi32(packed, kMagnitudeBits), _mm512_set1_epi32(3));
    const __mmask16 onLine1 = _mm512_cmpeq_epi32_mask(line, _mm512_set1_epi32(1));
    const __mmask16 onLine2 = _mm512_cmpeq_epi32_mask(line, _mm512_set1_epi32(2));
    const __mmask16 onLine3 = _mm512_cmpeq_epi32_mask(line, _mm512_set1_epi32(3));
    constexpr int kSteps[4] = {1, -1, 2, -2};
    __m512i diff[4];
    for (int n = 0; n < 4; ++n) {
      __m512i neighbour = loadLanes16(centre + kSteps[n] * kern.directionOffset[0]);
      neighbour = _mm512_mask_blend_epi32(
          onLine1, neighbour, loadLanes16(centre + kSteps[n] * kern.directionOffset[1]));
      neighbour = _mm512_mask_blend_epi32(
          onLine2, neighbour, loadLanes16(centre + kSteps[n] * kern.directionOffset[2]));
      neighbour = _mm512_mask_blend_epi32(
          onLine3, neighbour, loadLanes16(centre + kSteps[n] * kern.directionOffset[3]));
      diff[n] = _mm512_sub_epi32(neighbour, v);
    }
    const __m512i ones = _mm512_set1_epi32(1);
    __m512i directional;
    if constexpr (kUnitWeights) {
      const __m512i near = _mm512_add_epi32(signOf(diff[0]), signOf(diff[1]));
      const __m512i far = _mm512_add_epi32(signOf(diff[2]), signOf(diff[3]));
      const __m512i halfSum = _mm512_add_epi32(_mm512_add_epi32(near, near), far);  // S / 2
      const __mmask16 up = _mm512_cmpgt_epi32_mask(halfSum, _mm512_set1_epi32(2));
      directional = _mm512_min_epi32(_mm512_mask_add_epi32(v, up, v, ones), _mm512_set1_epi32(255));
    } else {
      __m512i along = zero;
      __m512i alongCount = zero;
      for (int n = 0; n < 4; ++n) {
        const __m512i weight =
            _mm512_sub_epi32(alongUnit, _mm512_sra_epi32(_mm512_abs_epi32(diff[n]), shift));
        const __mmask16 counts = _mm512_cmpgt_epi32_mask(weight, zero);
        const int factor = n < 2 ? 4 : 2;
        const __m512i term = _mm512_mullo_epi32(
            _mm512_mullo_epi32(weight, _mm512_set1_epi32(factor)), signOf(diff[n]));
        along = _mm512_mask_add_epi32(along, counts, along, term);
        alongCount =
            _mm512_mask_add_epi32(alongCount, counts, alongCount, _mm512_set1_epi32(factor));
      }
      const __mmask16 hasCount = _mm512_cmpgt_epi32_mask(alongCount, zero);
      const __m512i numerator = _mm512_add_epi32(along, _mm512_srli_epi32(alongCount, 1));
      const __m512i divisor = _mm512_max_epi32(alongCount, ones);
      const __m512i quotient = _mm512_cvttps_epi32(
          _mm512_div_ps(_mm512_cvtepi32_ps(numerator), _mm512_cvtepi32_ps(divisor)));
      directional =
          _mm512_mask_blend_epi32(hasCount, v, clampLanes16(_mm512_add_epi32(v, quotient)));
    }

    // The blend of fillMagnitudeTables and filteredLumaPacked, operation for operation.
    const __m512 bf = _mm512_cvtepi32_ps(b);
    const __m512 a = _mm512_min_ps(_mm512_div_ps(bf, _mm512_set1_ps(kern.highGradient)), one);
    const __m512 keep =
        _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(one, a), _mm512_set1_ps(kern.keepFlat)),
                      _mm512_mul_ps(a, _mm512_set1_ps(kern.keepEdge)));
    const __m512 restOf = _mm512_sub_ps(one, keep);
    const __m512 mix = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(b, lowGradient)),
                                     _mm512_set1_ps(kern.gradientSpan));
    const __m512 mixRest = _mm512_sub_ps(one, mix);
    const __m512i mixed = _mm512_cvttps_epi32(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(mixRest, _mm512_cvtepi32_ps(smooth)), half),
                      _mm512_mul_ps(mix, _mm512_cvtepi32_ps(directional))));
    const __mmask16 isFlat = _mm512_cmpgt_epi32_mask(lowGradient, b);
    const __mmask16 isMixed = _mm512_cmpgt_epi32_mask(highGradient, b);
    const __m512i chosen = _mm512_mask_blend_epi32(
        isFlat, _mm512_mask_blend_epi32(isMixed, directional, mixed), smooth);
    const __m512 blended =
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(restOf, _mm512_cvtepi32_ps(chosen)),
                                    _mm512_mul_ps(keep, _mm512_cvtepi32_ps(v))),
                      half);
    const __m512i luma =
        _mm512_mask_blend_epi32(valid, v, clampLanes16(_mm512_cvttps_epi32(blended)));

    // Chroma blends; the box keeps each byte's new value for the columns still to come.
    for (int c = 0; c < 2; ++c) {
      uint8_t* at = chroma[c] + size_t(k) * kLaneSlots + 2;
      const __m512i old = loadLanes16(at);
      const __m512 mixedChroma = _mm512_add_ps(
          _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(box[c]), chromaShare),
                        _mm512_mul_ps(_mm512_cvtepi32_ps(old), chromaKeep)),
          half);
      const __m512i now =
          _mm512_mask_blend_epi32(valid, old, clampLanes16(_mm512_cvttps_epi32(mixedChroma)));
      const __m512i change = _mm512_sub_epi32(now, old);
      box[c] = _mm512_add_epi32(box[c], change);
      columns[c][ownSlot] = _mm512_add_epi32(columns[c][ownSlot], change);
      storeLanes16(at, now);
    }
    storeLanes16(centre, luma);
  }

  for (int c = 0; c < 2; ++c) {
    _mm512_storeu_si512(state.box[c], box[c]);
    for (int i = 0; i < 5; ++i) _mm512_storeu_si512(state.columns[c][i], columns[c][i]);
  }
}

#pragma GCC diagnostic pop

// The picture's channels a band copies in and out.
struct LaneChannels {
  int luma, chromaA, chromaB;
};

// Copies the band's rows r of [rBegin, rEnd) (relative to `first`), columns [xBegin, xEnd) as far
// as the buffer holds them, from the picture into the buffers; samples outside the picture read
// as 0.
void laneCopyIn(const Picture& pic, LaneChannels ch, LaneBuffers& buf, int first, int rBegin,
                int rEnd, int xBegin, int xEnd) {
  const int columns = int(laneBufferColumns(pic.width));
  for (int r = rBegin; r < rEnd; ++r) {
    const int y = first + r;
    const int from = std::max(xBegin, -kRowLag * r - kLanePad);
    const int to = std::min(xEnd, columns - kRowLag * r - kLanePad);
    if (from >= to) continue;
    const size_t slot = size_t(r + 2);
    const auto zero = [&](int x0, int x1) {
      for (int x = x0; x < x1; ++x) {
        const size_t at = size_t(laneBufferColumn(x, r)) * kLaneSlots + slot;
        buf.luma[at] = buf.chromaA[at] = buf.chromaB[at] = 0;
      }
    };
    if (y < 0 || y >= pic.height) {
      zero(from, to);
      continue;
    }
    const int inFrom = std::clamp(from, 0, pic.width);
    const int inTo = std::clamp(to, inFrom, pic.width);
    zero(from, std::min(to, inFrom));
    const uint8_t* px = pic.bytes + pic.offset(inFrom, y);
    uint8_t* luma = buf.luma.data() + size_t(laneBufferColumn(inFrom, r)) * kLaneSlots + slot;
    uint8_t* chromaA = buf.chromaA.data() + (luma - buf.luma.data());
    uint8_t* chromaB = buf.chromaB.data() + (luma - buf.luma.data());
    for (int x = inFrom; x < inTo; ++x) {
      const size_t i = size_t(x - inFrom);
      luma[i * kLaneSlots] = px[ch.luma];
      chromaA[i * kLaneSlots] = px[ch.chromaA];
      chromaB[i * kLaneSlots] = px[ch.chromaB];
      px += pic.channels;
    }
    zero(std::max(from, inTo), to);
  }
}

// The shuffle that moves byte c of each 32-bit lane to the first four bytes of its 128-bit half.
[[gnu::target("avx2")]] inline __m256i pickByteMask(int c) {
  const char b = char(c);
  return _mm256_setr_epi8(b, char(4 + b), char(8 + b), char(12 + b), -1, -1, -1, -1, -1, -1, -1, -1,
                          -1, -1, -1, -1, b, char(4 + b), char(8 + b), char(12 + b), -1, -1, -1, -1,
                          -1, -1, -1, -1, -1, -1, -1, -1);
}

// laneCopyIn of rows 0 .. 15 of a band for buffer columns [kBegin, kEnd), in each of which all
// sixteen samples lie in the picture: one gather per eight rows reads the four bytes at each
// sample, and shuffles take the channels apart. The four bytes stay inside the picture, as the
// band's rows end two rows above its last row, and a pixel has at most four bytes.
[[gnu::target("avx2")]] void laneCopyInGathered(const Picture& pic, LaneChannels ch,
                                                LaneBuffers& buf, int first, int kBegin, int kEnd) {
  // From row r's sample of a buffer column to row r + 1's.
  const int rowStep = (pic.width - kRowLag) * pic.channels;
  const __m256i upper =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(rowStep));
  const __m256i lower = _mm256_add_epi32(upper, _mm256_set1_epi32(kLanes * rowStep));
  const __m256i masks[3] = {pickByteMask(ch.luma), pickByteMask(ch.chromaA),
                            pickByteMask(ch.chromaB)};
  uint8_t* const planes[3] = {buf.luma.data(), buf.chromaA.data(), buf.chromaB.data()};
  for (int k = kBegin; k < kEnd; ++k) {
    const int* base = reinterpret_cast<const int*>(pic.bytes + pic.offset(k - kLanePad, first));
    const __m256i rows[2] = {_mm256_i32gather_epi32(base, upper, 1),
                             _mm256_i32gather_epi32(base, lower, 1)};
    for (int c = 0; c < 3; ++c) {
      for (int half = 0; half < 2; ++half) {
        const __m256i picked = _mm256_shuffle_epi8(rows[half], masks[c]);
        const __m128i bytes =
            _mm_unpacklo_epi32(_mm256_castsi256_si128(picked), _mm256_extracti128_si256(picked, 1));
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(planes[c] + size_t(k) * kLaneSlots + 2 + kLanes * half),
            bytes);
      }
    }
  }
}

// Writes the band's row r, columns [xBegin, xEnd), back into the picture.
void laneCopyOut(const Picture& pic, LaneChannels ch, const LaneBuffers& buf, int first, int r,
                 int xBegin, int xEnd) {
  for (int x = xBegin; x < xEnd; ++x) {
    const size_t at = size_t(laneBufferColumn(x, r)) * kLaneSlots + size_t(r + 2);
    uint8_t* px = pic.bytes + pic.offset(x, first + r);
    px[ch.luma] = buf.luma[at];
    px[ch.chromaA] = buf.chromaA[at];
    px[ch.chromaB] = buf.chromaB[at];
  }
}

// Waits until the band above has announced at least `needed` final columns of its last row (never
// more than `enough`). A short spin covers the common case of a band just behind; past it the
// thread sleeps on the futex, so that it never holds a core its producer needs, and it sleeps
// until the band above is a few steps ahead, so that it does not wake at every announcement.
int awaitColumns(const BandProgress& above, int needed, int enough) {
  int seen = above.done.load(std::memory_order_acquire);
  for (int spins = 0; seen < needed && spins < 1024; ++spins) {
    relaxCpu();
    seen = above.done.load(std::memory_order_acquire);
  }
  if (seen >= needed) return seen;
  const int slack = std::min(needed + 4 * kLanePublishEvery, enough);  // enough >= needed
  while (seen < slack) {
    above.done.wait(seen, std::memory_order_acquire);
    seen = above.done.load(std::memory_order_acquire);
  }
  return seen;
}

void announceColumns(BandProgress& own, int done) {
  own.done.store(done, std::memory_order_release);
  own.done.notify_all();
}

// One band of up to sixteen rows from row `first`; `above` is the band over it, if any.
void laneBand(const LaneKernel& kern, const Picture& pic, LaneChannels ch,
              const PackedGradient* fromAbove, PackedGradient* forBelow, LaneBuffers& buf,
              int first, int count, const BandProgress* above, BandProgress& own) {
  const int w = pic.width;
  // The gradients come from the picture before the sweep changes it. Rows first + 1 .. first +
  // count - 1 and the first row of the band below are worked out here: the band below changes
  // nothing before this band announces columns, which it does only later. Row `first` reads row
  // first - 1, which the band above changes as it goes, so that band works it out in the same
  // way before it starts and hands it over (fromAbove).
  const int ownBegin = above == nullptr ? first : first + 1;
  const int ownEnd = first + count + (forBelow != nullptr ? 1 : 0);
  packedGradientRows(pic, ownBegin, ownEnd, buf.sobel.data(), [&](int y) {
    return y < first + count ? buf.rowGradients.data() + size_t(y - first) * size_t(w) : forBelow;
  });
  if (forBelow != nullptr) {
    own.handedOver.store(1, std::memory_order_release);
    own.handedOver.notify_all();
  }
  // Beyond every column any row of the buffer holds.
  const int xLow = INT_MIN / 2;
  const int xHigh = INT_MAX / 2;
  // Rows -2 and -1 belong to the band above and change while it runs: take now only the columns
  // that never change (and the padding), the others once the band above has finished them.
  // Buffer columns in which all sixteen rows' samples lie in the picture.
  const int gatherBegin = kRowLag * (kLaneRows - 1) + kLanePad;
  const int gatherEnd = w + kLanePad;
  if (count == kLaneRows && pic.channels <= 4 && gatherBegin < gatherEnd) {
    for (int r = 0; r < kLaneRows; ++r) {
      const int shift = kRowLag * r + kLanePad;
      laneCopyIn(pic, ch, buf, first, r, r + 1, xLow, gatherBegin - shift);
      laneCopyIn(pic, ch, buf, first, r, r + 1, gatherEnd - shift, xHigh);
    }
    laneCopyInGathered(pic, ch, buf, first, gatherBegin, gatherEnd);
    laneCopyIn(pic, ch, buf, first, kLaneRows, kLaneRows + 2, xLow, xHigh);
  } else {
    laneCopyIn(pic, ch, buf, first, 0, kLaneRows + 2, xLow, xHigh);
  }
  if (above == nullptr) {
    laneCopyIn(pic, ch, buf, first, -2, 0, xLow, xHigh);
  } else {
    laneCopyIn(pic, ch, buf, first, -2, 0, xLow, 2);
    laneCopyIn(pic, ch, buf, first, -2, 0, w - 2, xHigh);
  }
  std::fill(buf.gradients.begin(), buf.gradients.end(), uint16_t(0));
  // The band above hands its part over before its first step, so this wait is short.
  if (above != nullptr) {
    while (above->handedOver.load(std::memory_order_acquire) == 0)
      above->handedOver.wait(0, std::memory_order_acquire);
  }
  for (int j = 0; j < count; ++j) {
    const PackedGradient* row =
        j == 0 && above != nullptr ? fromAbove : buf.rowGradients.data() + size_t(j) * size_t(w);
    for (int x = 2; x < w - 2; ++x)
      buf.gradients[size_t(laneBufferColumn(x, j)) * kLaneRows + size_t(j)] = row[x];
  }

  LaneChromaState state{};
  const int lastStep = (w - 3) + kRowLag * (count - 1);  // lane count - 1 at column width - 3
  int copiedAbove = above == nullptr ? w - 2 : 2;        // rows -2, -1 are in up to this column
  int announced = 2;  // columns of the last two rows written to the picture
  const bool feedsBandBelow = count == kLaneRows;  // a shorter band is the last one
  for (int s = kLaneFirstStep; s <= lastStep;) {
    const int end = std::min(s + kLanePublishEvery, lastStep + 1);
    // Step t reads rows -2 and -1 up to column t + 2.
    const int needed = std::min(end - 1 + 3, w - 2);
    if (copiedAbove < needed) {
      const int ready = std::min(awaitColumns(*above, needed, w - 2), w - 2);
      laneCopyIn(pic, ch, buf, first, -2, 0, copiedAbove, ready);
      copiedAbove = ready;
    }
    const bool unitWeights = kern.alongUnit == 1 && kern.differenceShift >= 8;
    if (kern.avx512) {
      unitWeights ? laneStepsAvx512<true>(kern, buf, state, w, count, s, end)
                  : laneStepsAvx512<false>(kern, buf, state, w, count, s, end);
    } else {
      unitWeights ? laneSteps<true>(kern, buf, state, w, count, s, end)
                  : laneSteps<false>(kern, buf, state, w, count, s, end);
    }
    s = end;
    if (feedsBandBelow) {
      // The last two rows are the next band's rows -2 and -1: the last is final below column
      // s - 3 * 15, the one above it three columns further.
      const int done = std::min(s - kRowLag * (kLaneRows - 1), w - 2);
      if (done > announced) {
        laneCopyOut(pic, ch, buf, first, kLaneRows - 2, announced, done);
        laneCopyOut(pic, ch, buf, first, kLaneRows - 1, announced, done);
        announced = done;
        announceColumns(own, done);
      }
    }
  }
  for (int j = 0; j < count; ++j) {
    if (feedsBandBelow && j >= kLaneRows - 2) {
      laneCopyOut(pic, ch, buf, first, j, announced, w - 2);
    } else {
      laneCopyOut(pic, ch, buf, first, j, 2, w - 2);
    }
  }
  announceColumns(own, INT_MAX);
}

void sweepLanes(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                bool avx512) {
  const int rows = pic.height - 4;
  const int bands = (rows + kLaneRows - 1) / kLaneRows;
  std::vector<BandProgress> progress(static_cast<size_t>(bands));
  const auto tables = std::make_unique<BilateralTables>();
  fillBilateralTables(p, k, *tables);
  LaneKernel kern = makeLaneKernel(p, k, *tables);
  kern.avx512 = avx512;
  const LaneChannels ch{p.lumaChannel, p.chromaChannelA, p.chromaChannelB};
  // A thread beyond the band count would have nothing to do. The buffers are allocated here:
  // the threads must not throw.
  const int threads = rangeCount(bands, 1);
  std::vector<LaneBuffers> buffers;
  buffers.reserve(size_t(threads));
  for (int t = 0; t < threads; ++t) buffers.emplace_back(pic.width);
  // Row b: the gradients of band b's first row, which band b - 1 works out. From malloc for the
  // reason the gradient buffer of the other sweeps is (many threads write it first).
  const size_t w = size_t(pic.width);
  const std::unique_ptr<PackedGradient[], FreeDeleter> handover(
      static_cast<PackedGradient*>(std::malloc(size_t(bands) * w * sizeof(PackedGradient))));
  if (handover == nullptr) throw std::bad_alloc();
  std::atomic<int> nextBand{0};
  parallelRanges(threads, 1, [&](int part, ptrdiff_t, ptrdiff_t) {
    LaneBuffers& buf = buffers[size_t(part)];
    // Bands are taken top to bottom by whichever thread is free: every band waited on has been
    // taken by a thread that is at work on it, down to band 0, which waits on none, so the sweep
    // cannot stall, and a thread the machine holds back delays only the bands below its own.
    for (int b; (b = nextBand.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      const int first = 2 + b * kLaneRows;
      const int count = std::min(kLaneRows, rows - b * kLaneRows);
      laneBand(kern, pic, ch, b > 0 ? handover.get() + size_t(b) * w : nullptr,
               b + 1 < bands ? handover.get() + size_t(b + 1) * w : nullptr, buf, first, count,
               b > 0 ? &progress[size_t(b - 1)] : nullptr, progress[size_t(b)]);
    }
  });
}

bool cpuHasAvx2() { return cpuFeatures().avx2; }
bool cpuHasAvx512() { return cpuFeatures().avx512f; }
#else
#define TAV_PRE_LANES 0
#endif

}  // namespace

PreFilterParams makePreFilterParams(int width, int height, int channels) {
  PreFilterParams p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  // e^(-k^2 / (2 * 20^2)) with k^2 taken to float first, as the format's table is built.
  p.rangeTable[0] = 1.0f;
  for (int k = 1; k < 256; ++k) p.rangeTable[size_t(k)] = std::exp(float(k * k) * -0.00125f);
  // e^(-d^2 / 4.5) for squared distances 2 (corners), 1 (edges) and 0 (centre), rounded to float.
  constexpr float kCorner = 0.6411803960800171f;
  constexpr float kEdge = 0.8007373809814453f;
  p.spatialKernel = {kCorner, kEdge, kCorner, kEdge, 1.0f, kEdge, kCorner, kEdge, kCorner};
  return p;
}

PreFilterSweep defaultPreFilterSweep() {
  if (plainPathForced()) return PreFilterSweep::kSequential;
#if TAV_PRE_LANES
  if (cpuHasAvx2()) return PreFilterSweep::kLanes;
#endif
  return PreFilterSweep::kWavefront;
}

void packGradientsFast(const int16_t* gx, const int16_t* gy, size_t n, uint16_t* out) {
#if defined(__x86_64__)
  if (cpuFeatures().avx2) return packGradientsAvx2(gx, gy, n, out);
#endif
  packGradientsDefault(gx, gy, n, out);
}

void preFilterWithSweep(const PreFilterParams& params, uint8_t* image, PreFilterSweep sweep) {
  // Pass 2 touches only rows and columns 2 .. size - 3.
  if (image == nullptr || params.width <= 4 || params.height <= 4) return;
  const Picture pic{image, params.width, params.height, params.channels, params.lumaChannel};
  const size_t samples = size_t(params.width) * size_t(params.height);
  const SweepConstants k = makeSweepConstants(params);
  if (sweep == PreFilterSweep::kSequential) {
    std::vector<Gradient> gx(samples);
    std::vector<Gradient> gy(samples);
    forEachGradient(pic, [&](size_t i, int x, int y) {
      gx[i] = Gradient(x);
      gy[i] = Gradient(y);
    });
    sweepSequential(params, k, pic, gx.data(), gy.data());
    return;
  }
#if TAV_PRE_LANES
  const bool lanes = sweep == PreFilterSweep::kLanes || sweep == PreFilterSweep::kLanesAvx2;
  if (lanes && cpuHasAvx2() && laneKernelHandles(params, k)) {
    // The lane sweep works out each band's gradients itself, just before it needs them.
    sweepLanes(params, k, pic, sweep == PreFilterSweep::kLanes && cpuHasAvx512());
    return;
  }
#endif
  // The sweeps only read inner samples, so the border entries may stay unset. The buffer comes
  // from malloc, not new: the program backs new's large blocks with huge pages, which the kernel
  // faults in whole, one thread at a time, while every thread of the first pass writes this one
  // at once (on small pages they fault in parallel: 8 ms -> 2.5 ms for 5 MP on 15 threads).
  const std::unique_ptr<PackedGradient[], FreeDeleter> gradients(
      static_cast<PackedGradient*>(std::malloc(samples * sizeof(PackedGradient))));
  if (gradients == nullptr) throw std::bad_alloc();
  packedGradientsFast(pic, gradients.get());
  sweepWavefront(params, k, pic, gradients.get());
}

void preFilter(const PreFilterParams& params, uint8_t* image) {
  preFilterWithSweep(params, image, defaultPreFilterSweep());
}

}  // namespace tav
