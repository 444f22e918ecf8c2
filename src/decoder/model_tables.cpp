// Allocation and reset of the bit-model tables.
#include "decoder/model_tables.h"

#include <algorithm>

namespace tav {

namespace {

constexpr size_t kRun8Size = 64 * 64;
constexpr size_t kRun16Size = 256 * 256;
constexpr size_t kRunTree32Size = 1024 * 64;
constexpr size_t kRunTree64Size = 4096 * 64;

}  // namespace

ModelTables::ModelTables() : ModelTables(Unfilled{}) { reset(); }

// One fill of several megabytes per file is enough: the contexts reset before decoding.
ModelTables::ModelTables(Unfilled)
    : group1_(new BitModel[kGroup1Size]),
      group2_(new BitModel[kGroup2Size]),
      run8_(new BitModel[kRun8Size]),
      run16_(new BitModel[kRun16Size]),
      runTree32_(new BitModel[kRunTree32Size]),
      runTree64_(new BitModel[kRunTree64Size]) {}

void ModelTables::reset() {
  std::fill_n(group1_.get(), kGroup1Size, kBitModelStart);
  std::fill_n(group2_.get(), kGroup2Size, kBitModelStart);
  std::fill_n(run8_.get(), kRun8Size, kBitModelStart);
  std::fill_n(run16_.get(), kRun16Size, kBitModelStart);
  std::fill_n(runTree32_.get(), kRunTree32Size, kBitModelStart);
  std::fill_n(runTree64_.get(), kRunTree64Size, kBitModelStart);
}

}  // namespace tav
