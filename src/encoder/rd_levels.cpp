// SPDX-License-Identifier: Apache-2.0
// The searching encoder's choice of one block's levels: the quantised levels, lowered or
// dropped where their bits cost more than the error they save, and what the block costs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "encoder/rd_search.h"
#include "encoder/rd_trellis.h"
#include "format/quant.h"
#include "format/zigzag.h"
#include "transform/dct.h"

namespace tav {
namespace {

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

}  // namespace

// Which entries of an N x N block at (x, y) are samples of the plane, by the view's rule.
// Returns how many are.
int gatherMasked(const SampleView& view, int x, int y, int size, int32_t* block, uint8_t* inside) {
  const int64_t total = int64_t{view.width} * view.height;
  const bool whole = view.clipped
                         ? x + size <= view.width && y + size <= view.height
                         : (int64_t{y} + size - 1) * view.width + x + size - 1 < total;
  if (whole) {
    // The common case, every entry a sample: row by row without the tests.
    const int step = view.clipped ? view.channels : 1;
    const int offset = view.clipped ? view.channel : 0;
    for (int r = 0; r < size; ++r) {
      const uint8_t* row =
          view.samples + ((int64_t{y} + r) * view.width + x) * step + offset;
      int32_t* out = block + r * size;
      for (int c = 0; c < size; ++c) out[c] = row[c * step];
    }
    std::fill(inside, inside + size * size, uint8_t{1});
    return size * size;
  }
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

void Searcher::toList(int sizeIndex, const int32_t* raster, int32_t* list) const {
  const int size = blockSizeOf(sizeIndex);
  if (sizeIndex == kIndex8) {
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

// The levels of one candidate input, already transformed into `coefficients`, with the error
// measured against `reference` (the target's coefficients): left in levels_ (raster) and list_.
// Nothing here depends on the DC predictor, so the search may choose them for the coder.
void Searcher::chooseLevels(int sizeIndex, const int32_t* coefficients, const int32_t* reference) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  const QuantTable& quant = ctx_.quant[sizeIndex];
  quantise(quant, coefficients, levels_.data());
  int32_t* list = list_.data();
  toList(sizeIndex, levels_.data(), list);
  if (effort_ >= 2) {
    toList(sizeIndex, reference, listCoefficients_.data());
    if (effort_ >= 3)
      trellisLevels(costs_, sizeIndex, lambda_, list, listCoefficients_.data(),
                    listInverse_[sizeIndex].data(), trellis_, trellisScratch_);
    else
      optimiseLevels(sizeIndex, list, listCoefficients_.data(), listInverse_[sizeIndex].data());
    if (sizeIndex == kIndex8) {
      std::copy(list, list + count, levels_.begin());
    } else {
      const std::span<const uint16_t> order = zigzagOrder(size);
      for (int p = 0; p < count; ++p) levels_[order[static_cast<size_t>(p)]] = list[p];
    }
  }
}

// What the levels in levels_ and list_ cost with this DC predictor, the error measured against
// `reference` (used only when the whole block lies in the plane).
double Searcher::priceLevels(int sizeIndex, const int32_t* reference, bool whole,
                             int32_t predictor) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  const QuantTable& quant = ctx_.quant[sizeIndex];
  int32_t* list = list_.data();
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
  const float rate = costs_.mode(codedMode(sizeIndex)) + costs_.block(sizeIndex, list, predictor);
  pricedRate_ = rate;
  return distortion + lambda_ * rate;
}

// The cost of coding one candidate input, already transformed into `coefficients`, with
// the error measured against `reference` (the target's coefficients; used only when the
// whole block lies in the plane). Leaves its levels in levels_ (raster) and list_.
double Searcher::candidateCost(int sizeIndex, const int32_t* coefficients, const int32_t* reference,
                               bool whole, int32_t predictor) {
  chooseLevels(sizeIndex, coefficients, reference);
  return priceLevels(sizeIndex, reference, whole, predictor);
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

// An input of the block at (x, y), padded outside the plane and transformed into `out`: the
// target as gathered into target_ (`view` null), or the samples of `view`.
void Searcher::transformInput(const SampleView* view, int x, int y, int size, bool whole,
                              int32_t* out) {
  if (view == nullptr)
    std::copy(target_.begin(), target_.begin() + size * size, input_.begin());
  else
    gatherMasked(*view, x, y, size, input_.data(), inside_.data());
  if (!whole) padOutside(size, input_.data(), inside_.data());
  forwardDct(size, input_.data(), out);
}

// The cost of coding the block at (x, y) as one block of this size; its levels go to
// levelsOut (raster order). A block that prepareLeaf prepared into `prepared` has its
// candidates' levels chosen already: only their pricing is left, with the same result.
double Searcher::evaluateLeaf(int sizeIndex, int x, int y, int32_t* levelsOut,
                              const int32_t* prepared) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  int32_t& predictor = predictor_[sizeIndex];
  setBlockLambda(sizeIndex, x, y);

  insideCount_ = gatherMasked(plane_->target, x, y, size, target_.data(), inside_.data());
  const bool whole = insideCount_ == count;
  chosenRate_.reset();
  if (insideCount_ == 0) {
    // Nothing of it shows: the cheapest block, the DC predicted exactly and no AC.
    std::fill(levelsOut, levelsOut + count, 0);
    levelsOut[0] = predictor;
    return lambda_ * (costs_.mode(codedMode(sizeIndex)) + costs_.dc(sizeIndex, 0) +
                      costs_.run(sizeIndex, 0, 0, 0));
  }
  auto cost = [&](int candidate, const SampleView* view, int32_t* coefficients) {
    if (prepared == nullptr) {
      transformInput(view, x, y, size, whole, coefficients);
      return candidateCost(sizeIndex, coefficients, reference_.data(), whole, predictor);
    }
    std::copy_n(prepared + (candidate + 1) * count, count, levels_.begin());
    toList(sizeIndex, levels_.data(), list_.data());
    return priceLevels(sizeIndex, reference_.data(), whole, predictor);
  };
  if (prepared != nullptr) std::copy_n(prepared, count, reference_.begin());
  double best = cost(0, nullptr, reference_.data());
  float bestRate = pricedRate_;
  std::copy(levels_.begin(), levels_.begin() + count, levelsOut);

  if (plane_->filtered.samples != nullptr) {
    // The pre-filtered samples as a second input, still judged against the source.
    const double second = cost(1, &plane_->filtered, coefficients_.data());
    if (second < best) {
      best = second;
      bestRate = pricedRate_;
      std::copy(levels_.begin(), levels_.begin() + count, levelsOut);
    }
  }
  chosenRate_ = bestRate;
  predictor = levelsOut[0];
  return best;
}

// evaluateLeaf's work that does not depend on the DC predictor, for a block the search chose at
// the highest effort: into `out`, the target's coefficients, then each candidate's levels
// (raster). Returns how many of its entries are samples of the plane; none, nothing is kept.
int Searcher::prepareLeaf(int sizeIndex, int x, int y, int32_t* out) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  setBlockLambda(sizeIndex, x, y);
  insideCount_ = gatherMasked(plane_->target, x, y, size, target_.data(), inside_.data());
  if (insideCount_ == 0) return 0;
  const bool whole = insideCount_ == count;
  transformInput(nullptr, x, y, size, whole, reference_.data());
  chooseLevels(sizeIndex, reference_.data(), reference_.data());
  std::copy(reference_.begin(), reference_.begin() + count, out);
  std::copy(levels_.begin(), levels_.begin() + count, out + count);
  if (plane_->filtered.samples != nullptr) {
    transformInput(&plane_->filtered, x, y, size, whole, coefficients_.data());
    chooseLevels(sizeIndex, coefficients_.data(), reference_.data());
    std::copy(levels_.begin(), levels_.begin() + count, out + 2 * count);
  }
  return insideCount_;
}

}  // namespace tav
