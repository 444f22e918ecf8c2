// SPDX-License-Identifier: Apache-2.0
// The lane sweep: bands of sixteen rows, one row per vector lane (in two AVX2 vectors or one
// AVX-512 vector), each row kRowLag columns behind the one above, so that all sixteen samples of a
// step are independent: each vector instruction serves eight or sixteen dependency chains, and
// two vectors' chains overlap in the processor. Every lane performs the operations of
// filteredLumaPacked and blendChroma in their order and precision, so the bytes are those of the
// plain sweep.
//
// A band works on a skewed copy of its rows -2 .. 17 (its own sixteen and two either side): row
// r, column x sits at byte (x + kRowLag * r + kLanePad) * kLaneSlots + r + 2. Lane j at step s
// works on column x = s - kRowLag * j, and then the sample at (dx, dy) from it lies at buffer
// column s + dx + kRowLag * dy + kLanePad, slot j + dy + 2: the same buffer column for every lane
// and consecutive slots, so each of the window's reads is one load per vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/pre_filter_tables.h"

namespace tav::prefilter {

constexpr int kLaneRows = 16;   // rows of a band, one per lane
constexpr int kLaneSlots = 32;  // rows -2 .. 17 of the band in slots 0 .. 19, the rest slack
// The first step; from it every lane runs at least five steps before its column 2, which fills the
// chroma box sums (they start at zero and always hold exactly the five columns they last took in).
constexpr int kLaneFirstStep = -3;
// Reads reach 8 buffer columns left of the step's (two columns and two rows of 3).
constexpr int kLanePad = 11;
// Columns a band announces at once to the band below.
constexpr int kLanePublishEvery = 32;

// Reads reach 8 buffer columns right of the last step's, w - 3 + kRowLag * 15 + kLanePad.
inline size_t laneBufferColumns(int width) {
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
};

// The picture's channels a band copies in and out.
struct LaneChannels {
  int luma, chromaA, chromaB;
};

// The lane kernel: steps [sBegin, sEnd) of a band of `count` rows on the buffers, with the chroma
// box sums carried in `state` from one range of steps to the next.
using LaneStepsFn = void (*)(const LaneKernel& kern, LaneBuffers& buf, LaneChromaState& state,
                             int width, int count, int sBegin, int sEnd);

// The lane kernel built for one instruction set (pre_filter_lane_kernel.h): for any directional
// weights, and for the driver's, with which every neighbour counts with weight 1.
struct LaneSteps {
  LaneStepsFn anyWeights;
  LaneStepsFn unitWeights;
};

// The copy of the band's rows 0 .. 15 from row `first` into the buffers for buffer columns
// [kBegin, kEnd), in each of which all sixteen samples lie in the picture; the picture has at
// most four channels.
using LaneCopyInFn = void (*)(const Picture& pic, LaneChannels ch, LaneBuffers& buf, int first,
                              int kBegin, int kEnd);

#if defined(__x86_64__)
LaneSteps laneStepsAvx2();    // two vectors of eight lanes; needs AVX2
LaneSteps laneStepsAvx512();  // one vector of sixteen lanes; needs AVX-512F (and AVX2)
// By AVX2 gathers, one per eight rows.
[[gnu::target("avx2")]] void laneCopyInGathered(const Picture& pic, LaneChannels ch,
                                                LaneBuffers& buf, int first, int kBegin, int kEnd);
#endif
#if defined(__wasm_simd128__)
LaneSteps laneStepsSimd128();  // four vectors of four lanes; WebAssembly SIMD128
void laneCopyInColumns(const Picture& pic, LaneChannels ch, LaneBuffers& buf, int first,
                       int kBegin, int kEnd);
#endif

}  // namespace tav::prefilter
