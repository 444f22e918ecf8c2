// SPDX-License-Identifier: Apache-2.0
// Tests of the four DCT pairs: the format's numbers, a slow reference DCT, and plain vs vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "transform/dct16.h"
#include "transform/dct8.h"
#include "transform/dct_lanes.h"
#include "transform/dct_large.h"
#include "transform/dct_lines.h"
#include "transform/dct_network.h"

namespace tav {
namespace {

using Block = std::vector<int32_t>;
using LineOp = void (*)(const int32_t*, int32_t*, int, int, SimdLevel);
using BlockOp = void (*)(const int32_t*, int32_t*);

constexpr double kPi = 3.14159265358979323846;
// Paths the processor lacks fall back to narrower ones, so every entry is safe to run.
constexpr SimdLevel kAllPaths[] = {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2,
                                 SimdLevel::kAvx512};

// Test-only reference: the orthonormal DCT computed from its definition in double precision,
// for all n lines of a block at once.
class ReferenceDct {
 public:
  explicit ReferenceDct(int n) : n_(n), basis_(static_cast<size_t>(n) * n) {
    for (int k = 0; k < n; ++k) {
      const long double c = k == 0 ? std::sqrt(1.0L / n) : std::sqrt(2.0L / n);
      for (int i = 0; i < n; ++i) {
        basis_[k * n + i] = static_cast<double>(
            c * std::cos(static_cast<long double>(kPi) * (2 * i + 1) * k / (2 * n)));
      }
    }
  }
  // Output k of line j at [k * n + j]: the DCT-II X[k] = c(k) sum x[n] cos(pi (2n+1) k / 2N),
  // or with inverse the DCT-III z[n] = sum c(k) X[k] cos(pi (2n+1) k / 2N). The lines are the
  // rows of the block, or its columns.
  std::vector<double> lines(const Block& in, bool columns, bool inverse) const {
    const int n = n_;
    std::vector<double> points(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) points[i * n + j] = columns ? in[i * n + j] : in[j * n + i];
    }
    std::vector<double> out(static_cast<size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) {
      for (int i = 0; i < n; ++i) {
        const double t = inverse ? basis_[i * n + k] : basis_[k * n + i];
        for (int j = 0; j < n; ++j) out[k * n + j] += t * points[i * n + j];
      }
    }
    return out;
  }

 private:
  int n_;
  std::vector<double> basis_;
};

// The exactly rounded value, halves away from zero. Some basis values are exact binary
// fractions (1/8 at frequency 32 of 64 points), so true halves occur; a value this close to a
// half is one, and the reference's own last-bit error must not decide its side.
long long exactlyRounded(double exact) {
  const double half = std::floor(exact) + 0.5;
  if (std::fabs(exact - half) < 1e-6) return half > 0 ? std::llround(half) : -std::llround(-half);
  return std::llround(exact);
}

Block flatBlock(int n, int32_t v) { return Block(static_cast<size_t>(n) * n, v); }

Block onlyAt(int n, int index, int32_t v) {
  Block b(static_cast<size_t>(n) * n, 0);
  b[index] = v;
  return b;
}

// ----- Rounding of pass outputs -----

TEST(DctRounding, HalvesGoAwayFromZero) {
  struct Case {
    float in;
    int32_t out;
  };
  const Case cases[] = {
      {2.5f, 3},
      {-2.5f, -3},
      {-0.5f, -1},
      {0.5f, 1},
      {std::nextafter(0.5f, 0.0f), 0},
      {std::nextafter(-0.5f, 0.0f), 0},
      {1.5f, 2},
      {2.4999998f, 2},
      {-1443.5f, -1444},
      {0.0f, 0},
      {-0.0f, 0},
      {8388607.5f, 8388608},
      {16777216.0f, 16777216},
      {-2147483648.0f, std::numeric_limits<int32_t>::min()},
      {2147483520.0f, 2147483520},
      {2147483648.0f, 2147483520},
      {-3.0e9f, std::numeric_limits<int32_t>::min()},
      {1.0e30f, 2147483520},
      {-1.0e30f, std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(roundPass(c.in), c.out) << c.in;
}

// Every float around the halves of the first 2^20 integers, and random bit patterns, against
// rounding in double.
TEST(DctRounding, MatchesDoubleRounding) {
  auto expected = [](float v) {
    const double d = v;
    return static_cast<int64_t>(d < 0 ? -std::floor(-d + 0.5) : std::floor(d + 0.5));
  };
  for (int32_t i = 0; i < (1 << 20); ++i) {
    const float half = static_cast<float>(i) + 0.5f;
    for (float v : {half, std::nextafter(half, 0.0f), std::nextafter(half, 1e9f)}) {
      ASSERT_EQ(roundPass(v), expected(v)) << v;
      ASSERT_EQ(roundPass(-v), expected(-v)) << -v;
    }
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t u = static_cast<uint32_t>(rng());
    float v;
    std::memcpy(&v, &u, sizeof v);
    if (!std::isfinite(v) || std::fabs(v) >= 2147483520.0f) continue;
    ASSERT_EQ(roundPass(v), expected(v)) << v;
  }
}

// Floats that probe the rounding: halves, their neighbours, the saturation bounds, and random
// bit patterns of every size.
std::vector<float> roundingProbes() {
  std::vector<float> values = {
      2.5f,           -2.5f,          -0.5f,         0.5f,    -0.0f,    2147483648.0f,
      -2147483648.0f, -2147483904.0f, 2147483520.0f, 1.0e30f, -1.0e30f, std::nextafter(0.5f, 0.0f),
      8388607.5f,     -8388607.5f,    1.5f,          -1.5f};
  std::mt19937 rng(7);
  while (values.size() < 40000) {
    const uint32_t u = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &u, sizeof f);
    if (std::isfinite(f)) values.push_back(f);
    values.push_back(static_cast<float>(static_cast<int32_t>(rng() % 20001) - 10000) / 2.0f);
  }
  return values;
}

#if TAV_DCT_SSE2
TEST(DctRounding, Sse2RoundingMatchesScalar) {
  const std::vector<float> values = roundingProbes();
  for (size_t i = 0; i + 4 <= values.size(); i += 4) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes),
                    dct::roundToInt32x4({_mm_loadu_ps(&values[i])}));
    for (int j = 0; j < 4; ++j) ASSERT_EQ(lanes[j], roundPass(values[i + j])) << values[i + j];
  }
}
#endif

#if TAV_DCT_AVX2
[[gnu::target("avx2")]] void roundEightLanes(const float* in, int32_t* out) {
  dct::Float8 v;
  std::memcpy(&v, in, sizeof v);
  const dct::Int8 r = dct::roundToInt32x8(v);
  std::memcpy(out, &r, sizeof r);
}

TEST(DctRounding, Avx2RoundingMatchesScalar) {
  if (processorSimdLevel() < SimdLevel::kAvx2) GTEST_SKIP() << "no AVX2";
  const std::vector<float> values = roundingProbes();
  for (size_t i = 0; i + 8 <= values.size(); i += 8) {
    int32_t lanes[8];
    roundEightLanes(&values[i], lanes);
    for (int j = 0; j < 8; ++j) ASSERT_EQ(lanes[j], roundPass(values[i + j])) << values[i + j];
  }
}
#endif

// ----- The format's numeric examples -----

struct FlatForwardCase {
  int n;
  BlockOp forward;
  LineOp rows;  // nullptr for 16x16, whose forward has no first pass of its own
  int32_t sample;
  int32_t firstPass;
  int32_t dc;
};

TEST(DctExamples, FlatBlocksGiveOnlyDc) {
  const FlatForwardCase cases[] = {
      {8, forwardDct8, dctLines8, 255, 721, 2039},
      {8, forwardDct8, dctLines8, 128, 362, 1024},
      {8, forwardDct8, dctLines8, 1, 3, 8},
      {16, forwardDct16, nullptr, 255, 0, 4080},
      {16, forwardDct16, nullptr, 128, 0, 2048},
      {16, forwardDct16, nullptr, 1, 0, 16},
      {32, forwardDct32, dctLines32, 255, 1443, 8163},
      {32, forwardDct32, dctLines32, 128, 724, 4096},
      {32, forwardDct32, dctLines32, 1, 6, 34},
      {64, forwardDct64, dctLines64, 255, 2040, 16320},
      {64, forwardDct64, dctLines64, 128, 1024, 8192},
      {64, forwardDct64, dctLines64, 1, 8, 64},
  };
  for (const FlatForwardCase& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.n) + " v=" + std::to_string(c.sample));
    const Block in = flatBlock(c.n, c.sample);
    if (c.rows != nullptr) {
      for (SimdLevel path : kAllPaths) {
        Block scratch(in.size(), -1);
        c.rows(in.data(), scratch.data(), 1, c.n, path);
        for (size_t i = 0; i < in.size(); ++i) {
          ASSERT_EQ(scratch[i], i % c.n == 0 ? c.firstPass : 0) << i;
        }
      }
    }
    Block out(in.size(), -1);
    c.forward(in.data(), out.data());
    EXPECT_EQ(out[0], c.dc);
    for (size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  }
}

struct DcInverseCase {
  int n;
  BlockOp inverse;
  LineOp rows;
  int32_t dc;
  int32_t firstRow;  // the first pass's value across row 0
  int32_t sample;
};

TEST(DctExamples, InverseOfDcIsFlat) {
  const DcInverseCase cases[] = {
      {8, inverseDct8, idctLines8, 2040, 721, 255},
      {8, inverseDct8, idctLines8, 2039, 721, 255},
      {8, inverseDct8, idctLines8, 1024, 362, 128},
      {8, inverseDct8, idctLines8, -800, -283, -100},
      {16, inverseDct16, idctLines16, 4080, 1020, 255},
      {16, inverseDct16, idctLines16, 2048, 512, 128},
      {16, inverseDct16, idctLines16, -1600, -400, -100},
      {32, inverseDct32, idctLines32, 8163, 1443, 255},
      {32, inverseDct32, idctLines32, 4096, 724, 128},
      {64, inverseDct64, idctLines64, 16320, 2040, 255},
      {64, inverseDct64, idctLines64, 8192, 1024, 128},
      {64, inverseDct64, idctLines64, -800, -100, -13},
  };
  for (const DcInverseCase& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.n) + " dc=" + std::to_string(c.dc));
    const Block in = onlyAt(c.n, 0, c.dc);
    for (SimdLevel path : kAllPaths) {
      Block scratch(in.size(), -1);
      c.rows(in.data(), scratch.data(), 1, c.n, path);
      for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(scratch[i], i < static_cast<size_t>(c.n) ? c.firstRow : 0) << i;
      }
    }
    Block out(in.size(), 0);
    c.inverse(in.data(), out.data());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.sample) << i;
  }
}

TEST(DctExamples, SingleSampleThrough16x16) {
  const Block in = onlyAt(16, 1, 10000);
  Block out(256, 0);
  forwardDct16(in.data(), out.data());
  EXPECT_EQ(out[0], 625);
  EXPECT_EQ(out[1], 846);
  EXPECT_EQ(out[16], 880);
  // The rest is the exact separable product, rounded once.
  for (int k = 0; k < 16; ++k) {
    for (int m = 0; m < 16; ++m) {
      const double ck = k == 0 ? 0.25 : std::sqrt(2.0 / 16);
      const double cm = m == 0 ? 0.25 : std::sqrt(2.0 / 16);
      const double v = 10000 * ck * std::cos(kPi * k / 32) * cm * std::cos(kPi * 3 * m / 32);
      ASSERT_EQ(out[k * 16 + m], std::lround(v)) << k << "," << m;
    }
  }
}

// The single rounding of the 16x16 forward: a DC of exactly +-0.5 or +-2.5 goes away from zero.
TEST(DctExamples, Forward16RoundsHalvesAwayFromZero) {
  const int32_t samples[] = {8, -8, 40, -40, 7};
  const int32_t dcs[] = {1, -1, 3, -3, 0};
  for (int i = 0; i < 5; ++i) {
    const Block in = onlyAt(16, 0, samples[i]);
    for (SimdLevel path : kAllPaths) {
      Block out(256, 0);
      forwardDct16(in.data(), out.data(), path);
      EXPECT_EQ(out[0], dcs[i]) << samples[i];
    }
  }
}

// Row 0 of a 32x32 block holding 65536 at column 1, through the row pass of the inverse, and
// row 1 holding 65536 at column 0 through the row pass of the forward transform.
TEST(DctExamples, ThirtyTwoPointLines) {
  for (SimdLevel path : kAllPaths) {
    const Block coefficient = onlyAt(32, 1, 65536);
    Block rows(1024, -1);
    idctLines32(coefficient.data(), rows.data(), 1, 32, path);
    EXPECT_EQ(rows[0], 16364);
    EXPECT_EQ(rows[1], 16207);
    EXPECT_EQ(rows[2], 15893);
    EXPECT_EQ(rows[3], 15426);
    for (int n = 0; n < 32; ++n) {
      ASSERT_EQ(rows[n], std::lround(65536 * 0.25 * std::cos(kPi * (2 * n + 1) / 64))) << n;
    }
    for (int i = 32; i < 1024; ++i) ASSERT_EQ(rows[i], 0) << i;

    const Block sample = onlyAt(32, 32, 65536);
    Block frequencies(1024, -1);
    dctLines32(sample.data(), frequencies.data(), 1, 32, path);
    EXPECT_EQ(frequencies[32], 11585);
    EXPECT_EQ(frequencies[33], 16364);
    EXPECT_EQ(frequencies[34], 16305);
    EXPECT_EQ(frequencies[35], 16207);
    for (int k = 1; k < 32; ++k) {
      ASSERT_EQ(frequencies[32 + k], std::lround(65536 * 0.25 * std::cos(kPi * k / 64))) << k;
    }
    for (int i = 0; i < 1024; ++i) {
      if (i / 32 != 1) {
        ASSERT_EQ(frequencies[i], 0) << i;
      }
    }
  }
}

TEST(DctExamples, ZeroBlocksStayZero) {
  const BlockOp ops[] = {forwardDct8,  inverseDct8,  forwardDct16, inverseDct16,
                         forwardDct32, inverseDct32, forwardDct64, inverseDct64};
  const int sizes[] = {8, 8, 16, 16, 32, 32, 64, 64};
  for (int i = 0; i < 8; ++i) {
    const Block in = flatBlock(sizes[i], 0);
    Block out(in.size(), 7);
    ops[i](in.data(), out.data());
    for (int32_t v : out) ASSERT_EQ(v, 0) << "op " << i;
  }
}

// ----- Constants and the 16x16 matrix -----

float sixDecimals(double v) { return static_cast<float>(std::round(v * 1e6) / 1e6); }

template <int L>
void expectRotations() {
  for (int n = 0; n < L / 4; ++n) {
    const double angle = (2 * n + 1) * kPi / (2 * L);
    EXPECT_EQ(dct::OddRotations<L>::kCos[n], sixDecimals(std::sqrt(2.0) * std::cos(angle)))
        << L << " " << n;
    EXPECT_EQ(dct::OddRotations<L>::kSin[n], sixDecimals(std::sqrt(2.0) * std::sin(angle)))
        << L << " " << n;
  }
}

TEST(DctConstants, TablesFollowTheirFormulas) {
  expectRotations<4>();
  expectRotations<8>();
  expectRotations<16>();
  expectRotations<32>();
  expectRotations<64>();
  for (int u = 0; u < 9; ++u) {
    EXPECT_EQ(dct::kHalfOctaveScale[u], sixDecimals(std::pow(2.0, -u / 2.0))) << u;
  }
  EXPECT_EQ(dct::FoldedRotation<32>::kCos, sixDecimals(std::cos(kPi / 8) / 4));
  EXPECT_EQ(dct::FoldedRotation<32>::kSin, sixDecimals(std::sin(kPi / 8) / 4));
  EXPECT_EQ(dct::FoldedRotation<64>::kCos, sixDecimals(std::cos(kPi / 8) / std::sqrt(32.0)));
  EXPECT_EQ(dct::FoldedRotation<64>::kSin, sixDecimals(std::sin(kPi / 8) / std::sqrt(32.0)));
}

TEST(DctConstants, Dct16MatrixIsBuiltAsDefined) {
  const Dct16Matrix b = buildDct16Matrix();
  const double phis[] = {0.09817477042468103, 0.2945243112740431, 3.043417883165112};
  const int rows[] = {0, 1, 15};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b[rows[i]][0], 0.25);
    for (int k = 1; k < 16; ++k) {
      EXPECT_EQ(b[rows[i]][k], 0.3535533905932738 * std::cos(phis[i] * k)) << rows[i] << "," << k;
    }
  }
  for (int p = 0; p < 16; ++p) {
    for (int q = 0; q < 16; ++q) {
      double dot = 0;
      for (int n = 0; n < 16; ++n) dot += b[n][p] * b[n][q];
      EXPECT_NEAR(dot, p == q ? 1.0 : 0.0, 1e-14) << p << "," << q;
    }
  }
}

// ----- Against the reference -----

// A picture-like block: a level, a gradient, perhaps an edge, noise of a random strength.
void randomSampleBlock(std::mt19937& rng, int n, int32_t* block) {
  const int noise[] = {0, 1, 3, 8, 24, 64};
  const int level = static_cast<int>(rng() % 256);
  const int amplitude = noise[rng() % 6];
  const double gx = (static_cast<int>(rng() % 33) - 16) / 8.0;
  const double gy = (static_cast<int>(rng() % 33) - 16) / 8.0;
  const bool edge = rng() % 3 == 0;
  const int edgeStep = static_cast<int>(rng() % 201) - 100;
  const int edgeAt = static_cast<int>(rng() % (2 * n));
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      int v = level + static_cast<int>(gx * c + gy * r);
      if (edge && r + c > edgeAt) v += edgeStep;
      if (amplitude > 0) v += static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude;
      block[r * n + c] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
  }
}

// What the decoder's inverse sees: the transform of such a block, quantised with a step that
// grows with frequency, and dequantised.
void randomDequantisedBlock(std::mt19937& rng, int n, BlockOp forward, int32_t* block) {
  Block samples(static_cast<size_t>(n) * n);
  randomSampleBlock(rng, n, samples.data());
  forward(samples.data(), block);
  const int bases[] = {1, 2, 4, 8, 16, 32, 64};
  const int base = bases[rng() % 7];
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const int step = base * (1 + 8 * (r + c) / n);
      const long level = std::lround(static_cast<double>(block[r * n + c]) / step);
      block[r * n + c] = static_cast<int32_t>(level * step);
    }
  }
}

// Harsher than pictures: independent uniform samples, or coefficients at the largest sizes a
// block can give, dense in every frequency.
void harshBlock(std::mt19937& rng, int n, bool coefficients, int32_t* block) {
  const int reach = 255 * n;
  for (int i = 0; i < n * n; ++i) {
    if (!coefficients) {
      block[i] = static_cast<int32_t>(rng() % 256);
    } else if (i % n == 0 || i < n) {
      block[i] = static_cast<int32_t>(rng() % (2 * reach + 1)) - reach;
    } else {
      const int limit = reach / (4 + i % n + i / n);
      block[i] = static_cast<int32_t>(rng() % (2 * limit + 1)) - limit;
    }
  }
}

struct ReferenceCase {
  const char* name;
  int n;
  LineOp op;
  bool inverse;
  BlockOp forward2d;  // makes the realistic coefficient blocks of the inverse cases
  int blocks;
};

struct Tally {
  long long outputs = 0;
  long long differing = 0;
  double share() const { return static_cast<double>(differing) / static_cast<double>(outputs); }
};

// Runs op over the n lines of in (rows or columns) and checks every output against the
// reference; returns false after the first output that is off by more than one.
bool checkPass(const ReferenceCase& c, const ReferenceDct& reference, const Block& in, bool columns,
               Block& out, Tally& tally) {
  const int n = c.n;
  if (columns) {
    c.op(in.data(), out.data(), n, 1, simdLevel());
  } else {
    c.op(in.data(), out.data(), 1, n, simdLevel());
  }
  const std::vector<double> exact = reference.lines(in, columns, c.inverse);
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k) {
      const long long rounded = exactlyRounded(exact[k * n + j]);
      const int32_t got = columns ? out[k * n + j] : out[j * n + k];
      ++tally.outputs;
      if (got != rounded) {
        ++tally.differing;
        if (std::llabs(got - rounded) > 1) {
          ADD_FAILURE() << c.name << " line " << j << " output " << k << ": " << got
                        << " for exact " << exact[k * n + j];
          return false;
        }
      }
    }
  }
  return true;
}

// Each one-dimensional pass against the reference, on picture-like blocks (rows, then the
// columns of the row pass's output, as the second pass sees them) and on harsh ones.
TEST(DctReference, PassesStayWithinOneOfExactRounding) {
  const ReferenceCase cases[] = {
      {"dct8", 8, dctLines8, false, nullptr, 4096},
      {"idct8", 8, idctLines8, true, forwardDct8, 4096},
      {"idct16", 16, idctLines16, true, forwardDct16, 2048},
      {"dct32", 32, dctLines32, false, nullptr, 1024},
      {"idct32", 32, idctLines32, true, forwardDct32, 1024},
      {"dct64", 64, dctLines64, false, nullptr, 512},
      {"idct64", 64, idctLines64, true, forwardDct64, 512},
  };
  std::mt19937 rng(2024);
  for (const ReferenceCase& c : cases) {
    const ReferenceDct reference(c.n);
    const size_t area = static_cast<size_t>(c.n) * c.n;
    Block in(area);
    Block rows(area);
    Block columns(area);
    Tally realistic;
    Tally harsh;
    for (int b = 0; b < c.blocks; ++b) {
      if (c.inverse) {
        randomDequantisedBlock(rng, c.n, c.forward2d, in.data());
      } else {
        randomSampleBlock(rng, c.n, in.data());
      }
      ASSERT_TRUE(checkPass(c, reference, in, false, rows, realistic));
      ASSERT_TRUE(checkPass(c, reference, rows, true, columns, realistic));
      harshBlock(rng, c.n, c.inverse, in.data());
      ASSERT_TRUE(checkPass(c, reference, in, false, rows, harsh));
      ASSERT_TRUE(checkPass(c, reference, rows, true, columns, harsh));
    }
    std::printf(
        "[ share    ] %-6s differ from exact rounding: %.4f%% of %lld picture-like, "
        "%.4f%% of %lld harsh outputs\n",
        c.name, 100.0 * realistic.share(), realistic.outputs, 100.0 * harsh.share(), harsh.outputs);
    EXPECT_LT(realistic.share(), 0.001) << c.name;
    // The six-decimal constants alone account for the harsh share (the same network in double
    // precision gives it too); this bound only guards against a faulty stage.
    EXPECT_LT(harsh.share(), 0.004) << c.name;
  }
}

// The 16x16 forward rounds once from double products, so it meets the exact rounding.
TEST(DctReference, Forward16MatchesExactRounding) {
  long double basis[16][16];  // basis[k][n]
  for (int k = 0; k < 16; ++k) {
    for (int n = 0; n < 16; ++n) {
      basis[k][n] = (k == 0 ? 0.25L : std::sqrt(2.0L / 16)) *
                    std::cos(static_cast<long double>(kPi) * (2 * n + 1) * k / 32);
    }
  }
  std::mt19937 rng(16);
  Block in(256);
  Block out(256);
  int ties = 0;
  for (int b = 0; b < 4000; ++b) {
    randomSampleBlock(rng, 16, in.data());
    forwardDct16(in.data(), out.data());
    long double z[16][16];
    for (int k = 0; k < 16; ++k) {
      for (int c = 0; c < 16; ++c) {
        long double sum = 0;
        for (int r = 0; r < 16; ++r) sum += basis[k][r] * in[r * 16 + c];
        z[k][c] = sum;
      }
    }
    for (int k = 0; k < 16; ++k) {
      for (int m = 0; m < 16; ++m) {
        long double sum = 0;
        for (int c = 0; c < 16; ++c) sum += z[k][c] * basis[m][c];
        const long long rounded = std::llround(static_cast<double>(sum));
        // Exact halves (at frequency 8 the basis is +-1/4) fall either way in double.
        const long double fraction = sum - std::floor(sum);
        const bool tie = std::fabs(fraction - 0.5L) < 1e-9L;
        if (!tie) {
          ASSERT_EQ(out[k * 16 + m], rounded) << k << "," << m;
        } else {
          ++ties;
          ASSERT_LE(std::llabs(out[k * 16 + m] - rounded), 1);
        }
      }
    }
  }
  EXPECT_GT(ties, 0);  // the blocks do reach the halves
}

// ----- Plain and vector code agree -----

// The two-dimensional operations are the row pass into a scratch, then the column pass.
TEST(DctPaths, BlocksAreRowsThenColumns) {
  struct Case {
    int n;
    BlockOp op;
    LineOp lines;
  };
  const Case cases[] = {{8, forwardDct8, dctLines8},     {8, inverseDct8, idctLines8},
                        {16, inverseDct16, idctLines16}, {32, forwardDct32, dctLines32},
                        {32, inverseDct32, idctLines32}, {64, forwardDct64, dctLines64},
                        {64, inverseDct64, idctLines64}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const size_t area = static_cast<size_t>(c.n) * c.n;
    for (int trial = 0; trial < 4; ++trial) {
      Block in(area);
      for (int32_t& v : in) v = static_cast<int32_t>(rng() % 4001) - 2000;
      Block scratch(area);
      Block expected(area);
      c.lines(in.data(), scratch.data(), 1, c.n, SimdLevel::kScalar);
      c.lines(scratch.data(), expected.data(), c.n, 1, SimdLevel::kScalar);
      Block got(area);
      c.op(in.data(), got.data());
      ASSERT_EQ(got, expected) << "N=" << c.n;
    }
  }
  // The 32x32 and 64x64 interfaces without a path take the default one.
  Block in(4096);
  for (int32_t& v : in) v = static_cast<int32_t>(rng() % 256);
  Block a(4096);
  Block b(4096);
  dctLines64(in.data(), a.data(), 1, 64);
  dctLines64(in.data(), b.data(), 1, 64, SimdLevel::kScalar);
  EXPECT_EQ(a, b);
  idctLines32(in.data(), a.data(), 32, 1);
  idctLines32(in.data(), b.data(), 32, 1, SimdLevel::kScalar);
  EXPECT_EQ(a, b);
}

// A forward transform followed by the inverse gives the samples back: four roundings leave
// a noise of variance about 4/12 and never more than a few levels.
TEST(DctReference, RoundTripsReturnTheSamples) {
  struct Case {
    int n;
    BlockOp forward;
    BlockOp inverse;
  };
  const Case cases[] = {{8, forwardDct8, inverseDct8},
                        {16, forwardDct16, inverseDct16},
                        {32, forwardDct32, inverseDct32},
                        {64, forwardDct64, inverseDct64}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const size_t area = static_cast<size_t>(c.n) * c.n;
    Block in(area);
    Block coefficients(area);
    Block back(area);
    double squares = 0;
    for (int trial = 0; trial < 20; ++trial) {
      randomSampleBlock(rng, c.n, in.data());
      c.forward(in.data(), coefficients.data());
      c.inverse(coefficients.data(), back.data());
      for (size_t i = 0; i < area; ++i) {
        ASSERT_NEAR(back[i], in[i], 3) << "N=" << c.n;
        squares += static_cast<double>(back[i] - in[i]) * (back[i] - in[i]);
      }
    }
    EXPECT_LT(squares / (20.0 * static_cast<double>(area)), 0.45) << "N=" << c.n;
  }
}

}  // namespace
}  // namespace tav
