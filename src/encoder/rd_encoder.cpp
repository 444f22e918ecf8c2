// SPDX-License-Identifier: Apache-2.0
// The searching encoder: per superblock, a search by D + lambda R over block sizes (a
// quadtree, or at the highest effort every covering the decoder can walk), then the
// chosen blocks coded in the decoder's visiting order with the standard syntax.
#include "encoder/rd_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>

#include "bitstream/codec_file.h"
#include "bitstream/value_coding.h"
#include "color/color_convert.h"
#include "color/resample420.h"
#include "encoder/plane_encoder.h"
#include "encoder/rd_cost.h"
#include "encoder/rd_tiling.h"
#include "filter/pre_filter.h"
#include "format/quant.h"
#include "format/zigzag.h"
#include "transform/dct.h"

namespace tav {
namespace {

// lambda = kLambdaScale x (finest luma step)^2; calibrated on photographs so that at one
// quality the search matches the standard encoder's PSNR with fewer bits.
constexpr double kLambdaScale = 0.15;
// Chroma at full resolution (4:4:4) spends bits that the eye and the luma curve hardly
// see: its bits are priced this many times higher. Measured on photographs, 2.5 gives the
// best curve of PSNR over Y, Cb and Cr weighed 6:1:1 as well as a better luma curve; at
// 4:2:0 chroma is cheap already and any weight above 1 loses on that curve.
constexpr double kFullChromaWeight = 2.5;

// The samples of one plane as the search sees them.
struct SearchPlane {
  SampleView target;    // the source: what is coded and what the error is measured against
  SampleView filtered;  // when its samples are set: the pre-filtered source, a second input
  SampleView output;    // where the reconstruction is written
  int planeClass = 0;
  int index = 0;  // coding index, for PlacedBlock
};

// Which entries of an N x N block at (x, y) are samples of the plane, by the view's rule.
// Returns how many are.
int gatherMasked(const SampleView& view, int x, int y, int size, int32_t* block, uint8_t* inside) {
  const int64_t total = int64_t{view.width} * view.height;
  int count = 0;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      const int i = r * size + c;
      int64_t at;
      bool in;
      if (view.clipped) {
        in = x + c < view.width && y + r < view.height;
        at = ((int64_t{y} + r) * view.width + x + c) * view.channels + view.channel;
      } else {
        at = (int64_t{y} + r) * view.width + x + c;
        in = at < total;
      }
      inside[i] = in ? 1 : 0;
      if (in) {
        block[i] = view.samples[at];
        ++count;
      }
    }
  }
  return count;
}

// Entries outside the plane are free: extend each row from its last sample and copy rows
// that hold none from the row above, which leaves the least to code.
void padOutside(int size, int32_t* block, const uint8_t* inside) {
  for (int r = 0; r < size; ++r) {
    int32_t* row = block + r * size;
    const uint8_t* in = inside + r * size;
    int last = -1;
    for (int c = 0; c < size; ++c)
      if (in[c]) last = c;
    if (last < 0) {
      for (int c = 0; c < size; ++c) row[c] = r > 0 ? row[c - size] : 128;
      continue;
    }
    int32_t fill = row[last];
    for (int c = 0; c < size; ++c) {
      if (in[c])
        fill = row[c];
      else
        row[c] = fill;
    }
  }
}

class Searcher {
 public:
  Searcher(EncodeContext& ctx, ModelTables& pricing, int effort, double lambda,
           std::vector<PlacedBlock>* placed)
      : ctx_(ctx),
        costs_(pricing),
        effort_(effort),
        lambda_(lambda),
        baseLambda_(lambda),
        placed_(placed) {
    for (int s = 0; s < kSizeCount; ++s) {
      const size_t n = static_cast<size_t>(blockSizeOf(s) * blockSizeOf(s));
      chosenLevels_[s].assign(64 * 64, 0);
      split_[s].assign(n == 4096 ? 1 : 4096 / n, 0);
    }
  }

  void encode(const SearchPlane& plane);

 private:
  double searchNode(int sizeIndex, int bx, int by);
  void searchTiling();
  void searchQuadtree();
  double evaluateLeaf(int sizeIndex, int x, int y, int32_t* levelsOut);
  void chooseDc(int sizeIndex, int32_t coefficient, int32_t predictor);
  double candidateCost(int sizeIndex, const int32_t* coefficients, const int32_t* reference,
                       bool whole, int32_t predictor);
  void optimiseLevels(int sizeIndex, int32_t* list, const int32_t* coefficients,
                      const int32_t* inverse);
  void codeBlock(int sizeIndex, int cellX, int cellY);
  int32_t* slotLevels(int sizeIndex, int bx, int by) {
    const int size = blockSizeOf(sizeIndex);
    return chosenLevels_[sizeIndex].data() +
           static_cast<size_t>((by * (64 / size) + bx) * size * size);
  }
  double maskedError(int size, const int32_t* reconstruction) const;
  void toList(int sizeIndex, const int32_t* raster, int32_t* list) const;

  EncodeContext& ctx_;
  SymbolCosts costs_;
  const int effort_;
  double lambda_;
  double baseLambda_;
  std::vector<PlacedBlock>* placed_;

  const SearchPlane* plane_ = nullptr;
  int x0_ = 0;
  int y0_ = 0;
  std::array<int32_t, kSizeCount> predictor_{};  // DC predictors as the search assumes them

  // Per size: the levels each block of the superblock would code (raster order, block by
  // block) and whether the search split it.
  std::array<std::vector<int32_t>, kSizeCount> chosenLevels_;
  std::array<std::vector<uint8_t>, kSizeCount> split_;
  std::array<int, 64> cellSize_{};  // size index of the chosen block at each cell
  // The tiling search: the cost of one block of each size at each cell, and per coverage
  // state the least cost to complete the superblock and the size that starts it.
  std::array<std::array<double, 64>, kSizeCount> leafCost_{};
  std::vector<double> completion_;
  std::vector<int8_t> completionSize_;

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
  int insideCount_ = 0;
};

double Searcher::maskedError(int size, const int32_t* reconstruction) const {
  double sum = 0;
  for (int i = 0; i < size * size; ++i) {
    if (!inside_[static_cast<size_t>(i)]) continue;
    const double d = target_[static_cast<size_t>(i)] - clampSample(reconstruction[i]);
    sum += d * d;
  }
  return sum;
}

void Searcher::toList(int sizeIndex, const int32_t* raster, int32_t* list) const {
  const int size = blockSizeOf(sizeIndex);
  if (sizeIndex == 3) {
    std::copy(raster, raster + 64, list);
  } else {
    zigzagScan(raster, list, size);
  }
}

// Lowers or drops AC levels whose bits cost more than the error they save (greedy, with
// the run to the next coefficient counted), then cuts the tail of the list where ending
// it earlier pays. The DC is kept as quantised.
void Searcher::optimiseLevels(int sizeIndex, int32_t* list, const int32_t* coefficients,
                              const int32_t* inverse) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  const float lambda = static_cast<float>(lambda_);
  int* nonzero = nonzero_.data();
  int k = 0;
  for (int i = 1; i < count; ++i)
    if (list[i] != 0) nonzero[k++] = i;
  if (k == 0) return;

  auto error = [&](int i, int32_t level) {
    const double d = coefficients[i] - dequantiseLevel(level, inverse[i]);
    return d * d;
  };

  int position = 0;
  int previousRun = 0;
  int lastSign = 0;
  for (int t = 0; t < k; ++t) {
    const int i = nonzero[t];
    const int next = t + 1 < k ? nonzero[t + 1] : -1;
    const int32_t original = list[i];
    const int sign = original > 0 ? 1 : 0;
    const int32_t magnitude = std::abs(original);
    auto tail = [&](int from, int fromRun) {
      return costs_.run(sizeIndex, from, fromRun, next >= 0 ? next - from : 0);
    };
    const float dropRate = tail(position, previousRun);
    double best = error(i, 0) + lambda * dropRate;
    int32_t bestMagnitude = 0;
    const int run = i - position;
    for (int32_t m = magnitude; m >= std::max(1, magnitude - 1); --m) {
      const float rate = costs_.run(sizeIndex, position, previousRun, run) +
                         costs_.magnitude(sizeIndex, i, m) +
                         costs_.sign(sizeIndex, run, lastSign, sign) + tail(i, run);
      const double cost = error(i, sign ? m : -m) + lambda * rate;
      if (cost < best) {
        best = cost;
        bestMagnitude = m;
      }
    }
    list[i] = sign ? bestMagnitude : -bestMagnitude;
    if (bestMagnitude != 0) {
      lastSign = sign;
      previousRun = run;
      position = i;
    }
  }

  // End of the list: with the contexts now fixed, each kept coefficient has a rate and a
  // gain (the error it saves); cutting after coefficient t drops all those after it.
  k = 0;
  position = 0;
  previousRun = 0;
  lastSign = 0;
  const float firstEnd = costs_.run(sizeIndex, 0, 0, 0);
  for (int i = 1; i < count; ++i) {
    if (list[i] == 0) continue;
    const int run = i - position;
    const int sign = list[i] > 0 ? 1 : 0;
    nonzero[k] = i;
    rate_[static_cast<size_t>(k)] = costs_.run(sizeIndex, position, previousRun, run) +
                                    costs_.magnitude(sizeIndex, i, std::abs(list[i])) +
                                    costs_.sign(sizeIndex, run, lastSign, sign);
    gain_[static_cast<size_t>(k)] = error(i, 0) - error(i, list[i]);
    endCost_[static_cast<size_t>(k)] = costs_.run(sizeIndex, i, run, 0);
    ++k;
    lastSign = sign;
    previousRun = run;
    position = i;
  }
  // cost(t) = lambda (rates up to t + end after t) + gains after t, relative to a constant.
  double droppedGain = 0;
  for (int t = 0; t < k; ++t) droppedGain += gain_[static_cast<size_t>(t)];
  double best = lambda * firstEnd + droppedGain;
  int keep = 0;
  double rates = 0;
  for (int t = 0; t < k; ++t) {
    rates += rate_[static_cast<size_t>(t)];
    droppedGain -= gain_[static_cast<size_t>(t)];
    const double cost = lambda * (rates + endCost_[static_cast<size_t>(t)]) + droppedGain;
    if (cost < best) {
      best = cost;
      keep = t + 1;
    }
  }
  for (int t = keep; t < k; ++t) list[nonzero[t]] = 0;
}

// The cost of coding one candidate input, already transformed into `coefficients`, with
// the error measured against `reference` (the target's coefficients; used only when the
// whole block lies in the plane). Leaves its levels in levels_ (raster) and list_.
double Searcher::candidateCost(int sizeIndex, const int32_t* coefficients, const int32_t* reference,
                               bool whole, int32_t predictor) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  const QuantTable& quant = ctx_.quant[sizeIndex];
  quantise(quant, coefficients, levels_.data());
  int32_t* list = list_.data();
  toList(sizeIndex, levels_.data(), list);
  if (effort_ >= 2) {
    toList(sizeIndex, reference, listCoefficients_.data());
    optimiseLevels(sizeIndex, list, listCoefficients_.data(), listInverse_[sizeIndex].data());
    if (sizeIndex == 3) {
      std::copy(list, list + count, levels_.begin());
    } else {
      const std::span<const uint16_t> order = zigzagOrder(size);
      for (int p = 0; p < count; ++p) levels_[order[static_cast<size_t>(p)]] = list[p];
    }
  }
  if (effort_ >= 3) chooseDc(sizeIndex, reference[0], predictor);
  double distortion = 0;
  if (whole) {
    // The transform is orthonormal: the error of the coefficients is that of the samples.
    for (int i = 0; i < count; ++i) {
      const double d = reference[i] - dequantiseLevel(levels_[static_cast<size_t>(i)],
                                                  quant.inverse[static_cast<size_t>(i)]);
      distortion += d * d;
    }
  } else {
    dequantise(quant, levels_.data(), dequantised_.data());
    inverseDct(blockSizeOf(sizeIndex), dequantised_.data(), reconstruction_.data());
    distortion = maskedError(size, reconstruction_.data());
  }
  const double rate = costs_.mode(codedMode(sizeIndex)) + costs_.block(sizeIndex, list, predictor);
  return distortion + lambda_ * rate;
}

// The DC level may move one step toward its predictor when the bits saved pay for the
// error. levels_ and list_ both hold the DC at index 0.
void Searcher::chooseDc(int sizeIndex, int32_t coefficient, int32_t predictor) {
  const int32_t level = levels_[0];
  if (level == predictor) return;
  const int32_t inverse = ctx_.quant[sizeIndex].inverse[0];
  const int32_t closer = level + (predictor > level ? 1 : -1);
  auto cost = [&](int32_t l) {
    const double d = coefficient - dequantiseLevel(l, inverse);
    return d * d + lambda_ * costs_.dc(sizeIndex, l - predictor);
  };
  if (cost(closer) < cost(level)) levels_[0] = list_[0] = closer;
}

// The cost of coding the block at (x, y) as one block of this size; its levels go to
// levelsOut (raster order).
double Searcher::evaluateLeaf(int sizeIndex, int x, int y, int32_t* levelsOut) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  int32_t& predictor = predictor_[sizeIndex];

  insideCount_ = gatherMasked(plane_->target, x, y, size, target_.data(), inside_.data());
  const bool whole = insideCount_ == count;
  if (insideCount_ == 0) {
    // Nothing of it shows: the cheapest block, the DC predicted exactly and no AC.
    std::fill(levelsOut, levelsOut + count, 0);
    levelsOut[0] = predictor;
    return lambda_ * (costs_.mode(codedMode(sizeIndex)) + costs_.dc(sizeIndex, 0) +
                      costs_.run(sizeIndex, 0, 0, 0));
  }
  std::copy(target_.begin(), target_.begin() + count, input_.begin());
  if (!whole) padOutside(size, input_.data(), inside_.data());
  forwardDct(blockSizeOf(sizeIndex), input_.data(), reference_.data());
  double best = candidateCost(sizeIndex, reference_.data(), reference_.data(), whole, predictor);
  std::copy(levels_.begin(), levels_.begin() + count, levelsOut);

  if (plane_->filtered.samples != nullptr) {
    // The pre-filtered samples as a second input, still judged against the source.
    gatherMasked(plane_->filtered, x, y, size, input_.data(), inside_.data());
    if (!whole) padOutside(size, input_.data(), inside_.data());
    forwardDct(blockSizeOf(sizeIndex), input_.data(), coefficients_.data());
    const double cost =
        candidateCost(sizeIndex, coefficients_.data(), reference_.data(), whole, predictor);
    if (cost < best) {
      best = cost;
      std::copy(levels_.begin(), levels_.begin() + count, levelsOut);
    }
  }
  predictor = levelsOut[0];
  return best;
}

// The best cost of the square of this size at block (bx, by) of the superblock: one block
// or four of the next size, in the decoder's column-first order.
double Searcher::searchNode(int sizeIndex, int bx, int by) {
  const int size = blockSizeOf(sizeIndex);
  const int x = x0_ + bx * size;
  const int y = y0_ + by * size;
  double leaf = std::numeric_limits<double>::infinity();
  // Blocks of 16 and more only where the standard encoder could place them.
  if (sizeIndex == 3 || (x + size < plane_->target.width && y + size < plane_->target.height))
    leaf = evaluateLeaf(sizeIndex, x, y, slotLevels(sizeIndex, bx, by));
  if (sizeIndex == 3) return leaf;
  double children = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) children += searchNode(sizeIndex + 1, 2 * bx + i, 2 * by + j);
  const bool splits = children < leaf;
  split_[sizeIndex][static_cast<size_t>(by * (64 / size) + bx)] = splits ? 1 : 0;
  return splits ? children : leaf;
}

// Every covering of the superblock by blocks of 8, 16 and 32 that the decoder can walk, the
// larger ones also off their own grid, and the whole superblock as one block: each block
// is priced once at each cell where it may start, then the least total wins. Blocks are
// priced with the DC predictor of the block before them in column-first order of their
// size, which is close to the one coding will meet.
void Searcher::searchTiling() {
  const int width = plane_->target.width;
  const int height = plane_->target.height;
  int32_t* scratch = chosenLevels_[0].data();
  for (int s = 1; s < kSizeCount; ++s) {
    const int span = spanOf(s);
    const int size = blockSizeOf(s);
    predictor_[s] = ctx_.dcPredictors[s][plane_->planeClass];
    for (int cellX = 0; cellX + span <= 8; ++cellX) {
      for (int cellY = 0; cellY + span <= 8; ++cellY) {
        const int x = x0_ + 8 * cellX;
        const int y = y0_ + 8 * cellY;
        double& cost = leafCost_[s][static_cast<size_t>(cellY * 8 + cellX)];
        cost = std::numeric_limits<double>::infinity();
        // Blocks of 16 and more only where the standard encoder could place them.
        if (s == 3 || (x + size < width && y + size < height))
          cost = evaluateLeaf(s, x, y, scratch);
      }
    }
  }
  const TilingGraph& graph = TilingGraph::instance();
  const std::vector<TilingGraph::State>& states = graph.states();
  completion_.resize(states.size());
  completionSize_.resize(states.size());
  for (const int32_t i : graph.order()) {
    const TilingGraph::State& state = states[static_cast<size_t>(i)];
    double best = i == graph.fullState() ? 0.0 : std::numeric_limits<double>::infinity();
    int8_t bestSize = 3;
    for (int s = 1; s < kSizeCount; ++s) {
      const int32_t next = state.next[static_cast<size_t>(s)];
      if (next < 0) continue;
      const double cost =
          leafCost_[s][static_cast<size_t>(state.cell)] + completion_[static_cast<size_t>(next)];
      if (cost < best) {
        best = cost;
        bestSize = static_cast<int8_t>(s);
      }
    }
    completion_[static_cast<size_t>(i)] = best;
    completionSize_[static_cast<size_t>(i)] = bestSize;
  }
  if (x0_ + 64 < width && y0_ + 64 < height) {
    predictor_[0] = ctx_.dcPredictors[0][plane_->planeClass];
    if (evaluateLeaf(0, x0_, y0_, scratch) < completion_[0]) {
      cellSize_[0] = 0;
      return;
    }
  }
  for (int32_t i = 0; i != graph.fullState();) {
    const TilingGraph::State& state = states[static_cast<size_t>(i)];
    const int s = completionSize_[static_cast<size_t>(i)];
    cellSize_[static_cast<size_t>(state.cell)] = s;
    i = state.next[static_cast<size_t>(s)];
  }
}

// Blocks on the grid of their own size: each square is one block or four of the next size.
void Searcher::searchQuadtree() {
  searchNode(0, 0, 0);
  // Paint each cell with the size of the block that covers it.
  for (int cy = 0; cy < 8; ++cy) {
    for (int cx = 0; cx < 8; ++cx) {
      int s = 0;
      while (s < 3) {
        const int span = spanOf(s);
        if (!split_[s][static_cast<size_t>((cy / span) * (8 / span) + cx / span)]) break;
        ++s;
      }
      cellSize_[static_cast<size_t>(cy * 8 + cx)] = s;
    }
  }
}

void Searcher::codeBlock(int sizeIndex, int cellX, int cellY) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  const int x = x0_ + 8 * cellX;
  const int y = y0_ + 8 * cellY;
  TrialBuffers& trial = ctx_.trials[sizeIndex];
  if (effort_ >= 3) {
    // The models have moved on since the superblock's search: choose the levels again
    // with the costs and the DC predictor as they stand now.
    predictor_[sizeIndex] = ctx_.dcPredictors[sizeIndex][plane_->planeClass];
    evaluateLeaf(sizeIndex, x, y, trial.levels.data());
  } else {
    const int32_t* levels =
        slotLevels(sizeIndex, cellX / spanOf(sizeIndex), cellY / spanOf(sizeIndex));
    std::copy(levels, levels + count, trial.levels.begin());
  }
  dequantise(ctx_.quant[sizeIndex], trial.levels.data(), trial.dequantised.data());
  inverseDct(blockSizeOf(sizeIndex), trial.dequantised.data(), trial.reconstruction.data());

  bool repeat = false;
  if (sizeIndex != 0) {
    const std::vector<int32_t>& stored = ctx_.repeatReconstruction[sizeIndex];
    if (trial.levels == ctx_.repeatLevels[sizeIndex] && trial.reconstruction == stored) {
      repeat = true;
    } else {
      // A repeat writes the decoder's last reconstruction of this size: take it when its
      // error costs less than the bits of coding the block.
      insideCount_ = gatherMasked(plane_->target, x, y, size, target_.data(), inside_.data());
      toList(sizeIndex, trial.levels.data(), list_.data());
      const int32_t predictor = ctx_.dcPredictors[sizeIndex][plane_->planeClass];
      const double coded = maskedError(size, trial.reconstruction.data()) +
                           lambda_ * (costs_.mode(codedMode(sizeIndex)) +
                                      costs_.block(sizeIndex, list_.data(), predictor));
      const double repeated =
          maskedError(size, stored.data()) + lambda_ * costs_.mode(repeatMode(sizeIndex));
      repeat = repeated < coded;
    }
  }

  const int mode = repeat ? repeatMode(sizeIndex) : codedMode(sizeIndex);
  encodeUnary(ctx_.range, mode, ctx_.models.modeRow());
  const int32_t* written = trial.reconstruction.data();
  if (repeat) {
    written = ctx_.repeatReconstruction[sizeIndex].data();
  } else {
    encodeCoefficients(ctx_, sizeIndex, plane_->planeClass);
    if (sizeIndex != 0) {
      ctx_.repeatLevels[sizeIndex] = trial.levels;
      ctx_.repeatReconstruction[sizeIndex] = trial.reconstruction;
    }
  }
  plane_->output.store(x, y, size, written);
  if (placed_ != nullptr) placed_->push_back(PlacedBlock{plane_->index, x, y, size, mode});
}

void Searcher::encode(const SearchPlane& plane) {
  plane_ = &plane;
  const bool fullChroma = plane.target.clipped && plane.planeClass < 2;
  lambda_ = baseLambda_ * (fullChroma ? kFullChromaWeight : 1.0);
  const int width = plane.target.width;
  const int height = plane.target.height;
  for (int s = 0; s < kSizeCount; ++s) {
    listInverse_[s].resize(ctx_.quant[s].inverse.size());
    toList(s, ctx_.quant[s].inverse.data(), listInverse_[s].data());
  }
  BlockSizeMap& map = ctx_.map;
  for (x0_ = 0; x0_ < width; x0_ += 64) {
    for (y0_ = 0; y0_ < height; y0_ += 64) {
      for (int s = 0; s < kSizeCount; ++s) predictor_[s] = ctx_.dcPredictors[s][plane.planeClass];
      if (effort_ >= 3) {
        searchTiling();
      } else {
        searchQuadtree();
      }
      for (int cellX = 0; cellX < 8; ++cellX) {
        for (int cellY = 0; cellY < 8; ++cellY) {
          if (!map.isFree(cellX, cellY)) continue;
          const int s = cellSize_[static_cast<size_t>(cellY * 8 + cellX)];
          codeBlock(s, cellX, cellY);
          map.cover(cellX, cellY, spanOf(s));
        }
      }
      map.nextSuperblock();
    }
  }
}

}  // namespace

double searchLambda(int quality) {
  QuantTable luma;
  buildQuantTable(luma, 8, quality, 2);
  const double step = luma.inverse[0] / 32768.0;
  return kLambdaScale * step * step;
}

namespace {

// One whole encode into a fresh context, its choices priced with `pricing` (ctx's own
// models, or those an earlier pass left).
EncodedPicture encodeOnce(const Image& image, const EncodeSettings& settings,
                          EncodeContext& context, ModelTables& pricing,
                          std::vector<PlacedBlock>* placed) {
  EncodeContext* ctx = &context;
  ctx->workers = settings.workers;
  const int width = image.width;
  const int height = image.height;
  const int channels = image.channels;
  const int quality = std::clamp(settings.quality, 1, 1000);
  const int effort = std::clamp(settings.effort, 1, kMaxEffort);

  Reconstruction planes;
  planes.width = width;
  planes.height = height;
  planes.channels = channels;
  planes.header =
      StreamHeader{quality, channels == 4, settings.subsampling ? 1 : 0, settings.matrix};

  writeStreamHeader(ctx->raw, planes.header, channels);
  const unsigned matrix = static_cast<unsigned>(settings.matrix);
  Searcher searcher(*ctx, pricing, effort, searchLambda(quality), placed);

  if (planes.subsampled()) {
    const int cw = chromaWidth(width);
    const int ch = chromaHeight(height);
    splitPlanes420(image, matrix, planes, settings.workers);
    struct Job {
      std::vector<uint8_t>* samples;
      int width, height, planeClass;
    };
    const Job jobs[] = {{&planes.v, cw, ch, 0},
                        {&planes.u, cw, ch, 1},
                        {&planes.y, width, height, 2},
                        {&planes.alpha, width, height, 2}};
    for (int p = 0; p < (channels == 4 ? 4 : 3); ++p) {
      const Job& job = jobs[p];
      buildQuantTables(ctx->quant, quality, job.planeClass);
      if (job.width < 1 || job.height < 1) continue;
      // The search reads the source from a copy: overhanging blocks write into it.
      std::vector<uint8_t> source = *job.samples;
      ctx->map = BlockSizeMap{};
      searcher.encode(SearchPlane{SampleView::plane(source.data(), job.width, job.height),
                                  {},
                                  SampleView::plane(job.samples->data(), job.width, job.height),
                                  job.planeClass,
                                  p});
    }
  } else {
    planes.interleaved = image.pixels;
    uint8_t* data = planes.interleaved.data();
    rgbToYuvImage(data, width, height, channels, matrix, colorKernels(), settings.workers);
    std::vector<uint8_t> source = planes.interleaved;
    // The highest effort tries the pre-filtered picture as well, block by block.
    std::vector<uint8_t> filtered;
    if (effort >= 3) {
      filtered = source;
      PreFilterParams filter = makePreFilterParams(width, height, channels);
      filter.workers = settings.workers;
      preFilter(filter, filtered.data());
    }
    ctx->map = BlockSizeMap{};
    for (int c = 0; c < channels; ++c) {
      buildQuantTables(ctx->quant, quality, c);
      SampleView second;
      if (!filtered.empty() && c < 3)  // the filter leaves alpha as it is
        second = SampleView::channelOf(filtered.data(), width, height, channels, c);
      searcher.encode(SearchPlane{SampleView::channelOf(source.data(), width, height, channels, c),
                                  second, SampleView::channelOf(data, width, height, channels, c),
                                  c, c});
    }
  }

  EncodedPicture encoded;
  encoded.file = finishCodecFile(*ctx, width, height, channels);
  encoded.reconstruction = std::move(planes);
  return encoded;
}

}  // namespace

Result<EncodedPicture> encodePictureSearched(const Image& image, const EncodeSettings& settings,
                                             std::vector<PlacedBlock>* placed) {
  auto ctx = std::make_unique<EncodeContext>();
  if (settings.effort < kMaxEffort) return encodeOnce(image, settings, *ctx, ctx->models, placed);
  // The highest effort codes the picture twice: the first pass, at the effort below,
  // leaves models trained on the whole picture, and they price the second pass's choices.
  // The coder itself starts afresh, so early blocks are no longer judged by untrained
  // models; and choices made with the picture's own statistics reinforce them.
  auto first = std::make_unique<EncodeContext>();
  EncodeSettings firstSettings = settings;
  firstSettings.effort = kMaxEffort - 1;
  encodeOnce(image, firstSettings, *first, first->models, nullptr);
  return encodeOnce(image, settings, *ctx, first->models, placed);
}

}  // namespace tav
