// SPDX-License-Identifier: Apache-2.0
// Placement of the bit-model tables in their pages.
#include "format/model_tables.h"

#include <algorithm>
#include <cstring>

namespace tav {

namespace {

// Carves one zeroed allocation into the model tables and copies page ranges of it between
// instances. Every instance has the same layout, so a byte offset means the same model in each,
// and the copy needs no knowledge of the tables.
constexpr size_t kRun8Size = 64 * 64;
constexpr size_t kRun16Size = 256 * 256;
constexpr size_t kRunTree32Size = 1024 * 64;
constexpr size_t kRunTree64Size = 4096 * 64;

constexpr size_t kModelCount = ModelTables::kGroup1Size + ModelTables::kGroup2Size + kRun8Size +
                               kRun16Size + kRunTree32Size + kRunTree64Size;

}  // namespace

ModelTables::ModelTables() : pages_(kModelCount * sizeof(BitModel)) {
  BitModel* next = static_cast<BitModel*>(pages_.data());
  // Hands out consecutive ranges without a bounds check, so the counts taken below must add up to
  // kModelCount.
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

void ModelTables::copyPagesFrom(const ModelTables& other, size_t first, size_t count) {
  auto* to = static_cast<unsigned char*>(pages_.data());
  const auto* from = static_cast<const unsigned char*>(other.pages_.data());
  // The last page may be partial: with 10000 bytes, first = 2 and count = 4, only bytes 8192 to
  // 9999 are compared.
  const size_t end = std::min(pages_.size(), (first + count) * kCopyPage);
  for (size_t at = first * kCopyPage; at < end; at += kCopyPage) {
    const size_t n = std::min(kCopyPage, end - at);
    if (std::memcmp(to + at, from + at, n) != 0) std::memcpy(to + at, from + at, n);
  }
}

}  // namespace tav
