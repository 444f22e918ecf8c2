// SPDX-License-Identifier: Apache-2.0
// Bit costs read off the coder's adaptive models, for the rate-distortion search.
#include "encoder/rd_cost.h"

#include <algorithm>
#include <cmath>

#include "bitstream/value_coding.h"

namespace tav {

const std::array<float, 4097>& bitCostTable() {
  static const std::array<float, 4097> table = [] {
    std::array<float, 4097> costs{};
    costs[0] = 24.0f;  // never met: models stay within 31..4064
    for (int p = 1; p <= 4096; ++p) costs[p] = static_cast<float>(-std::log2(p / 4096.0));
    return costs;
  }();
  return table;
}

float SymbolCosts::unary(int n, const BitModel* row) const {
  float bits = bitCost(0, row[n]);
  for (int k = 0; k < n; ++k) bits += bitCost(1, row[k]);
  return bits;
}

float SymbolCosts::value(int32_t value, const BitModel* tree) const {
  const int bucket =
      static_cast<int>(std::upper_bound(kBucketBase.begin() + 1, kBucketBase.end(), value) -
                       kBucketBase.begin() - 1);
  float bits = static_cast<float>(kBucketExtraBits[static_cast<size_t>(bucket)]);
  int node = 1;
  for (int level = 5; level >= 0; --level) {
    const int bit = (bucket >> level) & 1;
    bits += bitCost(bit, tree[node]);
    node = 2 * node + bit;
  }
  return bits;
}

float SymbolCosts::dc(int sizeIndex, int32_t difference) const {
  return value(mapSigned(difference), models_.dcTree(sizeIndex));
}

float SymbolCosts::run(int sizeIndex, int position, int previousRun, int run) const {
  switch (sizeIndex) {
    case 3:
      return unary(run, models_.run8() + position * 64);
    case 2: {
      const int low = run % 16;
      return unary(low, models_.run16() + position * 256) +
             unary(run / 16, models_.run16() + low * 256 + 128);
    }
    default:
      return value(run, models_.runTrees(sizeIndex) + previousRun * 64);
  }
}

float SymbolCosts::magnitude(int sizeIndex, int i, int32_t magnitude) const {
  return unary(magnitude - 1, models_.levelTable(sizeIndex) +
                                  static_cast<size_t>(i) * ModelTables::kLevelRow[sizeIndex]);
}

float SymbolCosts::sign(int sizeIndex, int run, int lastSign, int sign) const {
  return bitCost(sign, models_.signTable(sizeIndex)[run * 2 + lastSign]);
}

float SymbolCosts::block(int sizeIndex, const int32_t* list, int32_t dcPredictor) const {
  const int size = blockSizeOf(sizeIndex);
  const int count = size * size;
  float bits = dc(sizeIndex, list[0] - dcPredictor);
  int position = 0;
  int previousRun = 0;
  int lastSign = 0;
  for (int i = 1; i < count; ++i) {
    const int32_t v = list[i];
    if (v == 0) continue;
    const int r = i - position;
    const int s = v > 0 ? 1 : 0;
    bits += run(sizeIndex, position, previousRun, r) + magnitude(sizeIndex, i, std::abs(v)) +
            sign(sizeIndex, r, lastSign, s);
    lastSign = s;
    position = i;
    previousRun = r;
  }
  return bits + run(sizeIndex, position, previousRun, 0);
}

}  // namespace tav
