// SPDX-License-Identifier: Apache-2.0
// The searching encoder's pieces: one superblock at a time, the block sizes searched by
// D + lambda R (rd_search.cpp), each candidate block's levels chosen by the same cost
// (rd_levels.cpp), then the chosen blocks coded with the standard syntax.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "encoder/plane_encoder.h"
#include "encoder/rd_cost.h"
#include "encoder/rd_encoder.h"
#include "encoder/rd_trellis.h"
#include "format/sample_view.h"

namespace tav {

// The samples of one plane as the search sees them.
struct SearchPlane {
  SampleView target;    // the source: what is coded and what the error is measured against
  SampleView filtered;  // when its samples are set: the pre-filtered source, a second input
  SampleView output;    // where the reconstruction is written
  int planeClass = 0;
  int index = 0;  // coding index, for PlacedBlock
};

// What the search chose for one superblock: the size index of the block covering each cell
// (row by row) and, below the highest effort, the levels each searched block would code (per
// size, raster order, block by block), which coding then writes.
struct SuperblockChoice {
  std::array<int, 64> cellSize{};
  std::array<std::vector<int32_t>, kSizeCount> levels;
  // What the search also prepared for coding, block by block in coding order: the work that
  // does not depend on the coding state, so the coder, which is serial, is left the rest. Per
  // block, its samples in the plane and, below the highest effort, the error of its levels.
  struct Block {
    int inside = 0;
    double distortion = 0;
  };
  std::vector<Block> blocks;
  // Per block of n samples with any in the plane, back to back: below the highest effort its
  // reconstruction and its levels in coding order; at the highest, its target's coefficients
  // and each candidate's levels (prepareLeaf).
  std::vector<int32_t> prepared;
};

// Which entries of an N x N block at (x, y) are samples of the plane, by the view's rule.
// Returns how many are.
int gatherMasked(const SampleView& view, int x, int y, int size, int32_t* block, uint8_t* inside);

class Searcher {
 public:
  Searcher(EncodeContext& ctx, ModelTables& pricing, int effort, double lambda,
           std::vector<PlacedBlock>* placed)
      : ctx_(ctx),
        costs_(pricing),
        effort_(effort),
        lambda_(lambda),
        planeLambda_(lambda),
        baseLambda_(lambda),
        placed_(placed) {
    for (int s = 0; s < kSizeCount; ++s) {
      const size_t n = static_cast<size_t>(blockSizeOf(s) * blockSizeOf(s));
      split_[s].assign(n == 4096 ? 1 : 4096 / n, 0);
    }
  }

  // Prices the searches with `models` from now on.
  void priceWith(ModelTables& models) { costs_.use(models); }
  // Sets up the plane whose superblocks search() and code() take next.
  void beginPlane(const SearchPlane& plane);
  // Searches the superblock at (x0, y0) into `choice`, priced with this searcher's models and
  // with the DC predictors `predictors` as it starts. Reads neither the coder nor the output, so
  // searchers on other threads may run it beside the one that codes.
  void search(int x0, int y0, const DcPredictors& predictors, SuperblockChoice& choice);
  // Codes the superblock at (x0, y0) as `choice` says, in coding order, and writes it back.
  void code(int x0, int y0, SuperblockChoice& choice);

 private:
  double searchNode(int sizeIndex, int bx, int by);
  void searchTiling();
  // Called once each: inlined where they are called, as they were while the search was one
  // file, which the level choice's inner loop needs to stay as fast.
  [[gnu::always_inline]] inline void searchQuadtree();
  double evaluateLeaf(int sizeIndex, int x, int y, int32_t* levelsOut,
                      const int32_t* prepared = nullptr);
  void transformInput(const SampleView* view, int x, int y, int size, bool whole, int32_t* out);
  int prepareLeaf(int sizeIndex, int x, int y, int32_t* out);
  void prepareCoding();
  [[gnu::always_inline]] inline void chooseLevels(int sizeIndex, const int32_t* coefficients,
                                                  const int32_t* reference);
  [[gnu::always_inline]] inline double priceLevels(int sizeIndex, const int32_t* reference,
                                                   bool whole, int32_t predictor);
  void chooseDc(int sizeIndex, int32_t coefficient, int32_t predictor);
  double candidateCost(int sizeIndex, const int32_t* coefficients, const int32_t* reference,
                       bool whole, int32_t predictor);
  [[gnu::always_inline]] inline void optimiseLevels(int sizeIndex, int32_t* list,
                                                    const int32_t* coefficients,
                                                    const int32_t* inverse);
  void codeBlock(int sizeIndex, int cellX, int cellY, const SuperblockChoice::Block& block,
                 const int32_t* prepared);
  // Entries prepared per sample of a block in SuperblockChoice::prepared: its reconstruction
  // and list below the highest effort; at the highest, its target's coefficients and up to
  // two candidates' levels.
  int preparedPerSample() const { return effort_ >= 3 ? 3 : 2; }
  int32_t* slotLevels(int sizeIndex, int bx, int by) {
    const int size = blockSizeOf(sizeIndex);
    return choice_->levels[sizeIndex].data() +
           static_cast<size_t>((by * (64 / size) + bx) * size * size);
  }
  double maskedError(int size, const int32_t* reconstruction) const {
    double sum = 0;
    for (int i = 0; i < size * size; ++i) {
      if (!inside_[static_cast<size_t>(i)]) continue;
      const double d = target_[static_cast<size_t>(i)] - clampSample(reconstruction[i]);
      sum += d * d;
    }
    return sum;
  }
  void toList(int sizeIndex, const int32_t* raster, int32_t* list) const;
  void setBlockLambda(int sizeIndex, int x, int y);

  EncodeContext& ctx_;
  SymbolCosts costs_;
  const int effort_;
  double lambda_;            // of the block being judged
  double planeLambda_;       // of the plane's blocks away from its right and bottom edges
  double edgeFactor_ = 1.0;  // of the 8x8 blocks in the band of its last 16 columns and rows
  double baseLambda_;
  std::vector<PlacedBlock>* placed_;

  const SearchPlane* plane_ = nullptr;
  int x0_ = 0;
  int y0_ = 0;
  const DcPredictors* searchPredictors_ = nullptr;  // as the superblock's search starts
  std::array<int32_t, kSizeCount> predictor_{};     // DC predictors as the search assumes them

  SuperblockChoice* choice_ = nullptr;  // of the superblock being searched or coded
  std::array<std::vector<uint8_t>, kSizeCount> split_;  // per size: whether the search split it
  // The tiling search: the cost of one block of each size at each cell, and per coverage
  // state the least cost to complete the superblock and the size that starts it.
  std::array<std::array<double, 64>, kSizeCount> leafCost_{};
  std::vector<double> completion_;
  std::vector<int8_t> completionSize_;
  std::vector<int32_t> tilingLevels_ = std::vector<int32_t>(4096);  // what each leaf would code

  // Working blocks of up to 64 x 64.
  std::vector<int32_t> input_ = std::vector<int32_t>(4096);  // a candidate input, padded
  std::vector<int32_t> target_ = std::vector<int32_t>(4096);
  std::vector<uint8_t> inside_ = std::vector<uint8_t>(4096);
  std::vector<int32_t> coefficients_ = std::vector<int32_t>(4096);
  std::vector<int32_t> levels_ = std::vector<int32_t>(4096);
  std::vector<int32_t> dequantised_ = std::vector<int32_t>(4096);
  std::vector<int32_t> reconstruction_ = std::vector<int32_t>(4096);
  std::vector<int32_t> list_ = std::vector<int32_t>(4096);
  std::vector<int32_t> listCoefficients_ = std::vector<int32_t>(4096);
  std::vector<int32_t> reference_ = std::vector<int32_t>(4096);
  std::array<std::vector<int32_t>, kSizeCount> listInverse_;  // inverse multipliers, coding order
  std::vector<int> nonzero_ = std::vector<int>(4096);
  std::vector<float> rate_ = std::vector<float>(4096);
  std::vector<double> gain_ = std::vector<double>(4096);
  std::vector<float> endCost_ = std::vector<float>(4096);
  std::vector<TrellisNode> trellis_;  // the trellis's working space (rd_trellis.h)
  std::vector<int32_t> trellisScratch_;
  int insideCount_ = 0;
  // What the levels priceLevels priced last cost in bits, mode included; and, after
  // evaluateLeaf priced a block with samples in the plane, the rate of the levels it chose,
  // with its target_ and inside_ still those of that block.
  float pricedRate_ = 0;
  std::optional<float> chosenRate_;
};

}  // namespace tav
