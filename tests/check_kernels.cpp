// SPDX-License-Identifier: Apache-2.0
// The kernel tables of every module, every level this machine runs, against the plain kernels:
// seeded random inputs and the extreme ones (all 0, all 255, the largest coefficients, odd
// widths, single rows and columns, unaligned starts). A difference names the module, the level
// and the kernel.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "color/color_convert.h"
#include "common/cpu.h"
#include "filter/post_filter.h"
#include "filter/pre_filter.h"
#include "filter/pre_filter_sweep.h"
#include "format/block_access_fast.h"
#include "format/sample_view.h"
#include "transform/dct_kernels.h"
#include "transform/dct_large.h"
#include "transform/dct_lines.h"
#include "pre_filter_pictures.h"
#include "thread_count.h"

namespace tav {
namespace {

using Block = std::vector<int32_t>;
using LineOp = void (*)(const int32_t*, int32_t*, int, int, SimdLevel);

// Every level this machine runs, plain first; and the same without the plain one.
std::vector<SimdLevel> allLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel level : kSimdLevels)
    if (runnableSimdLevel(level) == level) levels.push_back(level);
  return levels;
}

std::vector<SimdLevel> fastLevels() {
  std::vector<SimdLevel> levels = allLevels();
  levels.erase(levels.begin());
  return levels;
}

std::string where(const char* module, SimdLevel level, const std::string& kernel) {
  return std::string(module) + ", " + simdLevelName(level) + ", " + kernel;
}

// Each module's table of a level is that level's, brought down to what the processor has, and
// its default table is the one of simdLevel() (the plain one under TAV_FORCE_SCALAR).
TEST(CheckKernels, TablesFollowTheLevel) {
  for (SimdLevel level : kSimdLevels) {
    SCOPED_TRACE(simdLevelName(level));
    const SimdLevel runs = runnableSimdLevel(level);
    EXPECT_EQ(dctKernels(level).level, runs);
    EXPECT_EQ(colorKernels(level).level, runs);
    EXPECT_EQ(postFilterKernels(level).level, runs);
    EXPECT_EQ(blockAccessKernels(level).level, runs);
  }
  EXPECT_EQ(dctKernels().level, simdLevel());
  EXPECT_EQ(colorKernels().level, simdLevel());
  EXPECT_EQ(postFilterKernels().level, simdLevel());
  EXPECT_EQ(blockAccessKernels().level, simdLevel());
  EXPECT_EQ(runnableSimdLevel(SimdLevel::kScalar), SimdLevel::kScalar);
}

// ----- Transforms -----

struct LineKernelCase {
  const char* name;
  int n;
  DctLinesFn DctKernels::*kernel;
};

const LineKernelCase kLineKernels[] = {
    {"dct8", 8, &DctKernels::dct8},     {"idct8", 8, &DctKernels::idct8},
    {"idct16", 16, &DctKernels::idct16}, {"dct32", 32, &DctKernels::dct32},
    {"idct32", 32, &DctKernels::idct32}, {"dct64", 64, &DctKernels::dct64},
    {"idct64", 64, &DctKernels::idct64},
};

TEST(CheckKernels, DctLinesOnRandomAndExtremeBlocks) {
  std::mt19937 rng(99);
  for (const LineKernelCase& c : kLineKernels) {
    const int n = c.n;
    // Rows, columns, and a layout that is neither, inside a larger buffer.
    struct Layout {
      int elementStride;
      int lineStride;
    };
    const Layout layouts[] = {{1, n}, {n, 1}, {3, 3 * n + 2}, {2 * n + 1, 2}};
    for (int trial = 0; trial < 48; ++trial) {
      const Layout layout = layouts[trial % 4];
      const size_t span = static_cast<size_t>(n - 1) * layout.lineStride +
                          static_cast<size_t>(n - 1) * layout.elementStride + 1;
      Block in(span, 0);
      const int kind = (trial / 4) % 6;
      for (int32_t& v : in) {
        switch (kind) {
          case 0:
            v = static_cast<int32_t>(rng() % 256);
            break;
          case 1:
            v = static_cast<int32_t>(rng() % 65537) - 32768;
            break;
          case 2:
            v = static_cast<int32_t>(rng());
            break;
          case 3:
            v = std::numeric_limits<int32_t>::max();
            break;
          case 4:
            v = std::numeric_limits<int32_t>::min();
            break;
          default:
            v = rng() % 2 ? std::numeric_limits<int32_t>::max()
                          : std::numeric_limits<int32_t>::min();
            break;
        }
      }
      Block scalar(span, 123);
      (dctKernels(SimdLevel::kScalar).*c.kernel)(in.data(), scalar.data(), layout.elementStride,
                                                  layout.lineStride, n);
      for (SimdLevel level : fastLevels()) {
        SCOPED_TRACE(where("dct", level, c.name));
        Block vector(span, 123);
        (dctKernels(level).*c.kernel)(in.data(), vector.data(), layout.elementStride,
                                      layout.lineStride, n);
        ASSERT_EQ(scalar, vector) << "trial " << trial;
      }
    }
  }
}

TEST(CheckKernels, DctForward16) {
  std::mt19937 rng(61);
  for (int trial = 0; trial < 60; ++trial) {
    Block in(256);
    const int kind = trial % 4;
    for (int32_t& v : in) {
      switch (kind) {
        case 0:
          v = static_cast<int32_t>(rng() % 256);
          break;
        case 1:
          v = static_cast<int32_t>(rng());
          break;
        case 2:
          v = rng() % 2 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
          break;
        default:
          v = static_cast<int32_t>(rng() % 17) - 8;
          break;
      }
    }
    Block scalar(256);
    dctKernels(SimdLevel::kScalar).forward16(in.data(), scalar.data());
    for (SimdLevel level : fastLevels()) {
      SCOPED_TRACE(where("dct", level, "forward16"));
      Block vector(256);
      dctKernels(level).forward16(in.data(), vector.data());
      ASSERT_EQ(scalar, vector) << "trial " << trial;
    }
  }
}

// With the coefficient rows from `rows` on all zero, the transforms that skip them give the
// samples of the full plain transform, on every path, for every row count and density.
TEST(CheckKernels, DctLeadingRowInversesMatchTheFullTransform) {
  using RowsOp = void (*)(const int32_t*, int32_t*, int, SimdLevel);
  struct Case {
    int n;
    RowsOp op;
    LineOp lines;
  };
  const Case cases[] = {{8, inverseDct8, idctLines8},
                        {16, inverseDct16, idctLines16},
                        {32, inverseDct32, idctLines32},
                        {64, inverseDct64, idctLines64}};
  std::mt19937 rng(71);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const size_t area = static_cast<size_t>(c.n) * c.n;
    for (int trial = 0; trial < 40; ++trial) {
      const int rows = 1 + static_cast<int>(rng() % static_cast<unsigned>(c.n));
      // Sparse levels of every density, now and then the extremes the rounding clamps.
      const unsigned density = 1 + rng() % 8;
      Block in(area, 0);
      for (size_t i = 0; i < static_cast<size_t>(rows) * c.n; ++i) {
        if (rng() % 8 >= density) continue;
        in[i] = trial % 10 == 9 ? static_cast<int32_t>(rng())
                                : static_cast<int32_t>(rng() % 8001) - 4000;
      }
      Block scratch(area);
      Block expected(area);
      c.lines(in.data(), scratch.data(), 1, c.n, SimdLevel::kScalar);
      c.lines(scratch.data(), expected.data(), c.n, 1, SimdLevel::kScalar);
      for (SimdLevel level : allLevels()) {
        SCOPED_TRACE(where("dct", level, "inverse" + std::to_string(c.n)));
        Block got(area, 7);
        c.op(in.data(), got.data(), rows, level);
        ASSERT_EQ(got, expected) << "trial " << trial << " rows " << rows;
      }
    }
  }
}

// With every nonzero coefficient in the leading rows x columns, the transforms that leave out
// the zero rows and columns give the samples of the full plain transform bit for bit, for
// every extent up to N (each sparse variant and the edges between them). The levels are
// sparse of every density, now and then pairs that cancel (zero sums, -0 products) or
// extremes the rounding clamps.
TEST(CheckKernels, DctLeadingBlockInversesMatchTheFullTransform) {
  using BlockRowsOp = void (*)(const int32_t*, int32_t*, int, int, SimdLevel);
  struct Case {
    int n;
    BlockRowsOp op;
    LineOp lines;
  };
  const Case cases[] = {{32, inverseDct32, idctLines32}, {64, inverseDct64, idctLines64}};
  std::mt19937 rng(73);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const size_t area = static_cast<size_t>(c.n) * c.n;
    for (int trial = 0; trial < 120; ++trial) {
      // Extents at the bucket edges come up often, random ones the rest of the time.
      const int edges[] = {1, 2, 3, 4, 5, 8, 9, 12, 13, 16, 17, 24, 25, 32, 33, 48, 49, 64};
      auto extent = [&] {
        const int e = rng() % 2 == 0 ? edges[rng() % std::size(edges)]
                                     : 1 + static_cast<int>(rng() % static_cast<unsigned>(c.n));
        return std::min(e, c.n);
      };
      const int rows = extent();
      const int columns = extent();
      const unsigned density = 1 + rng() % 8;
      const int kind = trial % 6;  // 4: cancelling pairs, 5: extremes
      Block in(area, 0);
      for (int r = 0; r < rows; ++r) {
        for (int col = 0; col < columns; ++col) {
          if (rng() % 8 >= density) continue;
          int32_t v = static_cast<int32_t>(rng() % 8001) - 4000;
          if (kind == 4) v = static_cast<int32_t>(rng() % 3) - 1;
          if (kind == 5) v = static_cast<int32_t>(rng());
          in[static_cast<size_t>(r) * c.n + col] = v;
        }
      }
      if (kind == 4) {
        // Mirrored coefficients of opposite sign make sums and differences of exact zeros.
        for (int r = 0; r < rows; ++r)
          for (int col = 0; col + 1 < columns; col += 2)
            in[static_cast<size_t>(r) * c.n + col + 1] = -in[static_cast<size_t>(r) * c.n + col];
      }
      // The extents promised: the last row and column hold a level.
      in[static_cast<size_t>(rows - 1) * c.n + (columns - 1)] = kind == 5 ? INT32_MIN : 1;
      Block scratch(area);
      Block expected(area);
      c.lines(in.data(), scratch.data(), 1, c.n, SimdLevel::kScalar);
      c.lines(scratch.data(), expected.data(), c.n, 1, SimdLevel::kScalar);
      for (SimdLevel level : allLevels()) {
        SCOPED_TRACE(where("dct", level, "inverse" + std::to_string(c.n)));
        Block got(area, 7);
        c.op(in.data(), got.data(), rows, columns, level);
        ASSERT_EQ(got, expected) << "trial " << trial << " rows " << rows << " columns " << columns;
      }
      // The interface without a path takes the default one.
      Block got(area, 7);
      if (c.n == 32)
        inverseDct32(in.data(), got.data(), rows, columns);
      else
        inverseDct64(in.data(), got.data(), rows, columns);
      ASSERT_EQ(got, expected) << "trial " << trial;
    }
  }
}

// ----- Colour conversion -----


// Every Y and U with V stepping by `vStep` (1 in the plain build: all 2^24 triples), laid out as
// 3- or 4-byte pixels; the fourth byte carries a pattern that must survive.
std::vector<uint8_t> allTriples(int channels, int vStep) {
  std::vector<uint8_t> image;
  for (int v = 0; v < 256; v += vStep) {
    for (int u = 0; u < 256; ++u) {
      for (int y = 0; y < 256; ++y) {
        image.push_back(static_cast<uint8_t>(v));
        image.push_back(static_cast<uint8_t>(u));
        image.push_back(static_cast<uint8_t>(y));
        if (channels == 4) image.push_back(static_cast<uint8_t>(y ^ u));
      }
    }
    if (vStep > 1 && v + vStep > 255 && v != 255) v = 255 - vStep;  // always end on 255
  }
  return image;
}

TEST(CheckKernels, ColorEveryTripleMatchesThePlainCode) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kVStep = 17;  // 0, 17, ..., 255: the extremes and a dense grid between
#else
  constexpr int kVStep = 1;
#endif
  for (int channels : {3, 4}) {
    const std::vector<uint8_t> source = allTriples(channels, kVStep);
    const int pixels = static_cast<int>(source.size()) / channels;
    // The same triples as separate rows, converted into pixels whose fourth byte is kept.
    std::vector<uint8_t> y, u, v;
    for (size_t p = 0; p < source.size(); p += static_cast<size_t>(channels)) {
      v.push_back(source[p]);
      u.push_back(source[p + 1]);
      y.push_back(source[p + 2]);
    }
    for (unsigned matrix = 0; matrix < kYuvMatrixCount; ++matrix) {
      std::vector<uint8_t> plain = source;
      yuvToRgbImage(plain.data(), pixels, 1, channels, matrix, colorKernels(SimdLevel::kScalar));
      for (SimdLevel level : fastLevels()) {
        SCOPED_TRACE(where("colour", level, "inverseSpan"));
        std::vector<uint8_t> fast = source;
        yuvToRgbImage(fast.data(), pixels, 1, channels, matrix, colorKernels(level));
        ASSERT_EQ(fast, plain) << "matrix " << matrix << " channels " << channels;
      }
      for (SimdLevel level : allLevels()) {
        SCOPED_TRACE(where("colour", level, "inverseRow"));
        std::vector<uint8_t> fromRows = source;
        yuvRowToRgb(y.data(), u.data(), v.data(), pixels, matrix, channels, fromRows.data(),
                    colorKernels(level));
        ASSERT_EQ(fromRows, plain) << "rows, matrix " << matrix << " channels " << channels;
      }
    }
  }
}

TEST(CheckKernels, ColorEveryRgbTripleConvertsAsThePlainCode) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kStep = 17;
#else
  constexpr int kStep = 1;
#endif
  for (int channels : {3, 4}) {
    const std::vector<uint8_t> source = allTriples(channels, kStep);
    const int pixels = static_cast<int>(source.size()) / channels;
    for (unsigned matrix = 0; matrix < kYuvMatrixCount; ++matrix) {
      std::vector<uint8_t> plain = source;
      rgbToYuvImage(plain.data(), pixels, 1, channels, matrix, colorKernels(SimdLevel::kScalar));
      std::vector<uint8_t> plainY(static_cast<size_t>(pixels)), plainU(plainY.size()),
          plainV(plainY.size());
      rgbRowToYuv(source.data(), channels, pixels, matrix, plainY.data(), plainU.data(),
                  plainV.data(), colorKernels(SimdLevel::kScalar));
      for (SimdLevel level : fastLevels()) {
        SCOPED_TRACE(where("colour", level, "forwardSpan, forwardRow"));
        std::vector<uint8_t> fast = source;
        rgbToYuvImage(fast.data(), pixels, 1, channels, matrix, colorKernels(level));
        ASSERT_EQ(fast, plain) << "matrix " << matrix << " channels " << channels;
        std::vector<uint8_t> y(plainY.size()), u(y.size()), v(y.size());
        rgbRowToYuv(source.data(), channels, pixels, matrix, y.data(), u.data(), v.data(),
                    colorKernels(level));
        ASSERT_EQ(y, plainY);
        ASSERT_EQ(u, plainU);
        ASSERT_EQ(v, plainV);
      }
    }
  }
}

void expectRowsMatchThePlainCode(int count, bool half, std::mt19937& random,
                                 std::uniform_int_distribution<int>& byte) {
  const auto convert = half ? yuvRowToRgbHalfChroma : yuvRowToRgb;
  std::vector<uint8_t> y(static_cast<size_t>(count)),
      u(half ? static_cast<size_t>(count + 1) / 2 : y.size()), v(u.size());
  for (auto& s : y) s = static_cast<uint8_t>(byte(random));
  for (auto& s : u) s = static_cast<uint8_t>(byte(random));
  for (auto& s : v) s = static_cast<uint8_t>(byte(random));
  // The extremes at the ends of the row.
  y[0] = 0;
  y.back() = 255;
  u[0] = 0;
  v[0] = 255;
  u.back() = 255;
  v.back() = 0;
  for (int channels : {3, 4}) {
    for (unsigned matrix = 0; matrix < kYuvMatrixCount; ++matrix) {
      // One byte past the row, and byte 3 of four-byte pixels, must keep their pattern.
      std::vector<uint8_t> plain(static_cast<size_t>(count * channels) + 1, 0x5a);
      convert(y.data(), u.data(), v.data(), count, matrix, channels, plain.data(),
              colorKernels(SimdLevel::kScalar));
      for (int x = 0; x < count; ++x) {
        const int c = half ? x / 2 : x;
        uint8_t r = 0, g = 0, b = 0;
        yuvToRgb(y[x], u[c], v[c], matrix, r, g, b);
        const uint8_t* p = &plain[static_cast<size_t>(x * channels)];
        ASSERT_EQ(p[2], r);
        ASSERT_EQ(p[1], g);
        ASSERT_EQ(p[0], b);
        if (channels == 4) {
          ASSERT_EQ(p[3], 0x5a);
        }
      }
      ASSERT_EQ(plain.back(), 0x5a);
      for (SimdLevel level : fastLevels()) {
        SCOPED_TRACE(where("colour", level, half ? "inverseRowHalf" : "inverseRow"));
        std::vector<uint8_t> fast(plain.size(), 0x5a);
        convert(y.data(), u.data(), v.data(), count, matrix, channels, fast.data(),
                colorKernels(level));
        ASSERT_EQ(fast, plain) << "matrix " << matrix << " channels " << channels;
      }
    }
  }
}

// Full and half chroma (pixel x taking chroma sample x / 2).
TEST(CheckKernels, ColorRowsMatchThePlainCodeAtEveryLength) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int count = 1; count <= 80; ++count) {
    for (bool half : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << " half " << half);
      expectRowsMatchThePlainCode(count, half, random, byte);
    }
  }
}


// The row kernels straight from the tables, at starts one to three bytes past an aligned
// buffer, on rows of all 0, all 255 and random bytes.
TEST(CheckKernels, ColorRowKernelsAtUnalignedStarts) {
  std::mt19937 random(21);
  for (int fill : {0, 255, -1}) {
    for (int count : {1, 2, 15, 31, 33, 63, 257}) {
      for (int offset : {0, 1, 3}) {
        std::vector<uint8_t> planes(size_t(3 * count + 8));
        for (auto& b : planes) b = uint8_t(fill >= 0 ? fill : int(random() & 255));
        const uint8_t* y = planes.data() + offset;
        const uint8_t* u = y + count;
        const uint8_t* v = u + count;
        for (int m = 0; m < kYuvMatrixCount; ++m) {
          for (int c = 0; c < 2; ++c) {
            const size_t bytes = size_t(count) * size_t(c + 3) + 4;
            std::vector<uint8_t> plain(bytes, 0x5a), plainHalf(bytes, 0x5a);
            const ColorKernels& p = colorKernels(SimdLevel::kScalar);
            p.inverseRow[m][c](y, u, v, count, plain.data() + offset);
            p.inverseRowHalf[m][c](y, u, v, count, plainHalf.data() + offset);
            std::vector<uint8_t> py(static_cast<size_t>(count)), pu(py.size()), pv(py.size());
            p.forwardRow[m][c](plain.data() + offset, count, py.data(), pu.data(), pv.data());
            for (SimdLevel level : fastLevels()) {
              SCOPED_TRACE(where("colour", level, "rows") + " matrix " + std::to_string(m) +
                           " count " + std::to_string(count) + " offset " +
                           std::to_string(offset));
              const ColorKernels& k = colorKernels(level);
              std::vector<uint8_t> fast(bytes, 0x5a), fastHalf(bytes, 0x5a);
              k.inverseRow[m][c](y, u, v, count, fast.data() + offset);
              k.inverseRowHalf[m][c](y, u, v, count, fastHalf.data() + offset);
              ASSERT_EQ(fast, plain);
              ASSERT_EQ(fastHalf, plainHalf);
              std::vector<uint8_t> fy(py.size()), fu(py.size()), fv(py.size());
              k.forwardRow[m][c](plain.data() + offset, count, fy.data(), fu.data(), fv.data());
              ASSERT_EQ(fy, py);
              ASSERT_EQ(fu, pu);
              ASSERT_EQ(fv, pv);
            }
          }
        }
      }
    }
  }
}

// ----- Post-filter -----


struct Size {
  int width, height;
};

// Sizes from a single sample up to ones whose rows the threads split mid-row.
constexpr Size kSizes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 9}, {9, 1}, {4, 5}, {17, 3},
                           {33, 31}, {34, 4}, {35, 4}, {97, 61}, {130, 70}, {227, 9}};
constexpr int kThresholds[] = {0, 1, 7, 40, 254, 255, 1000};

// Random bytes, or only 0 and 255 (the largest sums and every count), or small noise.
std::vector<uint8_t> picture(size_t samples, int kind, std::mt19937& random) {
  std::vector<uint8_t> bytes(samples);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : bytes) {
    const int r = byte(random);
    b = static_cast<uint8_t>(kind == 0 ? r : kind == 1 ? (r & 1) * 255 : 120 + r % 9);
  }
  return bytes;
}

TEST(CheckKernels, PostFilterPlanesMatchThePlainCode) {
  std::mt19937 random(11);
  for (Size size : kSizes) {
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<uint8_t> source =
          picture(size_t(size.width) * size_t(size.height), kind, random);
      for (int threshold : kThresholds) {
        std::vector<uint8_t> plain = source;
        postFilterPlane(plain.data(), size.width, size.height, 3, threshold,
                        postFilterKernels(SimdLevel::kScalar));
        for (SimdLevel level : fastLevels()) {
          SCOPED_TRACE(where("post-filter", level, "sigmaRow"));
          std::vector<uint8_t> fast = source;
          postFilterPlane(fast.data(), size.width, size.height, 3, threshold,
                          postFilterKernels(level));
          ASSERT_EQ(fast, plain) << size.width << "x" << size.height << " kind " << kind
                                 << " threshold " << threshold;
        }
      }
    }
  }
}

TEST(CheckKernels, PostFilterInterleavedChannelsMatchThePlainCode) {
  std::mt19937 random(12);
  for (Size size : kSizes) {
    for (int channels : {3, 4}) {
      const std::vector<uint8_t> source =
          picture(size_t(size.width) * size_t(size.height) * size_t(channels), 0, random);
      for (int channel = 0; channel < channels; ++channel) {
        for (int window : {3, 5}) {
          std::vector<uint8_t> plain = source;
          postFilterInterleaved(plain.data(), size.width, size.height, channels, channel, window,
                                20, postFilterKernels(SimdLevel::kScalar));
          for (SimdLevel level : fastLevels()) {
            SCOPED_TRACE(where("post-filter", level, "sigmaRow, gather, scatter"));
            std::vector<uint8_t> fast = source;
            postFilterInterleaved(fast.data(), size.width, size.height, channels, channel,
                                  window, 20, postFilterKernels(level));
            ASSERT_EQ(fast, plain) << size.width << "x" << size.height << " channels "
                                   << channels << " channel " << channel;
          }
        }
      }
    }
  }
}


// The row kernel and the channel moves straight from the tables: rows of 3 to 100 samples
// (shorter and longer than a vector, odd and even) at unaligned starts, every threshold class.
TEST(CheckKernels, PostFilterRowKernelsAtEveryLength) {
  std::mt19937 random(13);
  for (int n = 3; n <= 100; ++n) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<uint8_t> rows(size_t(3 * n + 1));
      for (auto& b : rows) {
        const int r = int(random() & 255);
        b = uint8_t(kind == 0 ? r : kind == 1 ? (r & 1) * 255 : kind == 2 ? 0 : 120 + r % 9);
      }
      const uint8_t* a = rows.data() + 1;
      for (int threshold : {0, 3, 40, 255, 1000}) {
        std::vector<uint8_t> plain(static_cast<size_t>(n), 7);
        postFilterKernels(SimdLevel::kScalar).sigmaRow(a, a + n, a + 2 * n, n, threshold,
                                                       plain.data());
        for (SimdLevel level : fastLevels()) {
          SCOPED_TRACE(where("post-filter", level, "sigmaRow") + " n " + std::to_string(n) +
                       " threshold " + std::to_string(threshold));
          std::vector<uint8_t> fast(static_cast<size_t>(n), 7);
          postFilterKernels(level).sigmaRow(a, a + n, a + 2 * n, n, threshold, fast.data());
          ASSERT_EQ(fast, plain);
        }
      }
    }
    for (int step : {3, 4}) {
      std::vector<uint8_t> pixels(size_t(n) * size_t(step) + 1);
      for (auto& b : pixels) b = uint8_t(random() & 255);
      for (int channel = 0; channel < step; ++channel) {
        std::vector<uint8_t> plainRow(static_cast<size_t>(n));
        const PostFilterKernels& p = postFilterKernels(SimdLevel::kScalar);
        p.gather[step - 3](pixels.data() + 1, channel, n, plainRow.data());
        std::vector<uint8_t> plainPixels = pixels;
        std::vector<uint8_t> row(plainRow.rbegin(), plainRow.rend());
        p.scatter[step - 3](row.data(), size_t(n), plainPixels.data() + 1, channel);
        for (SimdLevel level : fastLevels()) {
          SCOPED_TRACE(where("post-filter", level, "gather, scatter") + " n " +
                       std::to_string(n) + " step " + std::to_string(step));
          const PostFilterKernels& k = postFilterKernels(level);
          std::vector<uint8_t> fastRow(static_cast<size_t>(n));
          k.gather[step - 3](pixels.data() + 1, channel, n, fastRow.data());
          ASSERT_EQ(fastRow, plainRow);
          std::vector<uint8_t> fastPixels = pixels;
          k.scatter[step - 3](row.data(), size_t(n), fastPixels.data() + 1, channel);
          ASSERT_EQ(fastPixels, plainPixels);
        }
      }
    }
  }
}

// ----- Block gathers and stores -----

// The vector gathers and stores against SampleView's own, over blocks that reach past the right
// and bottom edges and end at the picture's last byte (the buffers are sized exactly, so a read
// past the end shows in the sanitizer build), with samples to clamp on both sides.
TEST(CheckKernels, BlockGathersAndStoresMatchThePlainOnes) {
  for (SimdLevel level : allLevels()) {
  SCOPED_TRACE(where("block access", level, "gatherChannel, storeChannel, storePlaneRows"));
  const BlockAccessKernels& kernels = blockAccessKernels(level);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255), wide(-300, 600);
  for (const int channels : {1, 3, 4}) {
    for (const int w : {9, 37, 64, 70}) {
      const int h = 45;
      std::vector<uint8_t> picture(size_t(w) * h * size_t(channels));
      for (uint8_t& v : picture) v = static_cast<uint8_t>(byte(rng));
      for (int channel = 0; channel < channels; ++channel) {
        const SampleView plain =
            channels == 1 ? SampleView::plane(picture.data(), w, h)
                          : SampleView::channelOf(picture.data(), w, h, channels, channel);
        for (const int size : {8, 16, 32, 64}) {
          for (const int x : {0, 1, w - size, w - 8, w - 1}) {
            for (const int y : {0, 3, h - 8, h - 1}) {
              if (x < 0 || y < 0) continue;
              SCOPED_TRACE(::testing::Message()
                           << channels << " channels, channel " << channel << ", " << w << " wide, "
                           << size << " at " << x << "," << y);
              std::vector<int32_t> want(size_t(size) * size, -7), got(want);
              plain.gather(x, y, size, want.data());
              gatherFast(plain, x, y, size, got.data(), kernels);
              ASSERT_EQ(got, want);

              std::vector<int32_t> block(want.size());
              for (int32_t& v : block) v = wide(rng);
              std::vector<uint8_t> expected = picture;
              SampleView view = plain;
              view.samples = expected.data();
              view.store(x, y, size, block.data());
              view.samples = picture.data();
              storeFast(view, x, y, size, block.data(), kernels);
              ASSERT_EQ(picture, expected);
            }
          }
        }
      }
    }
  }
}
}

// ---- pre-filter: the wavefront and lane sweeps against the sequential one ----

TEST(CheckKernels, PreFilterSweepsGiveTheSequentialBytesAtAnyThreadCount) {
  struct Case {
    int w, h, ch;
  };
  // Sizes from the smallest that changes to a few hundred, odd and even, very narrow and very
  // wide, heights of every remainder of rows per band (four, eight and sixteen, with the last
  // band full too) and fewer bands than threads; widths below, at and above the publishing steps
  // of a band.
  const Case cases[] = {{5, 5, 3},    {6, 40, 4},    {40, 6, 3},   {5, 300, 3},
                        {300, 5, 4},  {18, 30, 3},   {34, 23, 4},  {97, 61, 3},
                        {300, 37, 4}, {17, 200, 3},  {640, 96, 3}, {1001, 13, 3},
                        {9, 9, 4},    {255, 130, 3}, {50, 36, 3},  {64, 68, 4}};
  const testing::Content contents[] = {testing::Content::kNoise, testing::Content::kStructured, testing::Content::kSmooth,
                              testing::Content::kFlatWithEdges, testing::Content::kSteps};
  const int machine = std::max(4, omp_get_num_procs());
  uint32_t seed = 7;
  for (const Case& c : cases) {
    for (const testing::Content content : contents) {
      const testing::Picture input = testing::contentPicture(content, c.w, c.h, c.ch, seed++);
      const int variant = int(seed % 3);
      const PreFilterParams params = testing::variedParams(c.w, c.h, c.ch, variant);
      testing::Picture reference = input;
      preFilterWithSweep(params, reference.bytes.data(), PreFilterSweep::kSequential);
      for (const PreFilterSweep sweep :
           {PreFilterSweep::kWavefront, PreFilterSweep::kLanes, PreFilterSweep::kLanesAvx2}) {
        for (const int threads : {1, 2, 3, machine}) {
          testing::ThreadCount scope(threads);
          testing::Picture output = input;
          preFilterWithSweep(params, output.bytes.data(), sweep);
          ASSERT_TRUE(testing::sameBytes(output.bytes, reference.bytes))
              << testing::sweepName(sweep) << " " << c.w << "x" << c.h << "x" << c.ch << " content "
              << int(content) << " parameters " << variant << " threads " << threads;
        }
      }
      if (variant == 0) {
        testing::Picture viaDefault = input;
        preFilter(params, viaDefault.bytes.data());
        ASSERT_TRUE(testing::sameBytes(viaDefault.bytes, reference.bytes));
      }
    }
  }
}

// Test-only: the direction index of a gradient read from its definition.
int directionFromDefinition(int gx, int gy) {
  if (gx == 0 && gy == 0) return 0;
  const int ax = std::abs(gx);
  const int ay = std::abs(gy);
  int p;
  if (ay < ax) {
    const int g = ay * 256 / ax;
    p = gy <= 0 ? 512 - g : g;
  } else {
    const int g = ax * 256 / ay;
    p = gx <= 0 ? g + 256 : 256 - g;
  }
  return ((p + 32) >> 6) & 7;
}

TEST(CheckKernels, PreFilterPackedGradientsOfEveryPairInRange) {
  // Sobel sums of 8-bit samples lie within +-1020; one row per gx holds every gy.
  constexpr int kLimit = 1020;
  std::vector<int16_t> gx(2 * kLimit + 1);
  std::vector<int16_t> gy(2 * kLimit + 1);
  std::vector<uint16_t> packed(gy.size());
  for (int y = -kLimit; y <= kLimit; ++y) gy[size_t(y + kLimit)] = int16_t(y);
  for (int x = -kLimit; x <= kLimit; ++x) {
    std::fill(gx.begin(), gx.end(), int16_t(x));
    packGradientsFast(gx.data(), gy.data(), gx.size(), packed.data());
    for (int y = -kLimit; y <= kLimit; ++y) {
      const uint16_t got = packed[size_t(y + kLimit)];
      const int magnitude = std::abs(x) + std::abs(y);
      if ((got & 2047) != magnitude || (got >> 11) != directionFromDefinition(x, y)) {
        FAIL() << "gx " << x << " gy " << y << " packed " << got;
      }
    }
  }
}

}  // namespace
}  // namespace tav
