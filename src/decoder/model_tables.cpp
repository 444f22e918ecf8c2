// Allocation and reset of the bit-model tables.
#include "decoder/model_tables.h"

#include <algorithm>

namespace tav {

ModelTables::ModelTables()
    : group1_(kGroup1Size, kBitModelStart),
      group2_(kGroup2Size, kBitModelStart),
      run8_(64 * 64, kBitModelStart),
      run16_(256 * 256, kBitModelStart),
      runTree32_(1024 * 64, kBitModelStart),
      runTree64_(4096 * 64, kBitModelStart) {}

void ModelTables::reset() {
  for (auto* table : {&group1_, &group2_, &run8_, &run16_, &runTree32_, &runTree64_})
    std::fill(table->begin(), table->end(), kBitModelStart);
}

}  // namespace tav
