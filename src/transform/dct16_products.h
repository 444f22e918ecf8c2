// SPDX-License-Identifier: Apache-2.0
// The 16x16 forward transform's products, written once over the number of double lanes: the
// plain definition and the vector kernels' shared body.
#pragma once

#include <cstdint>

#include "transform/dct16.h"

namespace tav::dct {

// The definition: the two products of the format, one sum at a time.
void forwardDct16Plain(const int32_t* samples, int32_t* coefficients);

// Halves away from zero, as std::round but without a library call: adding the double just
// below one half and truncating is exact for every double. Results saturate at the int32
// range, which sample blocks stay far inside.
constexpr double kDoubleJustBelowHalf = 0.49999999999999994;

// W doubles side by side: W = 2 fills an SSE2 register, W = 4 an AVX one.
template <int W>
struct DoubleLanes;
template <>
struct DoubleLanes<2> {
  using Doubles = double __attribute__((vector_size(16)));
  using Ints = int32_t __attribute__((vector_size(8)));
};
template <>
struct DoubleLanes<4> {
  using Doubles = double __attribute__((vector_size(32)));
  using Ints = int32_t __attribute__((vector_size(16)));
};

// Z = B^T X, then Y = Z B. Each sum starts from zero and runs over its index in ascending
// order; the lanes of a vector are independent sums, so every value is the plain scalar
// product-and-sum sequence.
template <int W>
[[gnu::always_inline]] inline void forwardDct16Products(const Dct16Matrix& b,
                                                        const int32_t* samples,
                                                        int32_t* coefficients) {
  using Doubles = typename DoubleLanes<W>::Doubles;
  using Ints = typename DoubleLanes<W>::Ints;
  constexpr int kGroups = 16 / W;
  Doubles x[16][kGroups];
  for (int r = 0; r < 16; ++r) {
    for (int q = 0; q < kGroups; ++q) {
      Ints s;
      __builtin_memcpy(&s, samples + r * 16 + q * W, sizeof s);
      x[r][q] = __builtin_convertvector(s, Doubles);
    }
  }
  double z[16][16];
  for (int k = 0; k < 16; ++k) {
    Doubles sum[kGroups] = {};
    for (int n = 0; n < 16; ++n) {
      const double bnk = b[n][k];
      for (int q = 0; q < kGroups; ++q) sum[q] += bnk * x[n][q];
    }
    __builtin_memcpy(z[k], sum, sizeof sum);
  }
  for (int k = 0; k < 16; ++k) {
    Doubles sum[kGroups] = {};
    for (int c = 0; c < 16; ++c) {
      const double zkc = z[k][c];
      for (int q = 0; q < kGroups; ++q) {
        Doubles row;
        __builtin_memcpy(&row, &b[c][q * W], sizeof row);
        sum[q] += zkc * row;
      }
    }
    for (int q = 0; q < kGroups; ++q) {
      Doubles biased = sum[q] + (sum[q] < 0.0 ? -kDoubleJustBelowHalf : kDoubleJustBelowHalf);
      biased = biased < -2147483648.0 ? -2147483648.0 : biased;
      biased = biased > 2147483647.0 ? 2147483647.0 : biased;
      const Ints rounded = __builtin_convertvector(biased, Ints);
      __builtin_memcpy(coefficients + k * 16 + q * W, &rounded, sizeof rounded);
    }
  }
}

}  // namespace tav::dct
