// SPDX-License-Identifier: Apache-2.0
// Placement of the bit-model tables in their pages.
#include "format/model_tables.h"

namespace tav {

namespace {

constexpr size_t kRun8Size = 64 * 64;
constexpr size_t kRun16Size = 256 * 256;
constexpr size_t kRunTree32Size = 1024 * 64;
constexpr size_t kRunTree64Size = 4096 * 64;

constexpr size_t kModelCount = ModelTables::kGroup1Size + ModelTables::kGroup2Size + kRun8Size +
                               kRun16Size + kRunTree32Size + kRunTree64Size;

}  // namespace

ModelTables::ModelTables() : pages_(kModelCount * sizeof(BitModel)) {
  BitModel* next = static_cast<BitModel*>(pages_.data());
  const auto take = [&next](size_t count) {
    BitModel* table = next;
    next += count;
    return table;
  };
  group1_ = take(kGroup1Size);
  group2_ = take(kGroup2Size);
  run8_ = take(kRun8Size);
  run16_ = take(kRun16Size);
  runTree32_ = take(kRunTree32Size);
  runTree64_ = take(kRunTree64Size);
}

}  // namespace tav
