// SPDX-License-Identifier: Apache-2.0
// Tests of the colour matrices, whole-image conversion and 4:2:0 resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "color/color_convert.h"
#include "color/resample420.h"

namespace tav {
namespace {

// Checks the per-pixel conversions first, by worked examples, by formulas written out again and by
// round-trip error, then uses them as the yardstick for whole images and 4:2:0 planes. `forward`
// and `inverse` wrap the library calls so that results can be compared and printed as one value. A
// Triple is in R, G, B or Y, U, V order, while pixels in memory run B, G, R or V, U, Y, so the
// image tests swap bytes 0 and 2 when they cross over. Matrix numbers from 5 up are expected to
// pass the values through unchanged.
struct Triple {
  int a, b, c;
  bool operator==(const Triple&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it a
// Triple would print as raw bytes.
std::ostream& operator<<(std::ostream& os, const Triple& t) {
  return os << "(" << t.a << ", " << t.b << ", " << t.c << ")";
}

// Components must be 0 to 255, since the casts to bytes would wrap anything else.
Triple forward(Triple rgb, unsigned matrix) {
  uint8_t y = 0, u = 0, v = 0;
  rgbToYuv(static_cast<uint8_t>(rgb.a), static_cast<uint8_t>(rgb.b),
           static_cast<uint8_t>(rgb.c), matrix, y, u, v);
  return {y, u, v};
}

Triple inverse(Triple yuv, unsigned matrix) {
  uint8_t r = 0, g = 0, b = 0;
  yuvToRgb(static_cast<uint8_t>(yuv.a), static_cast<uint8_t>(yuv.b),
           static_cast<uint8_t>(yuv.c), matrix, r, g, b);
  return {r, g, b};
}

// `in` and `out` take their meaning from the test: RGB to YUV in the forward examples, YUV to RGB
// in the inverse ones.
struct ColourCase {
  unsigned matrix;
  Triple in;
  Triple out;
};

TEST(ColorConvert, ForwardExamples) {
  const ColourCase cases[] = {
      {0, {0, 0, 255}, {29, 255, 107}},  // U of 256 becomes 255
      {0, {255, 0, 0}, {77, 85, 255}},
      {0, {255, 255, 255}, {255, 128, 128}},
      {1, {255, 255, 255}, {235, 128, 128}},
      {1, {0, 0, 255}, {41, 240, 110}},
      {2, {255, 255, 255}, {255, 128, 128}},
      {2, {255, 0, 0}, {77, 90, 240}},
      {3, {0, 0, 255}, {41, 227, 112}},
      {3, {255, 255, 255}, {235, 128, 128}},
      {4, {255, 255, 255}, {235, 128, 128}},
      {4, {0, 0, 255}, {40, 228, 112}},
      {4, {0, 255, 0}, {145, 62, 44}},
      {0, {0, 0, 0}, {0, 128, 128}},
      {1, {0, 0, 0}, {16, 128, 128}},
      {2, {0, 0, 0}, {0, 128, 128}},
      {3, {0, 0, 0}, {16, 128, 128}},
      {4, {0, 0, 0}, {16, 128, 128}},
      {7, {12, 34, 56}, {12, 34, 56}},
      {5, {200, 1, 99}, {200, 1, 99}},
      {0xFFFFFFFFu, {3, 2, 1}, {3, 2, 1}},
  };
  // EXPECT, not ASSERT, so one wrong case doesn't hide the rest of the table.
  for (const ColourCase& c : cases) {
    EXPECT_EQ(forward(c.in, c.matrix), c.out) << "matrix " << c.matrix << " in " << c.in;
  }
}

// The first two rows feed forward results back and show the rounding loss: blue 255 returns as
// 254, and pure red as (255, 1, 1). With matrix 4, luma 197 expands to (197 - 16) * 255 / 219 =
// 210.75, which is cut to 210.
TEST(ColorConvert, InverseExamples) {
  const ColourCase cases[] = {
      {0, {29, 255, 107}, {0, 0, 254}},
      {0, {77, 85, 255}, {255, 1, 1}},
      {1, {16, 128, 128}, {0, 0, 0}},
      {1, {235, 128, 128}, {255, 255, 255}},
      {1, {0, 0, 0}, {0, 135, 0}},  // each output clamped on its own
      {2, {254, 128, 128}, {254, 254, 254}},
      {4, {197, 128, 128}, {210, 210, 210}},
      {0, {0, 128, 128}, {0, 0, 0}},
      {2, {0, 128, 128}, {0, 0, 0}},
      {3, {16, 128, 128}, {0, 0, 0}},
      {4, {16, 128, 128}, {0, 0, 0}},
      {7, {12, 34, 56}, {12, 34, 56}},
      {5, {200, 1, 99}, {200, 1, 99}},
  };
  for (const ColourCase& c : cases) {
    EXPECT_EQ(inverse(c.in, c.matrix), c.out) << "matrix " << c.matrix << " in " << c.in;
  }
}

// The two ends must come back exactly, although the round trip over other colours may be off by up
// to 5 levels.
TEST(ColorConvert, BlackAndWhiteSurviveEveryMatrix) {
  for (unsigned m = 0; m < kYuvMatrixCount; ++m) {
    EXPECT_EQ(inverse(forward({0, 0, 0}, m), m), (Triple{0, 0, 0})) << m;
    EXPECT_EQ(inverse(forward({255, 255, 255}, m), m), (Triple{255, 255, 255})) << m;
  }
}

// Conversion there and back with no compression, over a grid of 86^3 colours.
TEST(ColorConvert, RoundTripPsnr) {
  // Matrices 1, 3 and 4 squeeze luma into 16 to 235, so they lose more and get lower floors and a
  // wider worst error than 0 and 2.
  const double floorDb[kYuvMatrixCount] = {52.5, 46.0, 51.8, 46.5, 45.4};
  const int worstAllowed[kYuvMatrixCount] = {2, 5, 2, 5, 5};
  for (unsigned m = 0; m < kYuvMatrixCount; ++m) {
    double squared = 0;
    int64_t samples = 0;
    int worst = 0;
    // A step of 3 reaches both 0 and 255, as 255 = 85 * 3.
    for (int r = 0; r < 256; r += 3) {
      for (int g = 0; g < 256; g += 3) {
        for (int b = 0; b < 256; b += 3) {
          const Triple back = inverse(forward({r, g, b}, m), m);
          for (int d : {back.a - r, back.b - g, back.c - b}) {
            squared += d * d;
            worst = std::max(worst, std::abs(d));
          }
          samples += 3;
        }
      }
    }
    // The mean squared error is squared / samples; a floor of 52.5 dB allows about 0.37 and one of
    // 45.4 dB about 1.9.
    const double psnr = 10.0 * std::log10(255.0 * 255.0 * samples / squared);
    EXPECT_GT(psnr, floorDb[m]) << "matrix " << m;
    EXPECT_LE(worst, worstAllowed[m]) << "matrix " << m;
  }
}

// Test-only reference: the matrices written out from their formulas, one branch per index.
Triple referenceForward(Triple rgb, unsigned m) {
  // Each row holds three Y weights, the Y offset, three U weights and three V weights, in 256ths.
  // The U and V weights each sum to 0, so any grey gives exactly 128. The Y weights sum to 256 for
  // full range and 220 for limited, which takes white to 219 + 16 = 235. `m` must be below 5.
  const int w[5][10] = {{77, 150, 29, 0, -43, -85, 128, 128, -107, -21},
                        {66, 129, 25, 16, -38, -74, 112, 112, -94, -18},
                        {77, 150, 29, 0, -38, -74, 112, 112, -94, -18},
                        {66, 129, 25, 16, -34, -65, 99, 99, -83, -16},
                        {66, 130, 24, 16, -34, -66, 100, 100, -84, -16}};
  const int* k = w[m];
  const int r = rgb.a, g = rgb.b, b = rgb.c;
  // Adding 128 before the shift rounds to nearest. Blue 255 with matrix 0 gives Y = (7395 + 128)
  // >> 8 = 29, U = 128 + 128 = 256 and V = (-5355 + 128) >> 8 = -21, plus 128 = 107.
  int y = ((k[0] * r + k[1] * g + k[2] * b + 128) >> 8) + k[3];
  int u = ((k[4] * r + k[5] * g + k[6] * b + 128) >> 8) + 128;
  int v = ((k[7] * r + k[8] * g + k[9] * b + 128) >> 8) + 128;
  // Matrix 0 can only overshoot to 256, as its lowest chroma is 1. Matrix 1 needs no limit: its
  // luma stays in 16 to 235 and its chroma in 16 to 240.
  if (m == 0) {
    if (u == 256) u = 255;
    if (v == 256) v = 255;
  } else if (m >= 2) {
    y = std::clamp(y, 0, 255);
    u = std::clamp(u, 0, 255);
    v = std::clamp(v, 0, 255);
  }
  return {y, u, v};
}

Triple referenceInverse(Triple yuv, unsigned m) {
  const int k[5][4] = {{359, 88, 183, 454},
                       {359, 88, 183, 454},
                       {409, 100, 209, 517},
                       {409, 100, 209, 517},
                       {402, 95, 206, 513}};
  int y = yuv.a, u = yuv.b - 128, v = yuv.c - 128;
  if (m == 1 || m == 3 || m == 4) {
    // Stretches limited range to full before the weights apply. Division truncates towards zero,
    // and input below the range goes negative: luma 0 becomes -4080 / 219 = -18, left for the
    // final clamp.
    y = (yuv.a - 16) * 255 / 219;
    u = (yuv.b - 128) * 255 / 224;
    v = (yuv.c - 128) * 255 / 224;
  }
  // Green adds both chroma products before its single rounding; rounding them separately could
  // shift it by a level. For (0, 0, 0) with matrix 1, u = v = -145, so green is -18 + 153 = 135
  // while red and blue clamp to 0.
  return {std::clamp(y + ((k[m][0] * v + 128) >> 8), 0, 255),
          std::clamp(y - ((k[m][1] * u + k[m][2] * v + 128) >> 8), 0, 255),
          std::clamp(y + ((k[m][3] * u + 128) >> 8), 0, 255)};
}

// Each triple serves once as RGB and once as YUV. Steps of 5 and 3 both divide 255, so the
// extremes are included.
TEST(ColorConvert, MatchesFormulas) {
  for (unsigned m = 0; m < kYuvMatrixCount; ++m) {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; b += 5) {
        for (int c = 0; c < 256; c += 3) {
          ASSERT_EQ(forward({a, b, c}, m), referenceForward({a, b, c}, m)) << m;
          ASSERT_EQ(inverse({a, b, c}, m), referenceInverse({a, b, c}, m)) << m;
        }
      }
    }
  }
}

TEST(ColorConvert, MatrixNames) {
  EXPECT_STREQ(YuvMatrixNames[0], "BT.601 FULL RANGE");
  EXPECT_STREQ(YuvMatrixNames[4], "BT.2020 LIMITED RANGE");
}

// Draws ints because `std::uniform_int_distribution` isn't defined for `uint8_t`. It advances the
// caller's generator, so successive calls give different bytes.
std::vector<uint8_t> randomBytes(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> bytes(n);
  std::uniform_int_distribution<int> dist(0, 255);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(dist(rng));
  return bytes;
}

// Whole-image conversion equals the per-pixel functions with byte 2 as R, and leaves
// alpha alone.
TEST(ColorConvert, ImageConversionMatchesPixels) {
  std::mt19937 rng(7);
  for (int channels : {3, 4}) {
    for (unsigned m : {0u, 1u, 2u, 3u, 4u, 9u}) {
      // Odd sizes leave a remainder after any even group of pixels: 37 is 2 * 16 + 5.
      const int w = 37, h = 11;
      const std::vector<uint8_t> original = randomBytes(size_t{w} * h * channels, rng);
      std::vector<uint8_t> image = original;
      rgbToYuvImage(image.data(), w, h, channels, m);
      for (size_t p = 0; p < size_t{w} * h; ++p) {
        const uint8_t* o = &original[p * channels];
        const uint8_t* i = &image[p * channels];
        ASSERT_EQ((Triple{i[2], i[1], i[0]}), forward({o[2], o[1], o[0]}, m));
        if (channels == 4) {
          ASSERT_EQ(i[3], o[3]);
        }
      }
      // Conversion is in place, so the YUV bytes are saved here as the input to compare the way
      // back against.
      const std::vector<uint8_t> yuv = image;
      yuvToRgbImage(image.data(), w, h, channels, m);
      for (size_t p = 0; p < size_t{w} * h; ++p) {
        const uint8_t* o = &yuv[p * channels];
        const uint8_t* i = &image[p * channels];
        ASSERT_EQ((Triple{i[2], i[1], i[0]}), inverse({o[2], o[1], o[0]}, m));
        if (channels == 4) {
          ASSERT_EQ(i[3], o[3]);
        }
      }
    }
  }
}

// Test-only reference: three whole-plane working arrays, averages rounded to nearest.
void referenceDownsample(const uint8_t* image, int channels, uint8_t* yPlane, uint8_t* uPlane,
                         uint8_t* vPlane, int width, int height, unsigned matrix) {
  const int cw = chromaWidth(width), ch = chromaHeight(height);
  // `count` is 4 for a full cell, 2 along an odd edge and 1 in an odd corner. With chroma sizes
  // rounded up each cell holds at least one pixel, so the division below never meets zero.
  std::vector<int32_t> sumU(size_t(cw) * ch), sumV(size_t(cw) * ch), count(size_t(cw) * ch);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = image + (size_t(y) * width + x) * channels;
      uint8_t u = 0, v = 0;
      rgbToYuv(p[2], p[1], p[0], matrix, yPlane[size_t(y) * width + x], u, v);
      const size_t cell = size_t(y / 2) * cw + x / 2;
      sumU[cell] += u;
      sumV[cell] += v;
      count[cell] += 1;
    }
  }
  for (size_t cell = 0; cell < sumU.size(); ++cell) {
    // Half the count rounds ties up: a sum of 26 over 4 gives 28 / 4 = 7, and 83 over 2 gives 84 /
    // 2 = 42. A single sample adds 0 and stays as it is.
    uPlane[cell] = static_cast<uint8_t>((sumU[cell] + count[cell] / 2) / count[cell]);
    vPlane[cell] = static_cast<uint8_t>((sumV[cell] + count[cell] / 2) / count[cell]);
  }
}

TEST(Resample420, MatchesWholePlaneAveraging) {
  std::mt19937 rng(11);
  // Covers a lone pixel, a single column and a single row, then odd, even and mixed sizes, so
  // partial cells occur at the right edge, the bottom and the corner.
  const int sizes[][2] = {{1, 1}, {1, 7}, {6, 1}, {5, 3}, {8, 8}, {33, 17}, {64, 65}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    const int cw = chromaWidth(w), ch = chromaHeight(h);
    for (unsigned m : {0u, 2u, 4u}) {
      const std::vector<uint8_t> image = randomBytes(size_t(w) * h * 3, rng);
      std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch);
      std::vector<uint8_t> yRef = y, uRef = u, vRef = v;
      downsample420(image.data(), 3, y.data(), u.data(), v.data(), w, h, m);
      referenceDownsample(image.data(), 3, yRef.data(), uRef.data(), vRef.data(), w, h, m);
      EXPECT_EQ(y, yRef) << w << "x" << h;
      EXPECT_EQ(u, uRef) << w << "x" << h;
      EXPECT_EQ(v, vRef) << w << "x" << h;
    }
  }
}

// With the pass-through index, U is G and V is B, so the cell averages show directly.
TEST(Resample420, OddSizeCellsAverageWhatTheyHave) {
  const int w = 5, h = 3;
  std::vector<uint8_t> image(size_t(w) * h * 3, 0);
  // Cell (0,0): G = 100, 101, 101, 101 -> 403 / 4 = 100.75, rounded to 101.
  const int cellZero[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const uint8_t gValues[4] = {100, 101, 101, 101};
  for (int k = 0; k < 4; ++k) {
    image[(size_t(cellZero[k][1]) * w + cellZero[k][0]) * 3 + 1] = gValues[k];
  }
  // Every other pixel gets B = 10 * x + y + 1 and G = 7.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &image[(size_t(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(10 * x + y + 1);
      // Leaves the G values set above for cell (0,0) alone.
      if (x >= 2 || y >= 2) p[1] = 7;
    }
  }
  std::vector<uint8_t> yPlane(size_t(w) * h), u(6), v(6);
  downsample420(image.data(), 3, yPlane.data(), u.data(), v.data(), w, h, 99);
  // The sum 403 gives (403 + 2) / 4 = 101; the other cells hold only 7s and must stay 7 whether
  // they average 4, 2 or 1 pixels.
  EXPECT_EQ(u, (std::vector<uint8_t>{101, 7, 7, 7, 7, 7}));
  // B sums: cell (0,0) 1+11+2+12 = 26 -> 6.5 -> 7; (1,0) 21+31+22+32 = 106 -> 27 (26.5 up);
  // (2,0) 41+42 -> 42 (41.5 up); (0,1) 3+13 -> 8; (1,1) 23+33 -> 28; (2,1) 43 alone.
  EXPECT_EQ(v, (std::vector<uint8_t>{7, 27, 42, 8, 28, 43}));
  // A quarter below the next level stays: 100, 100, 100, 101 is 100.25.
  for (int k = 0; k < 4; ++k)
    image[(size_t(cellZero[k][1]) * w + cellZero[k][0]) * 3 + 1] = k == 3 ? 101 : 100;
  downsample420(image.data(), 3, yPlane.data(), u.data(), v.data(), w, h, 99);
  // (401 + 2) / 4 = 100, so code that always rounded up would fail here though it passes the
  // checks above.
  EXPECT_EQ(u[0], 100);
}

TEST(Resample420, SinglePixelKeepsItsChroma) {
  const uint8_t pixel[3] = {200, 10, 60};  // B, G, R
  for (unsigned m = 0; m < kYuvMatrixCount; ++m) {
    uint8_t y = 0, u = 0, v = 0;
    downsample420(pixel, 3, &y, &u, &v, 1, 1, m);
    // An average over one pixel must equal the direct conversion; dividing by a fixed 4 would
    // fail.
    EXPECT_EQ((Triple{y, u, v}), forward({60, 10, 200}, m));
  }
}

// A four-channel picture gives the same planes as its first three bytes and keeps its alpha.
TEST(Resample420, FourChannelsReadTheSameColoursAndKeepAlpha) {
  const int w = 5, h = 3;
  std::mt19937 rng(3);
  const std::vector<uint8_t> rgba = randomBytes(size_t(w) * h * 4, rng);
  std::vector<uint8_t> rgb;
  for (size_t p = 0; p < rgba.size(); p += 4) rgb.insert(rgb.end(), &rgba[p], &rgba[p] + 3);
  // A separate copy goes to the call, so comparing it with `rgba` afterwards shows that no byte of
  // the picture changed.
  std::vector<uint8_t> image4 = rgba;
  std::vector<uint8_t> y3(size_t(w) * h), u3(6), v3(6), y4 = y3, u4 = u3, v4 = v3;
  downsample420(rgb.data(), 3, y3.data(), u3.data(), v3.data(), w, h, 0);
  downsample420(image4.data(), 4, y4.data(), u4.data(), v4.data(), w, h, 0);
  EXPECT_EQ(image4, rgba);
  EXPECT_EQ(y3, y4);
  EXPECT_EQ(u3, u4);
  EXPECT_EQ(v3, v4);
}

TEST(Resample420, EmptySizesDoNothing) {
  uint8_t image[4] = {1, 2, 3, 4};
  uint8_t plane[4] = {9, 9, 9, 9};
  // The planes start at neighbouring bytes of one small array, so the marker 9 in plane[0] shows
  // whether a luma sample was written for a zero width or a negative height.
  downsample420(image, 4, plane, plane + 1, plane + 2, 0, 5, 0);
  downsample420(image, 4, plane, plane + 1, plane + 2, 5, -1, 0);
  EXPECT_EQ(image[0], 1);
  EXPECT_EQ(plane[0], 9);
}

}  // namespace
}  // namespace tav
