// SPDX-License-Identifier: Apache-2.0
// Zigzag scan orders of 16x16, 32x32 and 64x64 blocks, built at compile time by the walk.
#include "format/zigzag.h"

#include <array>
#include <cstddef>

namespace tav {

namespace {

// Anti-diagonals s = row + column in turn: even s upward to the right, odd s downward
// to the left.
template <int N>
constexpr std::array<uint16_t, N * N> makeZigzag() {
  std::array<uint16_t, N * N> order{};
  size_t p = 0;
  for (int s = 0; s <= 2 * N - 2; ++s) {
    const int low = s - N + 1 > 0 ? s - N + 1 : 0;
    const int high = s < N - 1 ? s : N - 1;
    if (s % 2 == 0) {
      for (int row = high; row >= low; --row) {
        order[p++] = static_cast<uint16_t>(row * N + (s - row));
      }
    } else {
      for (int row = low; row <= high; ++row) {
        order[p++] = static_cast<uint16_t>(row * N + (s - row));
      }
    }
  }
  return order;
}

constexpr std::array<uint16_t, 16 * 16> kZigzag16 = makeZigzag<16>();
constexpr std::array<uint16_t, 32 * 32> kZigzag32 = makeZigzag<32>();
constexpr std::array<uint16_t, 64 * 64> kZigzag64 = makeZigzag<64>();

}  // namespace

// Empty for any other size (8x8 blocks are coded in raster order).
std::span<const uint16_t> zigzagOrder(int size) {
  switch (size) {
    case 16: return kZigzag16;
    case 32: return kZigzag32;
    case 64: return kZigzag64;
    default: return {};
  }
}

void zigzagScan(const int32_t* matrix, int32_t* list, int size) {
  const std::span<const uint16_t> order = zigzagOrder(size);
  for (size_t p = 0; p < order.size(); ++p) {
    list[p] = matrix[order[p]];
  }
}

}  // namespace tav
