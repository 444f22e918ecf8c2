// SPDX-License-Identifier: Apache-2.0
// Bit costs read off the coder's adaptive models, for the rate-distortion search.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream/range_coder.h"
#include "format/model_tables.h"

namespace tav {

// cost[p] = -log2(p / 4096) bits: what coding an outcome of probability p / 4096 costs.
const std::array<float, 4097>& bitCostTable();

inline float bitCost(int bit, BitModel model) {
  const uint32_t p = model.probability();
  return bitCostTable()[bit ? p : 4096 - p];
}

// The cost, in bits, of each symbol of the block syntax under the models as they stand.
// Nothing is updated: within one block nearly every symbol has models of its own, so the
// static figure is close to what the coder will spend.
class SymbolCosts {
 public:
  explicit SymbolCosts(ModelTables& models) : models_(&models) {}
  // Prices with `models` from now on.
  void use(ModelTables& models) { models_ = &models; }

  float unary(int n, const BitModel* row) const;
  // A bucketed value with its raw remainder bits.
  float value(int32_t value, const BitModel* tree) const;

  float mode(int mode) const { return unary(mode, models_->modeRow()); }
  float dc(int sizeIndex, int32_t difference) const;
  // The run from `position` (previousRun for 32x32 and 64x64); a run of 0 ends the list.
  float run(int sizeIndex, int position, int previousRun, int run) const;
  // Magnitude (at least 1) of the coefficient at list position i.
  float magnitude(int sizeIndex, int i, int32_t magnitude) const;
  float sign(int sizeIndex, int run, int lastSign, int sign) const;

  // The DC and the whole coefficient list (coding order) of one coded block.
  float block(int sizeIndex, const int32_t* list, int32_t dcPredictor) const;

 private:
  ModelTables* models_;  // read only; the accessors are not const
};

}  // namespace tav
