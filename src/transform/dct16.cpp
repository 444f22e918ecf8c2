// SPDX-License-Identifier: Apache-2.0
// The 16x16 DCT pair: double-precision matrix products forward, a butterfly network inverse.
#include "transform/dct16.h"

#include <cmath>

#include "transform/dct16_products.h"
#include "transform/dct_kernels.h"

namespace tav {

// Builds the 16-point cosine matrix in double precision and runs the 16x16 transform both ways.
// The forward path goes through the kernel table's forward16 entry; its plain form here multiplies
// by the matrix on both sides and rounds once, at the end. The inverse never touches the matrix:
// it runs idct16 line passes or the table's inverse16 block routine.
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

// Built on first use and read-only afterwards, so no caller has to remember to build it.
const Dct16Matrix& dct16Matrix() {
  static const Dct16Matrix matrix = buildDct16Matrix();
  return matrix;
}

void dct::forwardDct16Plain(const int32_t* samples, int32_t* coefficients) {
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
      // Truncating after the bias takes 2.5 to 3 and -2.5 to -3. The clamps must precede the cast,
      // because converting a double outside the int32 range is undefined.
      double biased = sum + std::copysign(kDoubleJustBelowHalf, sum);
      if (biased < -2147483648.0) biased = -2147483648.0;
      if (biased > 2147483647.0) biased = 2147483647.0;
      coefficients[k * 16 + m] = static_cast<int32_t>(biased);
    }
  }
}

void forwardDct16(const int32_t* samples, int32_t* coefficients) {
  dctKernels().forward16(samples, coefficients);
}

void inverseDct16(const int32_t* coefficients, int32_t* samples) {
  const DctKernels& k = dctKernels();
  int32_t scratch[256];
  k.idct16(coefficients, scratch, 1, 16, 16);
  k.idct16(scratch, samples, 16, 1, 16);
}

void inverseDct16(const int32_t* coefficients, int32_t* samples, int rows) {
  dctKernels().inverse16(coefficients, samples, rows, 16);
}

}  // namespace tav
