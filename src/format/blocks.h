// SPDX-License-Identifier: Apache-2.0
// The format's vocabulary of blocks, shared by the encoder and the decoder: block sizes and
// their indexes, plane classes, block modes, the cell map of a superblock, DC predictors.
#pragma once

#include <array>
#include <cstdint>

namespace tav {

// Block sizes by their size index, as the syntax numbers them.
inline constexpr int kSizeCount = 4;
inline constexpr int kIndex64 = 0;
inline constexpr int kIndex32 = 1;
inline constexpr int kIndex16 = 2;
inline constexpr int kIndex8 = 3;
constexpr int blockSizeOf(int sizeIndex) { return 64 >> sizeIndex; }  // 0:64 1:32 2:16 3:8
constexpr int sizeIndexOf(int size) { return size == 64 ? 0 : size == 32 ? 1 : size == 16 ? 2 : 3; }
constexpr int spanOf(int sizeIndex) { return 8 >> sizeIndex; }  // in 8x8 cells

// Plane classes: 4:2:0 codes V, U, Y and alpha as 0, 1, 2, 2; 4:4:4 codes channel c as c, so
// its alpha is class 3. Classes 0 and 1 take the chroma quantisation, the others the luma one.
inline constexpr int kClassV = 0;
inline constexpr int kClassU = 1;
inline constexpr int kClassY = 2;
inline constexpr int kClassChannelAlpha = 3;
constexpr bool isChromaClass(int planeClass) { return planeClass < kClassY; }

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
