// SPDX-License-Identifier: Apache-2.0
// The 16x16 DCT pair: double-precision matrix products forward, a butterfly network inverse.
#include "transform/dct16.h"

#include <cmath>

#include "transform/dct_line_driver.h"
#include "transform/dct_lines.h"
#include "transform/dct_network.h"

namespace tav {
namespace {

// Built on first use and read-only afterwards, so no caller has to remember to build it.
const Dct16Matrix& dct16Matrix() {
  static const Dct16Matrix matrix = buildDct16Matrix();
  return matrix;
}

}  // namespace

Dct16Matrix buildDct16Matrix() {
  constexpr double kPi = 3.14159265358979323846;
  Dct16Matrix b{};
  for (int n = 0; n < 16; ++n) {
    const double phi = (2 * n + 1) * kPi / 32;
    b[n][0] = 0.25;
    for (int k = 1; k < 16; ++k) b[n][k] = 0.3535533905932738 * std::cos(phi * k);
  }
  return b;
}

namespace {

// Halves away from zero, as std::round but without a library call: adding the double just
// below one half and truncating is exact for every double. Results saturate at the int32
// range, which sample blocks stay far inside.
constexpr double kJustBelowHalf = 0.49999999999999994;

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
      Doubles biased = sum[q] + (sum[q] < 0.0 ? -kJustBelowHalf : kJustBelowHalf);
      biased = biased < -2147483648.0 ? -2147483648.0 : biased;
      biased = biased > 2147483647.0 ? 2147483647.0 : biased;
      const Ints rounded = __builtin_convertvector(biased, Ints);
      __builtin_memcpy(coefficients + k * 16 + q * W, &rounded, sizeof rounded);
    }
  }
}

void forwardDct16Sse2(const int32_t* samples, int32_t* coefficients) {
  forwardDct16Products<2>(dct16Matrix(), samples, coefficients);
}

#if defined(__x86_64__)
// The same source compiled for AVX2: four sums per instruction instead of two. Without fused
// multiply-add (the build forbids contraction) every product and sum is the plain one.
[[gnu::target("avx2")]] void forwardDct16Avx2(const int32_t* samples, int32_t* coefficients) {
  forwardDct16Products<4>(dct16Matrix(), samples, coefficients);
}
#endif

// The definition: the two products of the format, one sum at a time.
void forwardDct16Scalar(const int32_t* samples, int32_t* coefficients) {
  const Dct16Matrix& b = dct16Matrix();
  double x[16][16];
  for (int i = 0; i < 256; ++i) x[i / 16][i % 16] = samples[i];
  double z[16][16];
  for (int k = 0; k < 16; ++k) {
    for (int c = 0; c < 16; ++c) {
      double sum = 0.0;
      for (int n = 0; n < 16; ++n) sum += b[n][k] * x[n][c];
      z[k][c] = sum;
    }
  }
  for (int k = 0; k < 16; ++k) {
    for (int m = 0; m < 16; ++m) {
      double sum = 0.0;
      for (int c = 0; c < 16; ++c) sum += z[k][c] * b[c][m];
      double biased = sum + std::copysign(kJustBelowHalf, sum);
      if (biased < -2147483648.0) biased = -2147483648.0;
      if (biased > 2147483647.0) biased = 2147483647.0;
      coefficients[k * 16 + m] = static_cast<int32_t>(biased);
    }
  }
}

}  // namespace

void forwardDct16(const int32_t* samples, int32_t* coefficients, DctPath path) {
#if defined(__x86_64__)
  if ((path == DctPath::kAvx2 || path == DctPath::kAvx512) && dct::hasAvx2()) {
    forwardDct16Avx2(samples, coefficients);
    return;
  }
#endif
  if (path == DctPath::kScalar) {
    forwardDct16Scalar(samples, coefficients);
  } else {
    forwardDct16Sse2(samples, coefficients);
  }
}

void forwardDct16(const int32_t* samples, int32_t* coefficients) {
  forwardDct16(samples, coefficients, defaultDctPath());
}

void idctLines16(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path) {
  dct::runLines<16, dct::InverseLineKernel<16, 0>>(in, out, elementStride, lineStride, path);
}

void inverseDct16(const int32_t* coefficients, int32_t* samples) {
  const DctPath path = defaultDctPath();
  int32_t scratch[256];
  idctLines16(coefficients, scratch, 1, 16, path);
  idctLines16(scratch, samples, 16, 1, path);
}

void inverseDct16(const int32_t* coefficients, int32_t* samples, int rows, DctPath path) {
  dct::inverseLeadingRows<16, dct::InverseLineKernel<16, 0>>(coefficients, samples, rows, path);
}

void inverseDct16(const int32_t* coefficients, int32_t* samples, int rows) {
  inverseDct16(coefficients, samples, rows, defaultDctPath());
}

}  // namespace tav
