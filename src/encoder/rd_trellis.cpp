// SPDX-License-Identifier: Apache-2.0
// The highest effort's choice of a block's levels: a trellis over the list (rd_trellis.h).
#include "encoder/rd_trellis.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "format/blocks.h"
#include "format/quant.h"

namespace tav {
namespace {

// How many candidates back the trellis looks for the level before each one: a list that
// drops more nonzero levels in a row than this is priced only through the end of the list.
constexpr int kTrellisReach = 12;

}  // namespace

void trellisLevels(const SymbolCosts& costs, int sizeIndex, double lambda, int32_t* list,
                   const int32_t* coefficients, const int32_t* inverse,
                   std::vector<TrellisNode>& trellis, std::vector<int32_t>& scratch) {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  trellis.resize(static_cast<size_t>(count));
  TrellisNode* nodes = trellis.data();
  auto error = [&](int i, int32_t level) {
    const double d = coefficients[i] - dequantiseLevel(level, inverse[i]);
    return d * d;
  };
  // Node 0 is the DC, the list's start; candidates follow from 1.
  nodes[0] = TrellisNode{0.0, 0.0, 0.0, 0, 0, -1, 0, 0};
  int k = 1;
  double zeroed = 0;
  for (int i = 1; i < count; ++i) {
    if (list[i] == 0) continue;
    TrellisNode& node = nodes[k++];
    const int32_t magnitude = std::abs(list[i]);
    node.position = i;
    node.sign = list[i] > 0 ? 1 : 0;
    node.zeroedBefore = zeroed;
    node.localCost = std::numeric_limits<double>::infinity();
    for (int32_t m = magnitude; m >= std::max(1, magnitude - 1); --m) {
      const double cost = error(i, node.sign ? m : -m) + lambda * costs.magnitude(sizeIndex, i, m);
      if (cost < node.localCost) {
        node.localCost = cost;
        node.magnitude = m;
      }
    }
    node.cost = std::numeric_limits<double>::infinity();
    zeroed += error(i, 0);
  }
  if (k == 1) return;
  // Relaxed forward: a node's cost is final once every node before it has been tried.
  double bestEnd = std::numeric_limits<double>::infinity();
  int last = 0;
  for (int u = 0; u < k; ++u) {
    const TrellisNode& from = nodes[u];
    const double zeroedAfter = zeroed - from.zeroedBefore - (u > 0 ? error(from.position, 0) : 0);
    const double end =
        from.cost + lambda * costs.run(sizeIndex, from.position, from.previousRun, 0) + zeroedAfter;
    if (end < bestEnd) {
      bestEnd = end;
      last = u;
    }
    const double zeroedThrough = from.zeroedBefore + (u > 0 ? error(from.position, 0) : 0);
    for (int t = u + 1; t < std::min(k, u + 1 + kTrellisReach); ++t) {
      TrellisNode& to = nodes[t];
      const int run = to.position - from.position;
      const double cost = from.cost + (to.zeroedBefore - zeroedThrough) + to.localCost +
                          lambda * (costs.run(sizeIndex, from.position, from.previousRun, run) +
                                    costs.sign(sizeIndex, run, u > 0 ? from.sign : 0, to.sign));
      if (cost < to.cost) {
        to.cost = cost;
        to.from = u;
        to.previousRun = run;
      }
    }
  }
  // The runs of 32x32 and 64x64 are coded in the context of the run before, which each
  // state takes from its best list only: there the levels as quantised can still be
  // cheaper, so the two are priced as the coder will see them.
  const bool approximate = sizeIndex == kIndex32 || sizeIndex == kIndex64;
  std::vector<int32_t>& quantised = scratch;
  if (approximate) quantised.assign(list, list + count);
  for (int i = 1; i < count; ++i) list[i] = 0;
  for (int t = last; t > 0; t = nodes[t].from) {
    const TrellisNode& node = nodes[t];
    list[node.position] = node.sign ? node.magnitude : -node.magnitude;
  }
  if (approximate) {
    auto cost = [&](const int32_t* levels) {
      double sum = 0;
      for (int t = 1; t < k; ++t) sum += error(nodes[t].position, levels[nodes[t].position]);
      return sum + lambda * costs.block(sizeIndex, levels, levels[0]);
    };
    if (cost(quantised.data()) < cost(list)) std::copy(quantised.begin(), quantised.end(), list);
  }
}

}  // namespace tav
