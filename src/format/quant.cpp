// SPDX-License-Identifier: Apache-2.0
// Quantisation matrices derived from quality and plane class; quantiser and dequantiser.
#include "format/quant.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/vector_clones.h"

namespace tav {

namespace {

// Q15 multiplier rounded halves away from zero; out-of-range values (only inverse
// multipliers at qualities up to 4, where the forward one is 0) become INT32_MIN. Every
// multiplier is positive, so the rounding is the whole part, exact through int64_t, plus one
// where the fraction left (exact below 2^52) is a half or more: std::round's result without a
// call and a branch per multiplier.
int32_t toQ15(double value) {
  const double scaled = value * 32768.0;
  // Values from here round to 2^31 or more.
  if (!(scaled < 2147483647.5)) return std::numeric_limits<int32_t>::min();
  const int64_t whole = static_cast<int64_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  return static_cast<int32_t>(whole + (fraction >= 0.5 ? 1 : 0));
}

// The parts of a multiplier that depend on the position alone: d, the scaled distance from
// the DC, and f = exp(2 d^2) + 1. They are the same for every quality and plane class, and
// symmetric in row and column, so each size's exponentials are worked out once.
struct PositionTerms {
  std::vector<double> d;
  std::vector<double> f;
};

PositionTerms computePositionTerms(int n) {
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  PositionTerms terms{std::vector<double>(count), std::vector<double>(count)};
  const double invN = 1.0 / static_cast<double>(n);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) {
      const double sqC = static_cast<double>((c + 1) * (c + 1));
      const double sqR = static_cast<double>((r + 1) * (r + 1));
      // The sum is the same either way round, so (r, c) mirrors (c, r) exactly.
      const double d = std::sqrt(sqC + sqR) * invN;
      const double f = std::exp(d * d + d * d) + 1.0;
      for (const size_t i : {static_cast<size_t>(r) * n + c, static_cast<size_t>(c) * n + r}) {
        terms.d[i] = d;
        terms.f[i] = f;
      }
    }
  }
  return terms;
}

const PositionTerms& positionTerms(int n) {
  static const std::array<PositionTerms, 4> bySize = {
      computePositionTerms(8), computePositionTerms(16), computePositionTerms(32),
      computePositionTerms(64)};
  return bySize[n == 8 ? 0 : n == 16 ? 1 : n == 32 ? 2 : 3];
}

}  // namespace

void buildQuantTable(QuantTable& table, int size, int quality, int planeClass) {
  const int q = quality > 1000 ? 1000 : (quality < 1 ? 1 : quality);
  const bool chroma = planeClass == kClassV || planeClass == kClassU;
  const double a = chroma ? 300.0 : 200.0;
  const double b = chroma ? 550.0 : 430.0;
  const int n = size;
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);

  table.size = n;
  table.quality = q;
  table.forward.resize(count);
  table.inverse.resize(count);

  const bool standard = n == 8 || n == 16 || n == 32 || n == 64;
  const PositionTerms own = standard ? PositionTerms{} : computePositionTerms(n);
  const PositionTerms& terms = standard ? positionTerms(n) : own;
  const double* d = terms.d.data();
  const double* f = terms.f.data();
  int32_t* forward = table.forward.data();
  int32_t* inverse = table.inverse.data();
  // The operation order below fixes the doubles, and with them every rounded multiplier.
  const double scaleA = a / static_cast<double>(n * n);
  for (size_t i = 0; i < count; ++i) {
    const double s =
        static_cast<double>(q) / ((d[i] * 4.0 + 1.0) * (static_cast<double>(i) * scaleA + b));
    forward[i] = toQ15(s / f[i]);
    inverse[i] = toQ15(f[i] / s);
  }
}

void buildQuantTables(QuantTables& tables, int quality, int planeClass) {
  for (int s = 0; s < kSizeCount; ++s)
    buildQuantTable(tables[s], blockSizeOf(s), quality, planeClass);
}

TAV_CLONE_BODY void quantiseBody(const QuantTable& table, const int32_t* coefficients,
                                 int32_t* levels) {
  const int n = table.size;
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  const int32_t* fwd = table.forward.data();
  // The format's signed 32-bit product, formed without overflow as unsigned; transform outputs
  // from 8-bit samples (at most 32640 in magnitude) never wrap it.
  int32_t largest = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t product =
        static_cast<uint32_t>(coefficients[i]) * static_cast<uint32_t>(fwd[i]) + 16383u;
    const int32_t level = static_cast<int32_t>(product) >> 15;
    levels[i] = level;
    const int32_t magnitude = level < 0 ? -level : level;
    largest = magnitude > largest ? magnitude : largest;
  }
  const int64_t limit = int64_t{255} * n;
  if (largest > limit) {
    // The largest level lands on exactly 255 N; the rest shrink with it, toward zero.
    for (size_t i = 0; i < count; ++i) {
      levels[i] = static_cast<int32_t>(int64_t{levels[i]} * limit / largest);
    }
  }
}
TAV_VECTOR_CLONES(void, quantise,
                  (const QuantTable& table, const int32_t* coefficients, int32_t* levels),
                  (table, coefficients, levels))

TAV_CLONE_BODY void dequantiseBody(const QuantTable& table, const int32_t* levels,
                                   int32_t* dequantised) {
  const int n = table.size;
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
  const int32_t* inv = table.inverse.data();
  for (size_t i = 0; i < count; ++i) {
    dequantised[i] = dequantiseLevel(levels[i], inv[i]);
  }
}
TAV_VECTOR_CLONES(void, dequantise,
                  (const QuantTable& table, const int32_t* levels, int32_t* dequantised),
                  (table, levels, dequantised))

}  // namespace tav
