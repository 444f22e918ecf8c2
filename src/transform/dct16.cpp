// The 16x16 DCT pair: double-precision matrix products forward, a butterfly network inverse.
#include "transform/dct16.h"

#include <cmath>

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

void forwardDct16(const int32_t* samples, int32_t* coefficients) {
  const Dct16Matrix& b = dct16Matrix();
  // Each sum runs over its index in ascending order; the inner loops are independent sums, so
  // the compiler may vectorise them without changing a bit.
  double x[16][16];
  for (int i = 0; i < 256; ++i) x[i / 16][i % 16] = samples[i];
  double z[16][16] = {};
  for (int k = 0; k < 16; ++k) {
    for (int n = 0; n < 16; ++n) {
      const double bnk = b[n][k];
      for (int c = 0; c < 16; ++c) z[k][c] += bnk * x[n][c];
    }
  }
  double y[16][16] = {};
  for (int k = 0; k < 16; ++k) {
    for (int c = 0; c < 16; ++c) {
      const double zkc = z[k][c];
      for (int m = 0; m < 16; ++m) y[k][m] += zkc * b[c][m];
    }
  }
  for (int k = 0; k < 16; ++k) {
    for (int m = 0; m < 16; ++m) {
      const double v = y[k][m];
      // Halves away from zero; sample blocks keep |v| far inside the int32 range.
      const double r = std::round(v);
      coefficients[k * 16 + m] = r >= 2147483647.0    ? INT32_MAX
                                 : r <= -2147483648.0 ? INT32_MIN
                                                      : static_cast<int32_t>(r);
    }
  }
}

void idctLines16(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 DctPath path) {
  dct::runLines<16>(in, out, elementStride, lineStride, path,
                    [](const auto* x, auto* y) { dct::inverseLine<16, 0>(x, y); });
}

void inverseDct16(const int32_t* coefficients, int32_t* samples) {
  const DctPath path = defaultDctPath();
  int32_t scratch[256];
  idctLines16(coefficients, scratch, 1, 16, path);
  idctLines16(scratch, samples, 16, 1, path);
}

}  // namespace tav
