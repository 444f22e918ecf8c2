// SPDX-License-Identifier: Apache-2.0
// Bit costs read off the coder's adaptive models, for the rate-distortion search.
#include "encoder/rd_cost.h"

#include <algorithm>
#include <cmath>

#include "bitstream/value_coding.h"
#include "format/coefficient_syntax.h"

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

namespace {

// Prices symbols instead of coding them. Each group (the DC, one level's run, magnitude and
// sign, the end of the list) is summed on its own and then added to the block's total: the
// search efforts compare these sums, so their order of additions is part of what they choose.
class CostSymbols {
 public:
  static constexpr bool kReads = false;
  explicit CostSymbols(const SymbolCosts& costs) : costs_(costs) {}
  int unary(BitModel* row, int, int n) {
    group_ += costs_.unary(n, row);
    return n;
  }
  int32_t value(BitModel* tree, int32_t v) {
    group_ += costs_.value(v, tree);
    return v;
  }
  int bit(BitModel& model, int b) {
    group_ += bitCost(b, model);
    return b;
  }
  void endGroup() {
    total_ += group_;
    group_ = 0.0f;
  }
  void damaged(const char*) {}

  float group() const { return group_; }
  float total() const { return total_; }

 private:
  const SymbolCosts& costs_;
  float group_ = 0.0f;
  float total_ = 0.0f;
};

// A whole list in coding order (entry 0 the DC), its zero entries skipped.
struct CodingOrderList {
  const int32_t* list;
  int count;
  int next = 0;
  int32_t dc() const { return list[0]; }
  int nextRun(int position) {
    for (int i = position + 1; i < count; ++i) {
      if (list[i] != 0) {
        next = i;
        return i - position;
      }
    }
    return 0;
  }
  int32_t level() const { return list[next]; }
  void putDc(int32_t) {}
  void put(int, int32_t) {}
};

}  // namespace

float SymbolCosts::dc(int sizeIndex, int32_t difference) const {
  return value(mapSigned(difference), models_->dcTree(sizeIndex));
}

float SymbolCosts::run(int sizeIndex, int position, int previousRun, int run) const {
  CostSymbols io(*this);
  runSymbol(io, BlockModels(*models_, sizeIndex), position, previousRun, run);
  return io.group();
}

float SymbolCosts::magnitude(int sizeIndex, int i, int32_t magnitude) const {
  CostSymbols io(*this);
  magnitudeSymbol(io, BlockModels(*models_, sizeIndex), i, magnitude);
  return io.group();
}

float SymbolCosts::sign(int sizeIndex, int run, int lastSign, int sign) const {
  CostSymbols io(*this);
  signSymbol(io, BlockModels(*models_, sizeIndex), run, lastSign, sign);
  return io.group();
}

float SymbolCosts::block(int sizeIndex, const int32_t* list, int32_t dcPredictor) const {
  const int size = blockSizeOf(sizeIndex);
  CostSymbols io(*this);
  CodingOrderList levels{list, size * size};
  int32_t predictor = dcPredictor;
  codeBlockLevels(io, BlockModels(*models_, sizeIndex), predictor, levels);
  return io.total();
}

}  // namespace tav
