// SPDX-License-Identifier: Apache-2.0
// The wavefront sweep: bands of four rows on all threads, each trailing the band above, with the
// bilateral and magnitude terms looked up in tables; the bytes are those of the plain sweep.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/parallel.h"
#include "filter/pre_filter_kernels.h"
#include "filter/pre_filter_tables.h"

namespace tav::prefilter {
namespace {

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

// Columns a band announces at once; finer steps cost more cache traffic than they gain.
constexpr int kPublishEvery = 16;

// Rows one thread sweeps together, each kRowLag columns behind the one above. Their dependency
// chains (every sample reads its just-filtered left neighbour) are independent, so the processor
// can overlap them; it also cuts the waits between threads by four.
constexpr int kBandRows = 4;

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
    if (aboveDone < needed) {
      // Should it have to sleep, it sleeps until the band above is a few announcements ahead.
      aboveDone = above->done.waitFor(needed, std::min(needed + 4 * kPublishEvery, w - 2));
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
      own.done.advance(lastRowDone);
    }
  }
  own.done.advance(INT_MAX);
}

}  // namespace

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
  const int threads = sweepThreads(bands, pic.workers);
  parallelRanges(threads, 1, [&](int, ptrdiff_t, ptrdiff_t) {
    // Bands are taken top to bottom by whichever thread is free: every band waited on has been
    // taken by a thread that is at work on it, down to band 0, which waits on none, so the sweep
    // cannot stall, even when a refused thread's share runs on the calling thread.
    for (int b; (b = nextBand.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      const int first = 2 + b * kBandRows;
      const int count = std::min(kBandRows, rows - b * kBandRows);
      sweepBand(ctx, first, count, b > 0 ? &progress[size_t(b - 1)] : nullptr, progress[size_t(b)]);
    }
  }, pic.workers);
}

}  // namespace tav::prefilter
