// SPDX-License-Identifier: Apache-2.0
// The post-filter's row loop over contiguous rows, shared by the kernels of every level (the
// SSE2 one is this loop as the baseline compiler vectorises it; the AVX2 one ends its rows with
// it). Private to each file that includes it.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace tav {
namespace {

// The mean of at most nine bytes: sum <= 255 * count and 1 <= count <= 9, where the correctly
// rounded single-precision quotient truncates to the integer one (a remainder leaves it at least
// 1/9 below the next integer, far more than its rounding error). Checked on every pair below.
[[gnu::always_inline]] constexpr int meanOf(int sum, int count) {
  return int(float(sum) / float(count));
}
constexpr bool meansAgree() {
  for (int count = 1; count <= 9; ++count)
    for (int sum = 0; sum <= 255 * count; ++sum)
      if (meanOf(sum, count) != sum / count) return false;
  return true;
}
static_assert(meansAgree(), "the float mean must equal the integer one for every 3x3 window");

// Samples 1 .. n - 2 of the middle row b, rows a and c above and below, all contiguous: one loop
// the compiler vectorises, with the sums of sigmaInner3x3.
[[gnu::always_inline]] inline void sigmaRow3x3(const uint8_t* a, const uint8_t* b,
                                               const uint8_t* c, int n, int threshold,
                                               uint8_t* out) {
  for (int x = 1; x < n - 1; ++x) {
    const int centre = b[x];
    int sum = 0;
    int count = 0;
    // Written out in the window's raster order so that the loop over x vectorises.
    const int v[9] = {a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1], c[x - 1], c[x], c[x + 1]};
    for (int k = 0; k < 9; ++k) {
      const bool near = std::abs(v[k] - centre) <= threshold;
      sum += near ? v[k] : 0;
      count += near ? 1 : 0;
    }
    out[x] = uint8_t(meanOf(sum, count));
  }
}

}  // namespace
}  // namespace tav
