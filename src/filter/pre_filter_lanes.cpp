// SPDX-License-Identifier: Apache-2.0
// The lane sweep's driver: bands of sixteen rows copied into the lanes' buffers and back, their
// gradients worked out band by band, and the bands run on all threads.
#include "filter/pre_filter_lanes.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "common/parallel.h"
#include "filter/pre_filter_gradients.h"
#include "filter/pre_filter_kernels.h"

namespace tav::prefilter {
namespace {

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
// more than `enough`). Should it have to sleep, it sleeps until the band above is a few steps
// ahead, so that it does not wake at every announcement.
int awaitColumns(const BandProgress& above, int needed, int enough) {
  return above.done.waitFor(needed, std::min(needed + 4 * kLanePublishEvery, enough));
}

// What every band of one lane sweep shares.
struct LaneSweep {
  const LaneKernel& kern;
  LaneStepsFn steps;  // the lane kernel for these parameters
  const GradientKernels& gradients;
  LaneCopyInFn copyIn;
  const Picture& pic;
  LaneChannels ch;
};

// One band of up to sixteen rows from row `first`; `above` is the band over it, if any.
void laneBand(const LaneSweep& run, const PackedGradient* fromAbove, PackedGradient* forBelow,
              LaneBuffers& buf, int first, int count, const BandProgress* above,
              BandProgress& own) {
  const LaneKernel& kern = run.kern;
  const Picture& pic = run.pic;
  const LaneChannels ch = run.ch;
  const int w = pic.width;
  // The gradients come from the picture before the sweep changes it. Rows first + 1 .. first +
  // count - 1 and the first row of the band below are worked out here: the band below changes
  // nothing before this band announces columns, which it does only later. Row `first` reads row
  // first - 1, which the band above changes as it goes, so that band works it out in the same
  // way before it starts and hands it over (fromAbove).
  const int ownBegin = above == nullptr ? first : first + 1;
  const int ownEnd = first + count + (forBelow != nullptr ? 1 : 0);
  packedGradientRows(run.gradients, pic, ownBegin, ownEnd, buf.sobel.data(), [&](int y) {
    return y < first + count ? buf.rowGradients.data() + size_t(y - first) * size_t(w) : forBelow;
  });
  if (forBelow != nullptr) {
    own.handedOver.advance(1);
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
    run.copyIn(pic, ch, buf, first, gatherBegin, gatherEnd);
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
  if (above != nullptr) above->handedOver.waitFor(1);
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
    run.steps(kern, buf, state, w, count, s, end);
    s = end;
    if (feedsBandBelow) {
      // The last two rows are the next band's rows -2 and -1: the last is final below column
      // s - 3 * 15, the one above it three columns further.
      const int done = std::min(s - kRowLag * (kLaneRows - 1), w - 2);
      if (done > announced) {
        laneCopyOut(pic, ch, buf, first, kLaneRows - 2, announced, done);
        laneCopyOut(pic, ch, buf, first, kLaneRows - 1, announced, done);
        announced = done;
        own.done.advance(done);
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
  own.done.advance(INT_MAX);
}

}  // namespace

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

void sweepLanes(const PreFilterParams& p, const SweepConstants& k, const Picture& pic,
                const PreFilterKernels& kernels) {
  const int rows = pic.height - 4;
  const int bands = (rows + kLaneRows - 1) / kLaneRows;
  std::vector<BandProgress> progress(static_cast<size_t>(bands));
  const auto tables = std::make_unique<BilateralTables>();
  fillBilateralTables(p, k, *tables);
  const LaneKernel kern = makeLaneKernel(p, k, *tables);
  const bool unitWeights = kern.alongUnit == 1 && kern.differenceShift >= 8;
  const LaneSweep run{kern,
                      unitWeights ? kernels.laneSteps.unitWeights : kernels.laneSteps.anyWeights,
                      kernels.gradients,
                      kernels.laneCopyIn,
                      pic,
                      {p.lumaChannel, p.chromaChannelA, p.chromaChannelB}};
  // A thread beyond the band count would have nothing to do. The buffers are allocated here:
  // the threads must not throw.
  const int threads = sweepThreads(bands, pic.workers);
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
      laneBand(run, b > 0 ? handover.get() + size_t(b) * w : nullptr,
               b + 1 < bands ? handover.get() + size_t(b + 1) * w : nullptr, buf, first, count,
               b > 0 ? &progress[size_t(b - 1)] : nullptr, progress[size_t(b)]);
    }
  }, pic.workers);
}

}  // namespace tav::prefilter
