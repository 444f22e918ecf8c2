// SPDX-License-Identifier: Apache-2.0
// Every adaptive bit model of the coefficient and partition syntax, with its indexing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bitstream/range_coder.h"
#include "common/zeroed_pages.h"

namespace tav {

// Block sizes by their size index, as the syntax numbers them.
inline constexpr int kSizeCount = 4;
constexpr int blockSizeOf(int sizeIndex) { return 64 >> sizeIndex; }  // 0:64 1:32 2:16 3:8
constexpr int sizeIndexOf(int size) { return size == 64 ? 0 : size == 32 ? 1 : size == 16 ? 2 : 3; }
constexpr int spanOf(int sizeIndex) { return 8 >> sizeIndex; }  // in 8x8 cells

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

  BitModel* modeRow() { return &group1_[kModeRow]; }
  BitModel* signTable(int sizeIndex) { return &group1_[kSignBase[sizeIndex]]; }
  BitModel* levelTable(int sizeIndex) { return &group2_[kLevelBase[sizeIndex]]; }
  BitModel* dcTree(int sizeIndex) { return &group2_[kDcRegion + kDcTreeOffset[sizeIndex]]; }
  BitModel* run8() { return run8_; }
  BitModel* run16() { return run16_; }
  // 1024 (32x32) or 4096 (64x64) BucketTrees, by previous run.
  BitModel* runTrees(int sizeIndex) { return sizeIndex == 0 ? runTree64_ : runTree32_; }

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

// The 8x8-cell coverage map of a superblock. A cell is covered when its entry has reached
// the current mark; raising the mark frees every cell at once, so the map is never cleared.
struct BlockSizeMap {
  std::array<uint32_t, 64> cells{};
  uint32_t mark = 1;

  bool isFree(int cellX, int cellY) const { return cells[cellY * 8 + cellX] < mark; }
  void cover(int cellX, int cellY, int span) {
    for (int cy = cellY; cy < cellY + span; ++cy)
      for (int cx = cellX; cx < cellX + span; ++cx) cells[cy * 8 + cx] = mark;
  }
  bool allFree(int cellX, int cellY, int span) const {
    for (int cy = cellY; cy < cellY + span; ++cy)
      for (int cx = cellX; cx < cellX + span; ++cx)
        if (!isFree(cx, cy)) return false;
    return true;
  }
  void nextSuperblock() { ++mark; }
};

// DC predictors by size index and plane class; they carry across planes.
using DcPredictors = std::array<std::array<int32_t, 4>, kSizeCount>;

// Block modes: 0..2 repeat 8/16/32, 3..6 code 8/16/32/64, 7 or more keep.
inline constexpr int kModeKeep = 7;
constexpr int modeSizeIndex(int mode) {  // for modes 0..6
  return mode < 3 ? 3 - mode : 6 - mode;
}
constexpr bool modeIsRepeat(int mode) { return mode < 3; }
constexpr int repeatMode(int sizeIndex) { return 3 - sizeIndex; }
constexpr int codedMode(int sizeIndex) { return 6 - sizeIndex; }

}  // namespace tav
