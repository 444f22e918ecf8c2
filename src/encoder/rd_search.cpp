// SPDX-License-Identifier: Apache-2.0
// The searching encoder's search per superblock: a quadtree of block sizes, or at the highest
// effort every covering the decoder can walk; then the chosen blocks coded in the decoder's
// visiting order, each coded or repeated by its cost.
#include "encoder/rd_search.h"

#include <algorithm>
#include <limits>

#include "bitstream/value_coding.h"
#include "encoder/rd_tiling.h"
#include "format/quant.h"
#include "transform/dct.h"

namespace tav {
namespace {

// Chroma at full resolution (4:4:4) spends bits that the eye and the luma curve hardly
// see: its bits are priced this many times higher. Measured on photographs, 2.5 gives the
// best curve of PSNR over Y, Cb and Cr weighed 6:1:1 as well as a better luma curve; at
// 4:2:0 chroma is cheap already and any weight above 1 loses on that curve.
constexpr double kFullChromaWeight = 2.5;

// Only 8x8 blocks may reach into a plane's last 16 columns and rows, and there no larger
// block competes with them: at low qualities, priced as the inside's, they came out with up
// to 3.8 times its mean error (flat wrong colours at -q2), while the larger blocks inside
// are finer at the same quality. Their lambda is scaled by quality / kEdgeFullQuality, at
// least kEdgeLambdaFloor: the band then costs about 1% more bits on small pictures (it is
// a larger share of them), less on large ones, whose PSNR gains as much. From
// kEdgeFullQuality up the band is priced as the inside, where it is as good.
constexpr double kEdgeLambdaFloor = 0.25;
constexpr double kEdgeFullQuality = 200.0;

}  // namespace

// The best cost of the square of this size at block (bx, by) of the superblock: one block
// or four of the next size, in the decoder's column-first order.
double Searcher::searchNode(int sizeIndex, int bx, int by) {
  const int size = blockSizeOf(sizeIndex);
  const int x = x0_ + bx * size;
  const int y = y0_ + by * size;
  double leaf = std::numeric_limits<double>::infinity();
  // Blocks of 16 and more only where the standard encoder could place them.
  if (sizeIndex == kIndex8 || (x + size < plane_->target.width && y + size < plane_->target.height))
    leaf = evaluateLeaf(sizeIndex, x, y, slotLevels(sizeIndex, bx, by));
  if (sizeIndex == kIndex8) return leaf;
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
  int32_t* scratch = tilingLevels_.data();
  for (int s = kIndex32; s < kSizeCount; ++s) {
    const int span = spanOf(s);
    const int size = blockSizeOf(s);
    predictor_[s] = (*searchPredictors_)[s][plane_->planeClass];
    for (int cellX = 0; cellX + span <= 8; ++cellX) {
      for (int cellY = 0; cellY + span <= 8; ++cellY) {
        const int x = x0_ + 8 * cellX;
        const int y = y0_ + 8 * cellY;
        double& cost = leafCost_[s][static_cast<size_t>(cellY * 8 + cellX)];
        cost = std::numeric_limits<double>::infinity();
        // Blocks of 16 and more only where the standard encoder could place them.
        if (s == kIndex8 || (x + size < width && y + size < height))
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
    int8_t bestSize = kIndex8;
    for (int s = kIndex32; s < kSizeCount; ++s) {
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
    predictor_[kIndex64] = (*searchPredictors_)[kIndex64][plane_->planeClass];
    if (evaluateLeaf(kIndex64, x0_, y0_, scratch) < completion_[0]) {
      choice_->cellSize[0] = kIndex64;
      return;
    }
  }
  for (int32_t i = 0; i != graph.fullState();) {
    const TilingGraph::State& state = states[static_cast<size_t>(i)];
    const int s = completionSize_[static_cast<size_t>(i)];
    choice_->cellSize[static_cast<size_t>(state.cell)] = s;
    i = state.next[static_cast<size_t>(s)];
  }
}

// Blocks on the grid of their own size: each square is one block or four of the next size.
void Searcher::searchQuadtree() {
  searchNode(kIndex64, 0, 0);
  // Paint each cell with the size of the block that covers it.
  for (int cy = 0; cy < 8; ++cy) {
    for (int cx = 0; cx < 8; ++cx) {
      int s = kIndex64;
      while (s < kIndex8) {
        const int span = spanOf(s);
        if (!split_[s][static_cast<size_t>((cy / span) * (8 / span) + cx / span)]) break;
        ++s;
      }
      choice_->cellSize[static_cast<size_t>(cy * 8 + cx)] = s;
    }
  }
}

void Searcher::codeBlock(int sizeIndex, int cellX, int cellY, const SuperblockChoice::Block& block,
                         const int32_t* prepared) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  const int x = x0_ + 8 * cellX;
  const int y = y0_ + 8 * cellY;
  setBlockLambda(sizeIndex, x, y);
  TrialBuffers& trial = ctx_.trials[sizeIndex];
  const bool reconstructed = effort_ < 3 && block.inside > 0;
  if (effort_ >= 3) {
    // The models have moved on since the superblock's search: choose the levels again
    // with the costs and the DC predictor as they stand now.
    predictor_[sizeIndex] = ctx_.dcPredictors[sizeIndex][plane_->planeClass];
    evaluateLeaf(sizeIndex, x, y, trial.levels.data(), prepared);
  } else {
    const int32_t* levels =
        slotLevels(sizeIndex, cellX / spanOf(sizeIndex), cellY / spanOf(sizeIndex));
    std::copy(levels, levels + count, trial.levels.begin());
    // A block with no sample in the plane codes its DC as predicted: the search saw the
    // predictors as they stood before earlier superblocks were coded.
    if (block.inside == 0) trial.levels[0] = ctx_.dcPredictors[sizeIndex][plane_->planeClass];
  }
  if (reconstructed) {
    std::copy(prepared, prepared + count, trial.reconstruction.begin());
  } else {
    dequantise(ctx_.quant[sizeIndex], trial.levels.data(), trial.dequantised.data());
    inverseDct(blockSizeOf(sizeIndex), trial.dequantised.data(), trial.reconstruction.data());
  }

  bool repeat = false;
  if (sizeIndex != kIndex64) {
    const std::vector<int32_t>& stored = ctx_.repeatReconstruction[sizeIndex];
    if (trial.levels == ctx_.repeatLevels[sizeIndex] && trial.reconstruction == stored) {
      repeat = true;
    } else {
      // A repeat writes the decoder's last reconstruction of this size: take it when its
      // error costs less than the bits of coding the block.
      // At the highest effort the levels were just priced, as they stand, by evaluateLeaf,
      // which gathered this block's target too.
      const bool priced = effort_ >= 3 && chosenRate_.has_value();
      if (!priced)
        insideCount_ = gatherMasked(plane_->target, x, y, size, target_.data(), inside_.data());
      float rate = priced ? *chosenRate_ : 0.0f;
      if (!priced) {
        const int32_t* list = prepared + count;
        if (!reconstructed) {
          toList(sizeIndex, trial.levels.data(), list_.data());
          list = list_.data();
        }
        const int32_t predictor = ctx_.dcPredictors[sizeIndex][plane_->planeClass];
        rate = costs_.mode(codedMode(sizeIndex)) + costs_.block(sizeIndex, list, predictor);
      }
      const double coded =
          (reconstructed ? block.distortion : maskedError(size, trial.reconstruction.data())) +
          lambda_ * rate;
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
    if (sizeIndex != kIndex64) {
      ctx_.repeatLevels[sizeIndex] = trial.levels;
      ctx_.repeatReconstruction[sizeIndex] = trial.reconstruction;
    }
  }
  plane_->output.store(x, y, size, written);
  if (placed_ != nullptr) placed_->push_back(PlacedBlock{plane_->index, x, y, size, mode});
}

// The lambda of the block about to be judged: lower in the edge band (edgeFactor_).
void Searcher::setBlockLambda(int sizeIndex, int x, int y) {
  const bool edge =
      sizeIndex == kIndex8 && (x + 16 >= plane_->target.width || y + 16 >= plane_->target.height);
  lambda_ = planeLambda_ * (edge ? edgeFactor_ : 1.0);
}

void Searcher::beginPlane(const SearchPlane& plane) {
  plane_ = &plane;
  const bool fullChroma = plane.target.clipped && isChromaClass(plane.planeClass);
  lambda_ = planeLambda_ = baseLambda_ * (fullChroma ? kFullChromaWeight : 1.0);
  edgeFactor_ = std::clamp(ctx_.quant[kIndex8].quality / kEdgeFullQuality, kEdgeLambdaFloor, 1.0);
  for (int s = 0; s < kSizeCount; ++s) {
    listInverse_[s].resize(ctx_.quant[s].inverse.size());
    toList(s, ctx_.quant[s].inverse.data(), listInverse_[s].data());
  }
}

void Searcher::search(int x0, int y0, const DcPredictors& predictors, SuperblockChoice& choice) {
  choice_ = &choice;
  searchPredictors_ = &predictors;
  // The highest effort keeps no levels per slot: coding chooses them again.
  if (effort_ < 3)
    for (std::vector<int32_t>& levels : choice.levels) levels.resize(64 * 64);
  x0_ = x0;
  y0_ = y0;
  for (int s = 0; s < kSizeCount; ++s) predictor_[s] = predictors[s][plane_->planeClass];
  if (effort_ >= 3) {
    searchTiling();
  } else {
    searchQuadtree();
  }
  prepareCoding();
}

// The chosen blocks in coding order, each prepared as far as the coding state allows: the
// coder codes them in this order (code()).
void Searcher::prepareCoding() {
  SuperblockChoice& choice = *choice_;
  choice.blocks.clear();
  choice.prepared.resize(static_cast<size_t>(preparedPerSample()) * 64 * 64);  // any covering
  size_t used = 0;
  BlockSizeMap map;
  for (int cellX = 0; cellX < 8; ++cellX) {
    for (int cellY = 0; cellY < 8; ++cellY) {
      if (!map.isFree(cellX, cellY)) continue;
      const int s = choice.cellSize[static_cast<size_t>(cellY * 8 + cellX)];
      map.cover(cellX, cellY, spanOf(s));
      const int size = blockSizeOf(s);
      const size_t count = static_cast<size_t>(size * size);
      int32_t* out = choice.prepared.data() + used;
      SuperblockChoice::Block block;
      const int x = x0_ + 8 * cellX;
      const int y = y0_ + 8 * cellY;
      if (effort_ >= 3) {
        block.inside = prepareLeaf(s, x, y, out);
      } else {
        block.inside = gatherMasked(plane_->target, x, y, size, target_.data(), inside_.data());
        if (block.inside > 0) {
          const int32_t* levels = slotLevels(s, cellX / spanOf(s), cellY / spanOf(s));
          dequantise(ctx_.quant[s], levels, dequantised_.data());
          inverseDct(size, dequantised_.data(), out);
          toList(s, levels, out + count);
          block.distortion = maskedError(size, out);
        }
      }
      if (block.inside > 0) used += static_cast<size_t>(preparedPerSample()) * count;
      choice.blocks.push_back(block);
    }
  }
}

void Searcher::code(int x0, int y0, SuperblockChoice& choice) {
  choice_ = &choice;
  x0_ = x0;
  y0_ = y0;
  BlockSizeMap& map = ctx_.map;
  size_t block = 0;
  const int32_t* prepared = choice.prepared.data();
  for (int cellX = 0; cellX < 8; ++cellX) {
    for (int cellY = 0; cellY < 8; ++cellY) {
      if (!map.isFree(cellX, cellY)) continue;
      const int s = choice.cellSize[static_cast<size_t>(cellY * 8 + cellX)];
      const SuperblockChoice::Block& got = choice.blocks[block++];
      codeBlock(s, cellX, cellY, got, prepared);
      if (got.inside > 0) prepared += preparedPerSample() * blockSizeOf(s) * blockSizeOf(s);
      map.cover(cellX, cellY, spanOf(s));
    }
  }
  map.nextSuperblock();
}

}  // namespace tav
