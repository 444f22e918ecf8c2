// Encoder pre-filter: Sobel gradients, then one in-place sweep of luma blends and chroma pulls.
#include "filter/pre_filter.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/plain_path.h"
#include "filter/pre_filter_sweep.h"

namespace tav {
namespace {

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
  const size_t samples = size_t(w) * size_t(h);
  const int threads = int(
      std::clamp<size_t>(samples / kMinGradientSamplesPerThread, 1, size_t(omp_get_max_threads())));
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int y = 1; y < h - 1; ++y) {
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

PackedGradient packGradient(int gx, int gy) {
  return PackedGradient((std::abs(gx) + std::abs(gy)) | (directionIndex(gx, gy) << kMagnitudeBits));
}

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

inline uint8_t blendChroma(const SweepConstants& k, int boxSum, int old) {
  return uint8_t(clampByte(int(float(boxSum) * k.chromaBoxShare + float(old) * k.chromaKeep)));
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
  const int threads = std::min(omp_get_max_threads(), bands);
#pragma omp parallel num_threads(threads)
  {
    // Bands dealt round-robin: each thread takes its bands top to bottom, so every band it waits on
    // belongs to a thread that is already at work on it or will reach it without waiting on this
    // one, and the sweep cannot stall.
    const int team = omp_get_num_threads();
    for (int b = omp_get_thread_num(); b < bands; b += team) {
      const int first = 2 + b * kBandRows;
      const int count = std::min(kBandRows, rows - b * kBandRows);
      sweepBand(ctx, first, count, b > 0 ? &progress[size_t(b - 1)] : nullptr, progress[size_t(b)]);
    }
  }
}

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
  return plainPathForced() ? PreFilterSweep::kSequential : PreFilterSweep::kWavefront;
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
  } else {
    // The sweep only reads inner samples, so the border entries may stay unset.
    const auto gradients = std::make_unique_for_overwrite<PackedGradient[]>(samples);
    PackedGradient* g = gradients.get();
    forEachGradient(pic, [g](size_t i, int x, int y) { g[i] = packGradient(x, y); });
    sweepWavefront(params, k, pic, g);
  }
}

void preFilter(const PreFilterParams& params, uint8_t* image) {
  preFilterWithSweep(params, image, defaultPreFilterSweep());
}

}  // namespace tav
