// SPDX-License-Identifier: Apache-2.0
// Block decisions by trial reconstruction, for the plain and the pipelined plane encoder alike.
#include "encoder/block_decision.h"

#include "common/vector_clones.h"
#include "format/block_access_fast.h"
#include "transform/dct.h"

namespace tav {
namespace {

// Per-size limits on the squared error of a trial: a sum at or above `kSseStop` rejects.
// 16x16 rejects only above 4095, so its stop is 4096.
constexpr std::array<int32_t, kSizeCount> kSseStop = {30720, 13824, 4096, 0};
// Weights that scale each size's error to the 8x8 cell energy (64 x sum of squares).
constexpr std::array<int32_t, kSizeCount> kEnergyWeight = {1, 4, 16, 0};

// Row by row, stopping once the running sum reaches `stop` (the outcome is the same as
// the full sum's: a sum that crossed its limit stays across it).
TAV_CLONE_BODY int32_t sumSquaredErrorBody(const TrialBuffers& trial, int size, int32_t stop) {
  const int32_t* samples = trial.samples.data();
  const int32_t* reconstruction = trial.reconstruction.data();
  int32_t sum = 0;
  for (int r = 0; r < size && sum < stop; ++r) {
    int32_t row = 0;
    for (int c = 0; c < size; ++c) {
      const int i = r * size + c;
      const int32_t d = samples[i] - clampSample(reconstruction[i]);
      row += d * d;
    }
    sum += row;
  }
  return sum;
}
TAV_VECTOR_CLONES(int32_t, sumSquaredError, (const TrialBuffers& trial, int size, int32_t stop),
                  (trial, size, stop))

struct PlainGather {
  void operator()(const SampleView& source, int x, int y, int size, int32_t* block) const {
    source.gather(x, y, size, block);
  }
};
struct FastGather {
  void operator()(const SampleView& source, int x, int y, int size, int32_t* block) const {
    gatherFast(source, x, y, size, block);
  }
};

// The 8x8 trial's transforms run only when 8x8 is chosen: a larger choice uses only its
// gathered samples, for the cell energy.
template <typename Gather>
int decideSizeWith(TrialSet& trials, const QuantTables& quant, const BlockSizeMap& map,
                   const SampleView& source, int x0, int y0, int cellX, int cellY,
                   const Gather& gather) {
  const int x = x0 + 8 * cellX;
  const int y = y0 + 8 * cellY;
  auto decided = [&](int sizeIndex) {
    if (sizeIndex == kIndex8) transformTrial(trials[kIndex8], quant[kIndex8], kIndex8);
    return sizeIndex;
  };
  auto trial = [&](int sizeIndex) {
    TrialBuffers& buffers = trials[sizeIndex];
    gather(source, x, y, blockSizeOf(sizeIndex), buffers.samples.data());
    transformTrial(buffers, quant[sizeIndex], sizeIndex);
  };

  gather(source, x, y, 8, trials[kIndex8].samples.data());
  const bool eligible16 = x + 16 < source.width && y + 16 < source.height && cellX <= 6 &&
                          cellY <= 6 && map.isFree(cellX + 1, cellY) &&
                          map.isFree(cellX, cellY + 1) && map.isFree(cellX + 1, cellY + 1);
  if (!eligible16) return decided(kIndex8);
  const int32_t energy = cellEnergy(trials[kIndex8]);
  // Every larger size needs a weighted error below the energy; none is below 0.
  if (energy <= 0) return decided(kIndex8);

  trial(kIndex16);
  int fallback = trialAccepted(trials[kIndex16], kIndex16, energy) ? kIndex16 : kIndex8;
  const bool eligible32 =
      x + 32 < source.width && y + 32 < source.height && cellX <= 4 && cellY <= 4;
  if (!eligible32 || !outerCellsFree(map, cellX, cellY)) return decided(fallback);
  trial(kIndex32);
  if (trialAccepted(trials[kIndex32], kIndex32, energy)) fallback = kIndex32;

  // A 64x64 block is a whole superblock that lies strictly inside the plane.
  const bool eligible64 =
      x + 64 < source.width && y + 64 < source.height && cellX == 0 && cellY == 0;
  if (!eligible64) return decided(fallback);
  trial(kIndex64);
  return decided(trialAccepted(trials[kIndex64], kIndex64, energy) ? kIndex64 : fallback);
}

}  // namespace

TrialBuffers::TrialBuffers(int size)
    : samples(static_cast<size_t>(size * size), 0),
      coefficients(samples.size(), 0),
      levels(samples.size(), 0),
      dequantised(samples.size(), 0),
      reconstruction(samples.size(), 0) {}

TrialSet makeTrialSet() {
  return {TrialBuffers(blockSizeOf(kIndex64)), TrialBuffers(blockSizeOf(kIndex32)),
          TrialBuffers(blockSizeOf(kIndex16)), TrialBuffers(blockSizeOf(kIndex8))};
}

void reconstructLevels(TrialBuffers& trial, const QuantTable& quant, int sizeIndex) {
  dequantise(quant, trial.levels.data(), trial.dequantised.data());
  const int size = blockSizeOf(sizeIndex);
  inverseDct(size, trial.dequantised.data(), trial.reconstruction.data(),
             leadingNonzeroRows(trial.dequantised.data(), size));
}

void transformTrial(TrialBuffers& trial, const QuantTable& quant, int sizeIndex) {
  forwardDct(blockSizeOf(sizeIndex), trial.samples.data(), trial.coefficients.data());
  quantise(quant, trial.coefficients.data(), trial.levels.data());
  reconstructLevels(trial, quant, sizeIndex);
}

bool trialAccepted(int sizeIndex, int32_t sse, int32_t cellEnergy) {
  return sse < kSseStop[sizeIndex] && kEnergyWeight[sizeIndex] * sse < cellEnergy;
}

// Kept whole for the decision's calls: a copy of the error sum specialised to one size came
// out slower than the general one.
[[gnu::noipa]] bool trialAccepted(const TrialBuffers& trial, int sizeIndex, int32_t cellEnergy) {
  return trialAccepted(
      sizeIndex, sumSquaredError(trial, blockSizeOf(sizeIndex), kSseStop[sizeIndex]), cellEnergy);
}

int32_t cellEnergy(const TrialBuffers& trial8) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += trial8.samples[i] * trial8.samples[i];
  return 64 * sum;
}

bool outerCellsFree(const BlockSizeMap& map, int cellX, int cellY) {
  for (int cy = cellY; cy < cellY + 4; ++cy)
    for (int cx = cellX; cx < cellX + 4; ++cx)
      if ((cx >= cellX + 2 || cy >= cellY + 2) && !map.isFree(cx, cy)) return false;
  return true;
}

int decideSize(TrialSet& trials, const QuantTables& quant, const BlockSizeMap& map,
               const SampleView& source, int x0, int y0, int cellX, int cellY,
               BlockGather gather) {
  if (gather == BlockGather::kFast)
    return decideSizeWith(trials, quant, map, source, x0, y0, cellX, cellY, FastGather{});
  return decideSizeWith(trials, quant, map, source, x0, y0, cellX, cellY, PlainGather{});
}

}  // namespace tav
