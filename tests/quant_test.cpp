// SPDX-License-Identifier: Apache-2.0
// Tests of the quantisation matrices, the quantiser with its magnitude limit, and the
// dequantiser's wrapping product.
#include "format/quant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tav {
namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

struct MultiplierCase {
  int size, quality, planeClass;
  int index;
  int32_t forward;
};

TEST(QuantTable, MultiplierExamples) {
  const MultiplierCase cases[] = {
      {8, 200, 2, 0, 4325},   {8, 200, 2, 1, 3293},   {8, 200, 2, 8, 3135},  {8, 200, 2, 63, 28},
      {8, 200, 0, 0, 3381},   {8, 200, 0, 1, 2572},   {8, 200, 0, 8, 2428},  {8, 200, 0, 63, 21},
      {64, 200, 2, 0, 6998},  {8, 1000, 0, 0, 16905}, {8, 1000, 0, 7, 1296}, {8, 1000, 0, 63, 105},
      {8, 1000, 2, 8, 15676}, {8, 1000, 2, 63, 141},  {8, 1, 0, 0, 17},      {8, 1, 0, 7, 1},
      {8, 1, 2, 8, 16},       {64, 1, 0, 0, 27},
  };
  for (const MultiplierCase& c : cases) {
    QuantTable table;
    buildQuantTable(table, c.size, c.quality, c.planeClass);
    EXPECT_EQ(table.forward[c.index], c.forward)
        << "N " << c.size << " q " << c.quality << " class " << c.planeClass << " i " << c.index;
  }
}

TEST(QuantTable, FirstRows) {
  struct RowCase {
    int quality, planeClass;
    std::vector<int32_t> row;
  };
  const RowCase cases[] = {
      {1000, 2, {21623, 16467, 12295, 9019, 6412, 4355, 2790, 1671}},
      {1000, 0, {16905, 12858, 9589, 7025, 4989, 3384, 2166, 1296}},
      {200, 0, {3381, 2572, 1918, 1405, 998, 677, 433, 259}},
      {1, 2, {22, 16, 12, 9, 6, 4, 3, 2}},
      {1, 0, {17, 13, 10, 7, 5, 3, 2, 1}},
  };
  for (const RowCase& c : cases) {
    QuantTable table;
    buildQuantTable(table, 8, c.quality, c.planeClass);
    EXPECT_EQ(std::vector<int32_t>(table.forward.begin(), table.forward.begin() + 8), c.row)
        << "q " << c.quality << " class " << c.planeClass;
  }
}

TEST(QuantTable, InverseMultipliers) {
  QuantTable table;
  buildQuantTable(table, 8, 200, 2);
  EXPECT_EQ(table.inverse[0], 248292);
  EXPECT_EQ(table.inverse[63], 38012837);
  buildQuantTable(table, 8, 1000, 0);
  EXPECT_EQ(table.inverse[0], 63517);
  EXPECT_EQ(table.inverse[63], 10251717);
  buildQuantTable(table, 64, 200, 2);
  EXPECT_EQ(table.inverse[0], 153431);
}

// Every multiplier of a table against the formula worked position by position (the library
// shares the position terms between tables, mirrors them across the diagonal and rounds
// without std::round).
void expectFormula(int n, int quality, int planeClass) {
  const auto q15 = [](double v) {
    const double rounded = std::round(v * 32768.0);
    return rounded > 2147483647.0 ? kInt32Min : static_cast<int32_t>(rounded);
  };
  QuantTable table;
  buildQuantTable(table, n, quality, planeClass);
  const bool chroma = planeClass < 2;
  const double a = chroma ? 300.0 : 200.0, b = chroma ? 550.0 : 430.0;
  for (int i = 0; i < n * n; ++i) {
    const double sq = static_cast<double>((i % n + 1) * (i % n + 1)) +
                      static_cast<double>((i / n + 1) * (i / n + 1));
    const double d = std::sqrt(sq) * (1.0 / n);
    const double f = std::exp(d * d + d * d) + 1.0;
    const double s = quality / ((d * 4.0 + 1.0) * (i * (a / (n * n)) + b));
    ASSERT_EQ(table.forward[i], q15(s / f)) << n << " q" << quality << " i " << i;
    ASSERT_EQ(table.inverse[i], q15(f / s)) << n << " q" << quality << " i " << i;
  }
}

TEST(QuantTable, EveryMultiplierFollowsTheFormula) {
  for (const int n : {8, 16, 32, 64}) {
    for (const int quality : {1, 2, 5, 57, 200, 999, 1000}) {
      for (const int planeClass : {0, 1, 2, 3}) {
        ASSERT_NO_FATAL_FAILURE(expectFormula(n, quality, planeClass));
      }
    }
  }
}

// Every quality a file can carry, for both sets of constants: the rounding meets halves and
// the overflowing inverses somewhere in here if it ever parts from std::round.
TEST(QuantTable, EveryQualityFollowsTheFormula) {
  for (const int n : {8, 16}) {
    for (int quality = 1; quality <= 1000; ++quality) {
      for (const int planeClass : {0, 2}) {
        ASSERT_NO_FATAL_FAILURE(expectFormula(n, quality, planeClass));
      }
    }
  }
}

// At quality 1 the out-of-range inverse multipliers sit exactly where the forward ones
// are 0, and the luma 8x8 table has six of them.
TEST(QuantTable, QualityOneZeros) {
  QuantTable table;
  buildQuantTable(table, 8, 1, 2);
  int zeros = 0;
  for (size_t i = 0; i < table.forward.size(); ++i) {
    if (table.forward[i] == 0) {
      ++zeros;
      EXPECT_EQ(table.inverse[i], kInt32Min) << i;
    }
  }
  EXPECT_EQ(zeros, 6);
  EXPECT_EQ(table.inverse[63], kInt32Min);
  buildQuantTable(table, 8, 1, 0);
  EXPECT_EQ(table.inverse[63], kInt32Min);
  EXPECT_EQ(table.inverse[0], 63516569);
}

// The 32-bit overflow of the inverse appears only up to quality 3 (luma) or 4 (chroma).
TEST(QuantTable, InverseOverflowOnlyAtLowestQualities) {
  for (int size : {8, 16, 32, 64}) {
    for (int planeClass : {0, 2}) {
      const int lastOverflowing = planeClass == 0 ? 4 : 3;
      for (int quality = lastOverflowing + 1; quality <= lastOverflowing + 2; ++quality) {
        QuantTable table;
        buildQuantTable(table, size, quality, planeClass);
        for (int32_t m : table.inverse) ASSERT_GT(m, 0) << size << " q " << quality;
      }
    }
  }
}

bool sameTables(const QuantTable& a, const QuantTable& b) {
  return a.size == b.size && a.quality == b.quality && a.forward == b.forward &&
         a.inverse == b.inverse;
}

TEST(QuantTable, QualityClampAndClasses) {
  QuantTable one, zero, negative, top, huge;
  buildQuantTable(one, 16, 1, 2);
  buildQuantTable(zero, 16, 0, 2);
  buildQuantTable(negative, 16, -40, 2);
  buildQuantTable(top, 16, 1000, 2);
  buildQuantTable(huge, 16, 5000, 2);
  EXPECT_EQ(zero.quality, 1);
  EXPECT_EQ(huge.quality, 1000);
  EXPECT_TRUE(sameTables(one, zero));
  EXPECT_TRUE(sameTables(one, negative));
  EXPECT_TRUE(sameTables(top, huge));

  QuantTable class0, class1, class2, class3;
  buildQuantTable(class0, 32, 300, 0);
  buildQuantTable(class1, 32, 300, 1);
  buildQuantTable(class2, 32, 300, 2);
  buildQuantTable(class3, 32, 300, 3);
  EXPECT_TRUE(sameTables(class0, class1));
  EXPECT_TRUE(sameTables(class2, class3));
  EXPECT_FALSE(sameTables(class0, class2));
  EXPECT_EQ(class0.forward.size(), 32u * 32u);
}

// Forward times inverse stays near 2^30 wherever both are meaningful, so levels come back
// near their coefficients; and the largest transform output times the largest forward
// multiplier fits the format's 32-bit product.
TEST(QuantTable, MultipliersPairUpAndFit) {
  for (int size : {8, 16, 32, 64}) {
    for (int planeClass : {0, 2}) {
      for (int quality : {200, 1000}) {
        QuantTable table;
        buildQuantTable(table, size, quality, planeClass);
        for (size_t i = 0; i < table.forward.size(); ++i) {
          const int64_t fwd = table.forward[i];
          ASSERT_LE(fwd * 32640 + 16383, int64_t{std::numeric_limits<int32_t>::max()});
          if (fwd >= 64) {
            const double ratio = static_cast<double>(fwd) * table.inverse[i] / (1 << 30);
            ASSERT_NEAR(ratio, 1.0, 1.0 / 64) << size << " " << i;
          }
        }
      }
    }
  }
}

// Test-only table with one multiplier everywhere.
QuantTable flatTable(int size, int32_t forward, int32_t inverse) {
  QuantTable table;
  table.size = size;
  table.quality = 1000;
  table.forward.assign(size_t(size) * size, forward);
  table.inverse.assign(size_t(size) * size, inverse);
  return table;
}

TEST(Quantise, RoundingOfHalves) {
  // With a multiplier of 1 the product is the coefficient itself.
  const QuantTable table = flatTable(8, 1, 0);
  const int32_t cases[][2] = {{16384, 0},  {-16384, -1}, {16385, 1}, {-16385, -1},
                              {-16383, 0}, {32767, 1},   {0, 0},     {49152, 1}};
  for (const auto& c : cases) {
    std::vector<int32_t> coefficients(64, 0), levels(64, 99);
    coefficients[5] = c[0];
    quantise(table, coefficients.data(), levels.data());
    EXPECT_EQ(levels[5], c[1]) << c[0];
    EXPECT_EQ(levels[0], 0);
  }
}

TEST(Quantise, MagnitudeLimit) {
  // 32768 is one in Q15, so levels equal coefficients before the limit.
  const QuantTable table64 = flatTable(64, 32768, 32768);
  std::vector<int32_t> coefficients(64 * 64, 0), levels(64 * 64, 99);
  coefficients[0] = 32640;  // twice 255 * 64
  coefficients[1] = -3;
  coefficients[2] = 1;
  coefficients[4095] = -16321;
  quantise(table64, coefficients.data(), levels.data());
  EXPECT_EQ(levels[0], 16320);
  EXPECT_EQ(levels[1], -1);
  EXPECT_EQ(levels[2], 0);
  EXPECT_EQ(levels[3], 0);
  EXPECT_EQ(levels[4095], -8160);

  // A negative maximum sets the scale as well.
  coefficients.assign(64 * 64, 0);
  coefficients[7] = -32640;
  coefficients[8] = 32639;
  quantise(table64, coefficients.data(), levels.data());
  EXPECT_EQ(levels[7], -16320);
  EXPECT_EQ(levels[8], 16319);

  // Exactly 255 * N is left alone.
  const QuantTable table8 = flatTable(8, 32768, 32768);
  std::vector<int32_t> block(64), out(64);
  for (int i = 0; i < 64; ++i) block[i] = (i * 37) % 2040 - 1000;
  block[9] = -2040;
  quantise(table8, block.data(), out.data());
  EXPECT_EQ(out, block);
  block[9] = 2041;
  quantise(table8, block.data(), out.data());
  EXPECT_EQ(out[9], 2040);
  EXPECT_EQ(out[1], int32_t(int64_t{block[1]} * 2040 / 2041));
}

TEST(Quantise, RealTableMatchesFormula) {
  QuantTable table;
  buildQuantTable(table, 16, 700, 2);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> dist(-4000, 4000);
  std::vector<int32_t> coefficients(256), levels(256);
  for (int32_t& c : coefficients) c = dist(rng);
  quantise(table, coefficients.data(), levels.data());
  for (size_t i = 0; i < 256; ++i) {
    // Floor of (c f + 16383) / 32768, written as a division rounding down.
    const int64_t num = int64_t{coefficients[i]} * table.forward[i] + 16383;
    const int64_t expected = num >= 0 ? num / 32768 : -((-num + 32767) / 32768);
    ASSERT_EQ(levels[i], expected) << i;
  }
}

TEST(Dequantise, RoundingAndWrapping) {
  struct Case {
    int32_t level, inverse, expected;
  };
  const Case cases[] = {
      {-1, 16384, -1},         {1, 16384, 0},
      {3, 32768, 3},           {-5, 49152, -8},        // -245760 + 16383 >> 15
      {2, 1 << 30, -65536},                            // 2^31 wraps to -2^31
      {1, kInt32Min, -65536},                          // the stored overflow marker
      {-1, kInt32Min, -65536}, {70000, 70000, 18464},  // 4.9e9 wraps to 605032704
      {0, kInt32Min, 0},
  };
  for (const Case& c : cases) {
    const QuantTable table = flatTable(8, 0, c.inverse);
    std::vector<int32_t> levels(64, 0), out(64, 99);
    levels[10] = c.level;
    dequantise(table, levels.data(), out.data());
    EXPECT_EQ(out[10], c.expected) << c.level << " * " << c.inverse;
    EXPECT_EQ(out[0], 0);
  }
}

// A level dequantises back to within half a step of its coefficient, plus what the rounding
// of the two multipliers adds (below 1/512 of the value once the forward one is 256 or more).
TEST(Dequantise, RoundTripStaysWithinHalfAStep) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> dist(-3000, 3000);
  for (int size : {8, 16, 32, 64}) {
    QuantTable table;
    buildQuantTable(table, size, 1000, 2);
    const size_t count = size_t(size) * size;
    std::vector<int32_t> coefficients(count), levels(count), back(count);
    for (int round = 0; round < 4; ++round) {
      for (int32_t& c : coefficients) c = dist(rng);
      quantise(table, coefficients.data(), levels.data());
      dequantise(table, levels.data(), back.data());
      for (size_t i = 0; i < count; ++i) {
        if (table.forward[i] < 256) continue;
        const double step = table.inverse[i] / 32768.0;
        ASSERT_LE(std::abs(back[i] - coefficients[i]), step / 2 + 8) << size << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tav
