// SPDX-License-Identifier: Apache-2.0
// The vector colour paths against the plain code: every triple both ways, rows of every length.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "color/color_convert.h"

namespace tav {
namespace {

// Holds the SSE2 and AVX2 conversions to byte-for-byte agreement with `ColorPath::kPlain`. The two
// exhaustive tests treat the output of `allTriples` as an image one row high, convert a fresh copy
// in place on each path and compare whole buffers, so colours and the kept fourth byte are checked
// together. They also send the same triples through the row functions, which use separate planes.
// The length test runs short random rows through `expectRowsMatchThePlainCode`, which ties the
// plain row code to the single-pixel `yuvToRgb` before the vector paths are compared with it.
constexpr ColorPath kFastPaths[] = {ColorPath::kSse2, ColorPath::kAvx2};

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
        // For any fixed U, y ^ u takes all 256 values as Y runs, so an overwritten fourth byte
        // can't hide behind a constant.
        if (channels == 4) image.push_back(static_cast<uint8_t>(y ^ u));
      }
    }
    // Makes a step that doesn't divide 255 still finish there: with a step of 10, v = 250 is set
    // back to 245 and the loop's increment gives 255. A step of 17 lands on 255 by itself, and the
    // v != 255 test lets the loop end.
    if (vStep > 1 && v + vStep > 255 && v != 255) v = 255 - vStep;  // always end on 255
  }
  return image;
}

TEST(ColorPaths, EveryTripleMatchesThePlainCode) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kVStep = 17;  // 0, 17, ..., 255: the extremes and a dense grid between
#else
  // 256^3 = 16,777,216 pixels, so each copy of the image takes about 50 MB with three channels and
  // 67 MB with four.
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
      yuvToRgbImage(plain.data(), pixels, 1, channels, matrix, ColorPath::kPlain);
      for (ColorPath path : kFastPaths) {
        std::vector<uint8_t> fast = source;
        yuvToRgbImage(fast.data(), pixels, 1, channels, matrix, path);
        ASSERT_EQ(fast, plain) << "matrix " << matrix << " channels " << channels << " path "
                               << static_cast<int>(path);
      }
      for (ColorPath path : {ColorPath::kPlain, ColorPath::kSse2, ColorPath::kAvx2}) {
        // Starts from the source, not zeros, because byte 3 must already hold the pattern that
        // `plain` kept; the other three bytes are overwritten.
        std::vector<uint8_t> fromRows = source;
        yuvRowToRgb(y.data(), u.data(), v.data(), pixels, matrix, channels, fromRows.data(),
                    path);
        ASSERT_EQ(fromRows, plain) << "rows, matrix " << matrix << " channels " << channels
                                   << " path " << static_cast<int>(path);
      }
    }
  }
}

TEST(ColorPaths, EveryRgbTripleConvertsAsThePlainCode) {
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
      rgbToYuvImage(plain.data(), pixels, 1, channels, matrix, ColorPath::kPlain);
      std::vector<uint8_t> plainY(static_cast<size_t>(pixels)), plainU(plainY.size()),
          plainV(plainY.size());
      // The row form has its own plain reference, since it writes three planes and not interleaved
      // pixels.
      rgbRowToYuv(source.data(), channels, pixels, matrix, plainY.data(), plainU.data(),
                  plainV.data(), ColorPath::kPlain);
      for (ColorPath path : kFastPaths) {
        std::vector<uint8_t> fast = source;
        rgbToYuvImage(fast.data(), pixels, 1, channels, matrix, path);
        ASSERT_EQ(fast, plain) << "matrix " << matrix << " channels " << channels;
        std::vector<uint8_t> y(plainY.size()), u(y.size()), v(y.size());
        rgbRowToYuv(source.data(), channels, pixels, matrix, y.data(), u.data(), v.data(), path);
        ASSERT_EQ(y, plainY);
        ASSERT_EQ(u, plainU);
        ASSERT_EQ(v, plainV);
      }
    }
  }
}

// Needs count >= 1, as the first and last samples are set directly. A failed ASSERT returns from
// this helper only, so the caller goes on to its next length.
void expectRowsMatchThePlainCode(int count, bool half, std::mt19937& random,
                                 std::uniform_int_distribution<int>& byte) {
  const auto convert = half ? yuvRowToRgbHalfChroma : yuvRowToRgb;
  // Half chroma rounds up so that an odd row's last pixel has a sample: 5 pixels use 3 samples,
  // and pixel 4 reads sample 2.
  std::vector<uint8_t> y(static_cast<size_t>(count)),
      u(half ? static_cast<size_t>(count + 1) / 2 : y.size()), v(u.size());
  for (auto& s : y) s = static_cast<uint8_t>(byte(random));
  for (auto& s : u) s = static_cast<uint8_t>(byte(random));
  for (auto& s : v) s = static_cast<uint8_t>(byte(random));
  // The extremes at the ends of the row.
  y[0] = 0;
  // In a one-sample row the later write wins, leaving Y at 255; U and V likewise end at 255 and 0.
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
              ColorPath::kPlain);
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
      for (ColorPath path : kFastPaths) {
        // Same size and fill as `plain`, so the one comparison also covers the byte past the row
        // and each byte 3.
        std::vector<uint8_t> fast(plain.size(), 0x5a);
        convert(y.data(), u.data(), v.data(), count, matrix, channels, fast.data(), path);
        ASSERT_EQ(fast, plain) << "matrix " << matrix << " channels " << channels;
      }
    }
  }
}

// Full and half chroma (pixel x taking chroma sample x / 2).
TEST(ColorPaths, RowsMatchThePlainCodeAtEveryLength) {
  // The fixed seed makes a failure repeatable, and sharing the generator gives each row fresh
  // bytes.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  // Reaching 80 covers rows shorter than a 16- or 32-byte register and every remainder after whole
  // ones.
  for (int count = 1; count <= 80; ++count) {
    for (bool half : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << " half " << half);
      expectRowsMatchThePlainCode(count, half, random, byte);
    }
  }
}

}  // namespace
}  // namespace tav
