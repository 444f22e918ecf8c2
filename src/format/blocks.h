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
constexpr int sizeIndexOf(int size) {
  return size == 64 ? kIndex64 : size == 32 ? kIndex32 : size == 16 ? kIndex16 : kIndex8;
}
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

// Block modes: 0..2 repeat 8/16/32, 3..6 code 8/16/32/64, 7 or more keep. A mode's size index
// counts down from 8x8 within each group, so both groups are an offset less the index.
inline constexpr int kModeRepeat8 = 0;   // ..2: repeat 8x8, 16x16, 32x32 (no 64x64 repeat)
inline constexpr int kModeCoded8 = 3;    // ..6: code 8x8, 16x16, 32x32, 64x64
inline constexpr int kModeKeep = 7;
constexpr bool modeIsRepeat(int mode) { return mode < kModeCoded8; }
constexpr int modeSizeIndex(int mode) {  // for modes 0..6
  return modeIsRepeat(mode) ? kIndex8 - (mode - kModeRepeat8) : kIndex8 - (mode - kModeCoded8);
}
constexpr int repeatMode(int sizeIndex) { return kModeRepeat8 + (kIndex8 - sizeIndex); }
constexpr int codedMode(int sizeIndex) { return kModeCoded8 + (kIndex8 - sizeIndex); }
static_assert(modeSizeIndex(0) == kIndex8 && modeSizeIndex(2) == kIndex32 &&
              modeSizeIndex(3) == kIndex8 && modeSizeIndex(6) == kIndex64 &&
              repeatMode(kIndex32) == 2 && codedMode(kIndex64) == 6);

}  // namespace tav
