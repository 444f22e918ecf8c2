// SPDX-License-Identifier: Apache-2.0
// Every adaptive bit model of the coefficient and partition syntax, with its indexing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bitstream/range_coder.h"
#include "common/zeroed_pages.h"
#include "format/blocks.h"

namespace tav {

// The tables that the format lets indexes run through lie back to back in two groups:
//   group 1: sign8, sign16, sign32, sign64, mode row  (64x64 sign indexes of runs of 2048
//            and more address the mode row);
//   group 2: level8, level16, level32, level64, DC-tree region  (large magnitudes at the
//            last positions of a block continue into the next table).
// The run tables stand alone: no index leaves them.
class ModelTables {
 public:
  static constexpr size_t kSign8 = 0;
  static constexpr size_t kSign16 = kSign8 + 128;
  static constexpr size_t kSign32 = kSign16 + 1024;
  static constexpr size_t kSign64 = kSign32 + 2048;
  static constexpr size_t kModeRow = kSign64 + 4096;
  static constexpr size_t kModeRowSize = 4096;
  static constexpr size_t kGroup1Size = kModeRow + kModeRowSize;

  static constexpr size_t kLevel8 = 0;
  static constexpr size_t kLevel16 = kLevel8 + 64 * 8192;
  static constexpr size_t kLevel32 = kLevel16 + 256 * 2048;
  static constexpr size_t kLevel64 = kLevel32 + 1024 * 512;
  static constexpr size_t kDcRegion = kLevel64 + 4096 * 256;
  static constexpr size_t kGroup2Size = kDcRegion + 524288;

  // Length of one magnitude row, by size index.
  static constexpr std::array<size_t, kSizeCount> kLevelRow = {256, 512, 2048, 8192};

  // Every model at its start.
  ModelTables();
  // Every model back to its start; done once per file.
  void reset() { pages_.clear(); }
  // A copy in parts: pages [first, first + count) of the tables as they stand in `other`.
  // Writes only the pages that differ, so the pages neither table has reached stay with the
  // system, and parts on different threads may copy at once.
  static constexpr size_t kCopyPage = 4096;
  size_t pageCount() const { return (pages_.size() + kCopyPage - 1) / kCopyPage; }
  void copyPagesFrom(const ModelTables& other, size_t first, size_t count);
  // The table's pages to an encoder that notes the pages it moves into `pages`, one byte each.
  ModelMarks marksInto(uint8_t* pages) const {
    static_assert(kCopyPage == size_t{1} << ModelMarks::kPageShift);
    return {reinterpret_cast<uintptr_t>(pages_.data()), pages_.size(), pages};
  }

  BitModel* modeRow() { return &group1_[kModeRow]; }
  BitModel* signTable(int sizeIndex) { return &group1_[kSignBase[sizeIndex]]; }
  BitModel* levelTable(int sizeIndex) { return &group2_[kLevelBase[sizeIndex]]; }
  BitModel* dcTree(int sizeIndex) { return &group2_[kDcRegion + kDcTreeOffset[sizeIndex]]; }
  BitModel* run8() { return run8_; }
  BitModel* run16() { return run16_; }
  // 1024 (32x32) or 4096 (64x64) BucketTrees, by previous run.
  BitModel* runTrees(int sizeIndex) { return sizeIndex == kIndex64 ? runTree64_ : runTree32_; }

 private:
  static constexpr std::array<size_t, kSizeCount> kSignBase = {kSign64, kSign32, kSign16, kSign8};
  static constexpr std::array<size_t, kSizeCount> kLevelBase = {kLevel64, kLevel32, kLevel16,
                                                                kLevel8};
  static constexpr std::array<size_t, kSizeCount> kDcTreeOffset = {12288, 8192, 4096, 0};

  // All six tables in one run of zero pages (a zero model is a model at its start), so a
  // reset returns them to the system and a file touches only the pages its symbols reach.
  ZeroedPages pages_;
  BitModel* group1_;
  BitModel* group2_;
  BitModel* run8_;
  BitModel* run16_;
  BitModel* runTree32_;
  BitModel* runTree64_;
};

}  // namespace tav
