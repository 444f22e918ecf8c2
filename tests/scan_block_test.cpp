// SPDX-License-Identifier: Apache-2.0
// Tests of the zigzag orders and of block gathers and stores in planes and channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "format/block_access_fast.h"
#include "format/block_access.h"
#include "format/zigzag.h"

namespace tav {
namespace {

TEST(Zigzag, Starts) {
  const auto start = [](int size) {
    const std::span<const uint16_t> order = zigzagOrder(size);
    return std::vector<int>(order.begin(), order.begin() + 12);
  };
  EXPECT_EQ(start(16), (std::vector<int>{0, 1, 16, 32, 17, 2, 3, 18, 33, 48, 64, 49}));
  EXPECT_EQ(start(64), (std::vector<int>{0, 1, 64, 128, 65, 2, 3, 66, 129, 192, 256, 193}));
  // The same walk for 32, given as (row, column).
  const int rowCol[][2] = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {1, 1}, {0, 2},
                           {0, 3}, {1, 2}, {2, 1}, {3, 0}, {4, 0}};
  const std::span<const uint16_t> order32 = zigzagOrder(32);
  for (size_t p = 0; p < std::size(rowCol); ++p) {
    EXPECT_EQ(order32[p], rowCol[p][0] * 32 + rowCol[p][1]) << p;
  }
}

TEST(Zigzag, PermutationsEndingInTheCorner) {
  for (int size : {16, 32, 64}) {
    const std::span<const uint16_t> order = zigzagOrder(size);
    ASSERT_EQ(order.size(), size_t(size) * size);
    EXPECT_EQ(order.back(), size * size - 1);
    std::vector<uint16_t> sorted(order.begin(), order.end());
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << size;
    // Consecutive positions are neighbours on a diagonal or step along the border.
    for (size_t p = 1; p < order.size(); ++p) {
      const int dr = order[p] / size - order[p - 1] / size;
      const int dc = order[p] % size - order[p - 1] % size;
      ASSERT_TRUE(std::abs(dr) <= 1 && std::abs(dc) <= 1) << size << " at " << p;
    }
  }
  EXPECT_TRUE(zigzagOrder(8).empty());
}

TEST(Zigzag, ScanFollowsOrder) {
  std::vector<int32_t> matrix(32 * 32), list(32 * 32);
  for (size_t i = 0; i < matrix.size(); ++i) matrix[i] = int32_t(i) * 3 - 7;
  zigzagScan(matrix.data(), list.data(), 32);
  const std::span<const uint16_t> order = zigzagOrder(32);
  for (size_t p = 0; p < list.size(); ++p) ASSERT_EQ(list[p], matrix[order[p]]);
}

// Reconstruction values 1..N*N so each stored sample names its block entry.
std::vector<int32_t> numberedBlock(int size) {
  std::vector<int32_t> block(size_t(size) * size);
  for (size_t i = 0; i < block.size(); ++i) block[i] = int32_t(i % 250) + 1;
  return block;
}

constexpr uint8_t kUntouched = 0xEE;

TEST(PlaneBlock, StoreWrapsPastTheRightEdge) {
  const int w = 70, h = 20;
  std::vector<uint8_t> plane(size_t(w) * h, kUntouched);
  const std::vector<int32_t> block = numberedBlock(8);
  storePlaneBlock(plane.data(), w, h, 64, 8, 8, block.data());
  std::vector<uint8_t> expected(plane.size(), kUntouched);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 6; ++c) expected[size_t(8 + r) * w + 64 + c] = uint8_t(block[r * 8 + c]);
    for (int c = 6; c < 8; ++c) expected[size_t(9 + r) * w + c - 6] = uint8_t(block[r * 8 + c]);
  }
  EXPECT_EQ(plane, expected);

  // The gather reads the same wrapped positions back.
  std::vector<int32_t> gathered(64, -1);
  gatherPlaneBlock(plane.data(), w, h, 64, 8, 8, gathered.data());
  EXPECT_EQ(gathered, block);
}

TEST(PlaneBlock, DropsAtAndPastTheLastSample) {
  // W = 40, H = 40, block of 32 at (0, 32): rows 0..7 written, 8..31 dropped.
  {
    const int w = 40, h = 40;
    std::vector<uint8_t> plane(size_t(w) * h, kUntouched);
    const std::vector<int32_t> block = numberedBlock(32);
    storePlaneBlock(plane.data(), w, h, 0, 32, 32, block.data());
    std::vector<uint8_t> expected(plane.size(), kUntouched);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 32; ++c) expected[size_t(32 + r) * w + c] = uint8_t(block[r * 32 + c]);
    }
    EXPECT_EQ(plane, expected);

    // The dropped rows repeat the last row inside (each entry takes the one above it).
    std::vector<int32_t> gathered(32 * 32, -5);
    gatherPlaneBlock(plane.data(), w, h, 0, 32, 32, gathered.data());
    for (int i = 0; i < 32 * 32; ++i) {
      ASSERT_EQ(gathered[i], i < 8 * 32 ? block[i] : block[7 * 32 + i % 32]) << i;
    }
  }
  // W = 70, H = 16, 8x8 at (64, 8): the wrap of the last block row lands at index W * H.
  {
    const int w = 70, h = 16;
    std::vector<uint8_t> plane(size_t(w) * h, kUntouched);
    const std::vector<int32_t> block = numberedBlock(8);
    storePlaneBlock(plane.data(), w, h, 64, 8, 8, block.data());
    EXPECT_EQ(plane[size_t(15) * w + 69], block[7 * 8 + 5]);
    EXPECT_EQ(plane[size_t(15) * w + 1], block[6 * 8 + 7]);
    std::vector<int32_t> gathered(64, -5);
    gatherPlaneBlock(plane.data(), w, h, 64, 8, 8, gathered.data());
    EXPECT_EQ(gathered[7 * 8 + 5], block[7 * 8 + 5]);
    EXPECT_EQ(gathered[7 * 8 + 6], block[6 * 8 + 6]);
    EXPECT_EQ(gathered[7 * 8 + 7], block[6 * 8 + 7]);
  }
  // W = 10, H = 2, 8x8 at (8, 1): only indexes 18 and 19 are inside. The rest of the first row
  // repeats the entry to its left, every later row the row above.
  {
    const int w = 10, h = 2;
    std::vector<uint8_t> plane(size_t(w) * h);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(10 + i);
    std::vector<int32_t> gathered(64, -5);
    gatherPlaneBlock(plane.data(), w, h, 8, 1, 8, gathered.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(gathered[i], i % 8 == 0 ? 28 : 29) << i;
  }
  // A block with no sample inside keeps what the previous gather left.
  {
    const std::vector<uint8_t> plane(16, 3);
    std::vector<int32_t> gathered(64, -5);
    gatherPlaneBlock(plane.data(), 4, 4, 0, 8, 8, gathered.data());
    EXPECT_EQ(gathered, std::vector<int32_t>(64, -5));
    gatherChannelBlock(plane.data(), 4, 4, 1, 4, 0, 8, 0, gathered.data());
    EXPECT_EQ(gathered, std::vector<int32_t>(64, -5));
  }
}

TEST(ChannelBlock, StoreClipsWithoutWrapping) {
  const int w = 70, h = 20, channels = 4, channel = 1;
  std::vector<uint8_t> image(size_t(w) * h * channels, kUntouched);
  const std::vector<int32_t> block = numberedBlock(16);
  storeChannelBlock(image.data(), w, h, channels, 64, 8, 16, channel, block.data());
  std::vector<uint8_t> expected(image.size(), kUntouched);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 6; ++c) {
      expected[(size_t(8 + r) * w + 64 + c) * channels + channel] = uint8_t(block[r * 16 + c]);
    }
  }
  EXPECT_EQ(image, expected);

  // Entries outside take the sample at the clamped coordinates.
  std::vector<int32_t> gathered(16 * 16, -5);
  gatherChannelBlock(image.data(), w, h, channels, 64, 8, 16, channel, gathered.data());
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      ASSERT_EQ(gathered[r * 16 + c], block[std::min(r, 11) * 16 + std::min(c, 5)]);
    }
  }
}

TEST(BlockStore, ClampsSamples) {
  const int32_t cases[][2] = {{-20, 0},   {300, 255}, {128, 128},     {0, 0},          {255, 255},
                              {256, 255}, {-1, 0},    {INT32_MIN, 0}, {INT32_MAX, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(clampSample(c[0]), c[1]);
    std::vector<int32_t> block(64, c[0]);
    uint8_t plane[64];
    uint8_t image[64 * 3];
    storePlaneBlock(plane, 8, 8, 0, 0, 8, block.data());
    storeChannelBlock(image, 8, 8, 3, 0, 0, 8, 2, block.data());
    EXPECT_EQ(plane[63], c[1]) << c[0];
    EXPECT_EQ(image[63 * 3 + 2], c[1]) << c[0];
  }
}

// Exactly sized buffers: any stray write past the single pixel shows under the sanitizers.
TEST(BlockStore, OnePixelPicture) {
  std::vector<int32_t> block(64 * 64, 77);
  block[0] = 42;
  std::vector<uint8_t> image(4, kUntouched);
  storeChannelBlock(image.data(), 1, 1, 4, 0, 0, 64, 3, block.data());
  EXPECT_EQ(image, (std::vector<uint8_t>{kUntouched, kUntouched, kUntouched, 42}));
  std::vector<uint8_t> plane(1, kUntouched);
  storePlaneBlock(plane.data(), 1, 1, 0, 0, 64, block.data());
  EXPECT_EQ(plane[0], 42);

  // The one sample fills the whole block under both rules.
  std::vector<int32_t> gathered(64 * 64, -5);
  gatherChannelBlock(image.data(), 1, 1, 4, 0, 0, 64, 3, gathered.data());
  EXPECT_EQ(gathered, std::vector<int32_t>(64 * 64, 42));
  std::fill(gathered.begin(), gathered.end(), -5);
  gatherPlaneBlock(plane.data(), 1, 1, 0, 0, 64, gathered.data());
  EXPECT_EQ(gathered, std::vector<int32_t>(64 * 64, 42));
}

// Inside the picture both forms give back what they stored, at any block position.
TEST(BlockStore, GatherInvertsStoreInside) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> sample(0, 255);
  const int w = 150, h = 90;
  std::vector<uint8_t> plane(size_t(w) * h), image(size_t(w) * h * 3);
  for (int size : {8, 16, 32, 64}) {
    std::uniform_int_distribution<int> px(0, w - size), py(0, h - size);
    for (int round = 0; round < 5; ++round) {
      std::vector<int32_t> block(size_t(size) * size), back(block.size());
      for (int32_t& v : block) v = sample(rng);
      const int x = px(rng), y = py(rng);
      storePlaneBlock(plane.data(), w, h, x, y, size, block.data());
      gatherPlaneBlock(plane.data(), w, h, x, y, size, back.data());
      ASSERT_EQ(back, block);
      storeChannelBlock(image.data(), w, h, 3, x, y, size, 0, block.data());
      gatherChannelBlock(image.data(), w, h, 3, x, y, size, 0, back.data());
      ASSERT_EQ(back, block);
    }
  }
}

}  // namespace
}  // namespace tav
