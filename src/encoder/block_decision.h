// SPDX-License-Identifier: Apache-2.0
// Block decisions by trial: which size codes the block that starts at a free cell. Every
// candidate is transformed, quantised and reconstructed as it would be coded, and its error
// held against a limit per size and against the energy of the 8x8 cell.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/blocks.h"
#include "format/quant.h"
#include "format/sample_view.h"

namespace tav {

// The working buffers of one block size's trial.
struct TrialBuffers {
  explicit TrialBuffers(int size = 8);
  std::vector<int32_t> samples;  // gathered; entries a gather skips keep old values
  std::vector<int32_t> coefficients;
  std::vector<int32_t> levels;  // quantised, raster order
  std::vector<int32_t> dequantised;
  std::vector<int32_t> reconstruction;  // inverse transform, before clamping
};

// The trial buffers of every size, by size index: one set for each thread that decides.
using TrialSet = std::array<TrialBuffers, kSizeCount>;
TrialSet makeTrialSet();

// How a decision gathers its blocks: through SampleView::gather, which defines the result, or
// through its vector twin gatherFast.
enum class BlockGather { kPlain, kFast };

// Forward transform, quantisation, dequantisation and inverse transform of the samples
// gathered into trial.samples.
void transformTrial(TrialBuffers& trial, const QuantTable& quant, int sizeIndex);
// Dequantisation and inverse transform of trial.levels: the block's reconstruction.
void reconstructLevels(TrialBuffers& trial, const QuantTable& quant, int sizeIndex);

// Whether a trial of size 16, 32 or 64 with squared error `sse` is accepted against the 8x8
// cell energy (64 x the sum of the squared samples).
bool trialAccepted(int sizeIndex, int32_t sse, int32_t cellEnergy);
// The same with the error summed from the trial's samples and reconstruction.
bool trialAccepted(const TrialBuffers& trial, int sizeIndex, int32_t cellEnergy);
// 64 x the sum of the squared samples of an 8x8 trial.
int32_t cellEnergy(const TrialBuffers& trial8);
// The twelve cells of the 4x4 square at (cellX, cellY) outside its top-left 2x2 are free.
bool outerCellsFree(const BlockSizeMap& map, int cellX, int cellY);

// The size index of the block at the free cell (cellX, cellY) of the superblock at (x0, y0),
// with `map` telling which cells earlier blocks cover. Leaves the chosen trial's levels and
// reconstruction in `trials`, and the cell's 8x8 gather in trials[kIndex8].samples whatever
// the choice (a later gather that reaches past the plane keeps parts of it). The repeat choice
// is the caller's: it depends on the blocks coded before.
int decideSize(TrialSet& trials, const QuantTables& quant, const BlockSizeMap& map,
               const SampleView& source, int x0, int y0, int cellX, int cellY,
               BlockGather gather);

}  // namespace tav
