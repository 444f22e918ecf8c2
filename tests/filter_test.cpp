// SPDX-License-Identifier: Apache-2.0
// Tests of the pre-filter and post-filter: the format's examples, untouched bytes, thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filter/post_filter.h"
#include "filter/pre_filter.h"
#include "filter/pre_filter_sweep.h"
#include "pre_filter_pictures.h"
#include "thread_count.h"

namespace tav {
namespace {

using Bytes = std::vector<uint8_t>;

using tav::testing::noisePicture;
using tav::testing::Picture;
using tav::testing::sameBytes;
using tav::testing::structuredPicture;
using tav::testing::sweepName;
using tav::testing::ThreadCount;

// Takes the picture by value and filters that copy in place, so callers keep the input for
// comparison. The parameters are the driver's, and only the sweep varies.
Picture preFiltered(Picture pic, PreFilterSweep sweep) {
  const PreFilterParams params = makePreFilterParams(pic.width, pic.height, pic.channels);
  preFilterWithSweep(params, pic.bytes.data(), sweep);
  return pic;
}

// ---------------------------------------------------------------------------------------------
// Pre-filter

TEST(PreFilterParams, DriverValues) {
  // Width, height and channel count all differ, so a mix-up between them would show.
  const PreFilterParams p = makePreFilterParams(33, 17, 4);
  EXPECT_EQ(p.width, 33);
  EXPECT_EQ(p.height, 17);
  EXPECT_EQ(p.channels, 4);
  EXPECT_EQ(p.rangeSigma, 20.0f);
  EXPECT_EQ(p.lowGradient, 35);
  EXPECT_EQ(p.highGradient, 80);
  EXPECT_EQ(p.alongWeight, 2);
  EXPECT_EQ(p.shiftBase, 7);
  EXPECT_EQ(p.keepFlat, 0.95f);
  EXPECT_EQ(p.keepEdge, 0.05f);
  EXPECT_EQ(p.strength, 0.8f);
  // Luma is the third byte of a pixel and the chroma channels are the second and the first; the
  // tests below rely on this when they fill channels 2 and 0.
  EXPECT_EQ(p.lumaChannel, 2);
  EXPECT_EQ(p.chromaChannelA, 1);
  EXPECT_EQ(p.chromaChannelB, 0);
}

TEST(PreFilterParams, SpatialKernelIsGaussianOfSquaredDistance) {
  const PreFilterParams p = makePreFilterParams(8, 8, 3);
  // The 3x3 window in row order, with the centre at index 4. The divisor 4.5 is 2 * 1.5 * 1.5, a
  // sigma of 1.5.
  const int squaredDistance[9] = {2, 1, 2, 1, 0, 1, 2, 1, 2};
  for (int i = 0; i < 9; ++i) {
    // e^(-d^2 / 4.5) in double, rounded once to float.
    EXPECT_EQ(p.spatialKernel[size_t(i)], float(std::exp(-squaredDistance[i] / 4.5))) << i;
  }
  // Literal values for a corner, an edge and the centre, which hold the table in place even if the
  // formula above were changed along with the code.
  EXPECT_EQ(p.spatialKernel[0], 0.6411803960800171f);
  EXPECT_EQ(p.spatialKernel[1], 0.8007373809814453f);
  EXPECT_EQ(p.spatialKernel[4], 1.0f);
}

TEST(PreFilterParams, RangeTable) {
  const PreFilterParams p = makePreFilterParams(8, 8, 3);
  // Index 0 means no difference in level, which gets the full weight.
  EXPECT_EQ(p.rangeTable[0], 1.0f);
  // The exact floats of the table: k^2 goes to float, the product with -0.00125 is rounded, then
  // expf. Entry 193 differs from e^(-k^2/800) rounded from double: the rounding order matters.
  struct Entry {
    int k;
    float value;
  };
  // Hexadecimal literals state a float exactly, so equality can be demanded without decimal
  // rounding.
  const Entry pinned[] = {{1, 0x1.ff5c44p-1f},    {2, 0x1.fd7246p-1f},    {10, 0x1.c3d6a2p-1f},
                          {20, 0x1.368b3p-1f},    {100, 0x1.f42ed4p-19f}, {193, 0x1.c5ed6p-68f},
                          {255, 0x1.aa5d54p-118f}};
  for (const Entry& e : pinned) EXPECT_EQ(p.rangeTable[size_t(e.k)], e.value) << e.k;
  for (int k = 1; k < 256; ++k) {
    // 2 * 20 * 20 = 800, with 20 being rangeSigma; -0.00125 is -1 / 800.
    const double exact = std::exp(-double(k) * k / (2.0 * 20.0 * 20.0));
    // The tolerance is relative, because the entries fall from nearly 1 to about 5e-36 at k = 255,
    // where a fixed tolerance would accept anything small.
    EXPECT_NEAR(p.rangeTable[size_t(k)], exact, exact * 1e-5) << k;
    // Each weight is strictly below the one before, so the loop starts at 1, and no two entries
    // have collapsed to the same float or to zero.
    EXPECT_LT(p.rangeTable[size_t(k)], p.rangeTable[size_t(k - 1)]) << k;
  }
}

// Runs each test below once per sweep. All four sweeps are held to the same expected bytes, so
// they must agree with each other whatever order they visit the pixels in.
class PreFilterSweeps : public ::testing::TestWithParam<PreFilterSweep> {};

INSTANTIATE_TEST_SUITE_P(PreFilter, PreFilterSweeps,
                         ::testing::Values(PreFilterSweep::kSequential, PreFilterSweep::kWavefront,
                                           PreFilterSweep::kLanes, PreFilterSweep::kLanesAvx2),
                         [](const auto& param) { return sweepName(param.param); });

TEST_P(PreFilterSweeps, BordersAndAlphaNeverChange) {
  struct Size {
    int w, h, ch;
  };
  // 5x5 has a single pixel inside the two-pixel border, at (2, 2). The others include interiors
  // two or three pixels across and widths that are not multiples of a power of two.
  const Size sizes[] = {{5, 5, 3}, {6, 9, 4}, {12, 8, 3}, {33, 17, 4}, {70, 6, 3}, {7, 41, 4}};
  uint32_t seed = 1;
  for (const Size& s : sizes) {
    for (const bool noise : {true, false}) {
      const Picture before =
          noise ? noisePicture(s.w, s.h, s.ch, seed++) : structuredPicture(s.w, s.h, s.ch, seed++);
      const Picture after = preFiltered(before, GetParam());
      for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
          // The outer two rows and columns on each side. In a 33 x 17 picture the filter may
          // change x from 2 to 30 and y from 2 to 14.
          const bool border = x < 2 || y < 2 || x >= s.w - 2 || y >= s.h - 2;
          for (int c = 0; c < s.ch; ++c) {
            // Channel 3 is alpha and must keep its bytes inside the border too. Luma and chroma
            // there are free to change, and the format examples check them instead.
            if (border || c == 3) {
              ASSERT_EQ(after.at(x, y, c), before.at(x, y, c))
                  << s.w << "x" << s.h << " at " << x << "," << y << " channel " << c;
            }
          }
        }
      }
    }
  }
}

TEST_P(PreFilterSweeps, PicturesFourOrFewerWideOrHighAreUnchanged) {
  struct Size {
    int w, h;
  };
  // Each size has a side of at most 4, where the two borders of two pixels meet and leave no
  // interior. Sides of 1 to 3, where the borders overlap, are included.
  const Size sizes[] = {{4, 4}, {4, 30}, {30, 4}, {1, 1}, {3, 9}, {2, 2}, {9, 1}};
  uint32_t seed = 100;
  for (const Size& s : sizes) {
    const Picture before = noisePicture(s.w, s.h, 4, seed++);
    EXPECT_TRUE(sameBytes(preFiltered(before, GetParam()).bytes, before.bytes))
        << s.w << "x" << s.h;
  }
}

// The chroma pull rounds to nearest: a flat picture keeps every level. (Truncated, the
// single-precision blend landed just below 27 of the 256 levels and lowered them by one.)
TEST_P(PreFilterSweeps, FlatPictureKeepsEveryLevel) {
  // Leaves 7 x 5 pixels inside the border for the filter to work on.
  const int w = 11;
  const int h = 9;
  for (int level = 0; level < 256; ++level) {
    const Picture before(w, h, 3, uint8_t(level));
    EXPECT_TRUE(sameBytes(preFiltered(before, GetParam()).bytes, before.bytes)) << level;
  }
}

// An example is judged by `expect`, by `check`, or by both; an empty function means that the
// judgement is not made.
struct PreFilterExample {
  const char* name;
  int width;
  int height;
  std::function<void(Picture&)> build;
  // Turns the input into the expected output; checks of part of the picture use `check` instead.
  std::function<void(Picture&)> expect;
  std::function<void(const Picture&)> check;
};

TEST_P(PreFilterSweeps, FormatExamples) {
  const PreFilterExample examples[] = {
      {"luma outlier of 255 in 0 stays", 9, 9,
       [](Picture& p) {
         p.fillChannel(2, [](int x, int y) { return x == 4 && y == 4 ? 255 : 0; });
       },
       [](Picture&) {}, nullptr},
      // Only (2, 2) is filtered. Its window is symmetric under a half turn, so B = 0 and the
      // bilateral branch runs: 100 amid 130s (weight ~0.55 each), with 0 and 255 in the corners.
      // The contrast of 255 makes Q ~1.4e-9 and the weight sum falls under 0.000001, so the
      // result is the centre; the plain weighted mean would give 119 and the blend 101.
      {"high-contrast window keeps its centre", 5, 5,
       [](Picture& p) {
         p.fillChannel(2, [](int, int) { return 100; });
         const int window[9] = {0, 130, 255, 130, 100, 130, 255, 130, 0};
         // Lays the nine values over x and y from 1 to 3: index 0 goes to (1, 1), index 4 to the
         // filtered pixel (2, 2), index 8 to (3, 3).
         for (int i = 0; i < 9; ++i) p.at(1 + i % 3, 1 + i / 3, 2) = uint8_t(window[i]);
       },
       [](Picture&) {}, nullptr},
      {"vertical luma step 60/160 moves column 5 to 61", 12, 8,
       [](Picture& p) { p.fillChannel(2, [](int x, int) { return x <= 5 ? 60 : 160; }); },
       [](Picture& p) {
         // Rows 2 to 5 are the interior of a picture 8 high. Column 5 is the last of the 60s;
         // column 6, the first of the 160s, must stay as it is.
         for (int y = 2; y <= 5; ++y) p.at(5, y, 2) = 61;
       },
       nullptr},
      {"chroma step shows the in-place sweep", 12, 8,
       [](Picture& p) {
         p.fillChannel(0, [](int x, int) { return x <= 5 ? 0 : 200; });
         p.fillChannel(2, [](int, int) { return 128; });
       },
       nullptr,
       [](const Picture& p) {
         // The step lies between columns 5 and 6. The result reaches two columns to each side: 4
         // and 5 rise from 0 to 6 and 13, and 6 and 7 fall from 200 to 187 and 194.
         const int row3[12] = {0, 0, 0, 0, 6, 13, 187, 194, 200, 200, 200, 200};
         for (int x = 0; x < 12; ++x) EXPECT_EQ(p.at(x, 3, 0), row3[x]) << "column " << x;
         for (int y = 0; y < 8; ++y) {
           for (int x = 0; x < 12; ++x) {
             // The other chroma channel keeps the 100 it was created with and luma its 128, so
             // pulling one channel must not touch its neighbours.
             EXPECT_EQ(p.at(x, y, 1), 100);
             EXPECT_EQ(p.at(x, y, 2), 128);
           }
         }
       }},
  };
  for (const PreFilterExample& ex : examples) {
    SCOPED_TRACE(ex.name);
    Picture input(ex.width, ex.height, 3, 100);  // chroma 100 is a level the blend keeps
    ex.build(input);
    const Picture output = preFiltered(input, GetParam());
    if (ex.expect) {
      // Built from the input, so an `expect` that does nothing demands an unchanged picture.
      Picture expected = input;
      ex.expect(expected);
      EXPECT_TRUE(sameBytes(output.bytes, expected.bytes));
    }
    if (ex.check) ex.check(output);
  }
}

TEST(PreFilterWavefront, ForceScalarSelectsSequentialSweep) {
  const char* saved = std::getenv("TAV_FORCE_SCALAR");
  // Copies the text, since the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TAV_FORCE_SCALAR", "1", 1);
  EXPECT_EQ(defaultPreFilterSweep(), PreFilterSweep::kSequential);
  // The value "0" counts as not forced, just like an unset variable. The test asks only for a
  // sweep other than the sequential one, not for a particular one.
  setenv("TAV_FORCE_SCALAR", "0", 1);
  EXPECT_NE(defaultPreFilterSweep(), PreFilterSweep::kSequential);
  unsetenv("TAV_FORCE_SCALAR");
  EXPECT_NE(defaultPreFilterSweep(), PreFilterSweep::kSequential);
  // Puts the caller's setting back for the tests that follow. If there was none, the variable is
  // already unset. The checks above do not stop the test, so this point is reached even when they
  // fail.
  if (restore) setenv("TAV_FORCE_SCALAR", restore->c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Post-filter

// Test-only: the sigma filter read straight from its definition.
Bytes referenceSigma(const Bytes& plane, int w, int h, int window, int threshold) {
  // An even window acts like the next odd one: 4 and 5 both give a reach of 2 and a 5x5 square.
  const int r = window / 2;
  Bytes out(plane.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int c = plane[size_t(y) * size_t(w) + size_t(x)];
      int sum = 0;
      int n = 0;
      for (int yy = y - r; yy <= y + r; ++yy) {
        for (int xx = x - r; xx <= x + r; ++xx) {
          // Samples outside the plane are left out of both sum and count; they are not replaced by
          // edge samples.
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
          const int v = plane[size_t(yy) * size_t(w) + size_t(xx)];
          // The limit is inclusive, and it is measured from the centre sample, not from the mean
          // so far.
          if (std::abs(v - c) <= threshold) {
            sum += v;
            ++n;
          }
        }
      }
      // With a threshold of 0 or more the centre always counts itself, so n is at least 1. The
      // division drops the fraction: eight 104s and one 100 give 932 / 9 = 103.6, stored as 103.
      // Results go to a separate buffer, so later windows still read unfiltered samples.
      out[size_t(y) * size_t(w) + size_t(x)] = uint8_t(sum / n);
    }
  }
  return out;
}

// Values from lo to hi, both included, which must fit a byte. The same seed gives the same plane,
// so a failure can be repeated.
Bytes randomPlane(int w, int h, int lo, int hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  Bytes plane(size_t(w) * size_t(h));
  for (uint8_t& b : plane) b = uint8_t(value(rng));
  return plane;
}

enum class PostForm { kPlane, kInterleaved };

// The driver's calls: the plane form with T = 10, the interleaved form on channel 2 with T = 5.
// The interleaved form runs on a 3-channel picture whose other channels hold noise.
Bytes postFiltered(const Bytes& plane, int w, int h, PostForm form) {
  if (form == PostForm::kPlane) {
    Bytes out = plane;
    postFilterPlane(out.data(), w, h, 3, 10);
    return out;
  }
  Picture pic = noisePicture(w, h, 3, 99);
  // Puts the plane under test into channel 2; the noise in channels 0 and 1 would show up in the
  // result if the filter read the wrong channel.
  pic.fillChannel(2, [&](int x, int y) { return plane[size_t(y) * size_t(w) + size_t(x)]; });
  const Picture before = pic;
  postFilterInterleaved(pic.bytes.data(), w, h, 3, 2, 3, 5);
  Bytes out(plane.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Checked on each call, so the tests using this helper also verify that the neighbouring
      // channels keep their bytes.
      EXPECT_EQ(pic.at(x, y, 0), before.at(x, y, 0));
      EXPECT_EQ(pic.at(x, y, 1), before.at(x, y, 1));
      out[size_t(y) * size_t(w) + size_t(x)] = pic.at(x, y, 2);
    }
  }
  return out;
}

struct PostFilterExample {
  const char* name;
  PostForm form;
  int background;
  std::optional<int> spot;   // the sample at (4, 3) of the 9 x 7 plane
  std::optional<int> block;  // the 3x3 block around the spot after filtering; none: unchanged
  bool step;                 // instead of a spot: columns 5.. are background + 20
};

TEST(PostFilter, FormatExamples) {
  // The two forms part at a difference of 8: it is within 10, so the plane form gives (8 * 108 +
  // 100) / 9 = 107, but above 5, so the interleaved form changes nothing. A difference of 4 passes
  // both limits, and a step of 20 passes neither.
  const PostFilterExample examples[] = {
      {"flat, plane form", PostForm::kPlane, 104, std::nullopt, std::nullopt, false},
      {"flat, interleaved form", PostForm::kInterleaved, 104, std::nullopt, std::nullopt, false},
      {"step of 20, plane form", PostForm::kPlane, 100, std::nullopt, std::nullopt, true},
      {"step of 20, interleaved form", PostForm::kInterleaved, 100, std::nullopt, std::nullopt,
       true},
      {"100 in 104, plane form", PostForm::kPlane, 104, 100, 103, false},
      {"100 in 104, interleaved form", PostForm::kInterleaved, 104, 100, 103, false},
      {"100 in 108, plane form", PostForm::kPlane, 108, 100, (8 * 108 + 100) / 9, false},
      {"100 in 108, interleaved form", PostForm::kInterleaved, 108, 100, std::nullopt, false},
  };
  const int w = 9;
  const int h = 7;
  for (const PostFilterExample& ex : examples) {
    SCOPED_TRACE(ex.name);
    Bytes plane(size_t(w * h), uint8_t(ex.background));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t& s = plane[size_t(y * w + x)];
        if (ex.step && x >= 5) s = uint8_t(ex.background + 20);
        if (ex.spot && x == 4 && y == 3) s = uint8_t(*ex.spot);
      }
    }
    Bytes expected = plane;
    if (ex.block) {
      // The nine samples whose 3x3 window contains the spot at (4, 3). Each of these windows lies
      // wholly inside the plane and holds eight background samples and the spot, so all nine get
      // the same mean.
      for (int y = 2; y <= 4; ++y)
        for (int x = 3; x <= 5; ++x) expected[size_t(y * w + x)] = uint8_t(*ex.block);
    }
    EXPECT_TRUE(sameBytes(postFiltered(plane, w, h, ex.form), expected));
  }
}

TEST(PostFilter, TinyAndEmptyPlanes) {
  for (const PostForm form : {PostForm::kPlane, PostForm::kInterleaved}) {
    // The window of a single sample holds just that sample, so the mean is the sample itself.
    const Bytes one = {77};
    EXPECT_EQ(postFiltered(one, 1, 1, form), one);
  }
  struct Size {
    int w, h;
  };
  // Zero and negative sides must be treated as nothing to do.
  const Size empty[] = {{0, 5}, {5, 0}, {0, 0}, {-3, 4}, {4, -3}};
  for (const Size& s : empty) {
    // Real memory with known content stands behind the pointers, so a stray write within these 64
    // bytes is seen as a changed byte.
    Bytes sentinel = randomPlane(64, 1, 0, 255, 5);
    const Bytes before = sentinel;
    postFilterPlane(sentinel.data(), s.w, s.h, 3, 10);
    postFilterInterleaved(sentinel.data(), s.w, s.h, 4, 2, 3, 5);
    postFilterPlanes(sentinel.data(), sentinel.data() + 16, sentinel.data() + 32, s.w, s.h, 3, 10);
    EXPECT_EQ(sentinel, before) << s.w << "x" << s.h;
  }
}

TEST(PostFilter, MatchesDefinitionOnRandomPlanes) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 9}, {9, 1}, {2, 2}, {3, 3}, {13, 7}, {64, 33}};
  uint32_t seed = 11;
  for (const Size& s : sizes) {
    // A window of 1 is the identity, 4 tests the rounding of even sizes, and 5 and 7 reach past
    // both edges of the narrow planes.
    for (const int window : {1, 3, 4, 5, 7}) {
      for (const int threshold : {0, 5, 10, 255}) {
        // Values 90 to 130 differ by up to 40, so the thresholds 0, 5 and 10 leave some samples
        // out, while 255 lets all of them in and gives a plain mean.
        const Bytes plane = randomPlane(s.w, s.h, 90, 130, seed++);
        Bytes out = plane;
        postFilterPlane(out.data(), s.w, s.h, window, threshold);
        ASSERT_EQ(out, referenceSigma(plane, s.w, s.h, window, threshold))
            << s.w << "x" << s.h << " window " << window << " threshold " << threshold;
      }
    }
  }
}

TEST(PostFilter, InterleavedFiltersOnlyItsChannel) {
  const int w = 37;
  const int h = 23;
  Picture pic(w, h, 4);
  std::mt19937 rng(3);
  // Levels 100 to 111 differ by at most 11, so with a threshold of 5 some neighbours count and
  // others do not.
  for (uint8_t& b : pic.bytes) b = uint8_t(100 + rng() % 12);
  const Picture before = pic;
  postFilterInterleaved(pic.bytes.data(), w, h, 4, 2, 3, 5);
  Bytes luma(size_t(w * h));
  // Takes channel 2 from the copy made before filtering, as the picture itself has been changed by
  // now.
  for (int i = 0; i < w * h; ++i) luma[size_t(i)] = before.bytes[size_t(i) * 4 + 2];
  const Bytes expected = referenceSigma(luma, w, h, 3, 5);
  ASSERT_NE(expected, luma);  // the filter did something to channel 2
  for (int i = 0; i < w * h; ++i) {
    for (const size_t c : {0u, 1u, 3u}) {
      ASSERT_EQ(pic.bytes[size_t(i) * 4 + c], before.bytes[size_t(i) * 4 + c]);
    }
    ASSERT_EQ(pic.bytes[size_t(i) * 4 + 2], expected[size_t(i)]) << i;
  }
}

TEST(PostFilter, PlanesUseTheFourTwoZeroChromaSizes) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{7, 5}, {8, 6}, {1, 1}, {1, 4}, {33, 2}};
  uint32_t seed = 21;
  for (const Size& s : sizes) {
    // Chroma sides are halved and rounded up: 7 x 5 luma has 4 x 3 chroma, and 1 x 1 keeps one
    // chroma sample instead of none.
    const int cw = (s.w + 1) / 2;
    const int ch = (s.h + 1) / 2;
    const size_t guard = 16;
    // Each buffer carries guard bytes past its plane, which must stay as they were.
    Bytes y = randomPlane(s.w * s.h + int(guard), 1, 95, 125, seed++);
    Bytes u = randomPlane(cw * ch + int(guard), 1, 95, 125, seed++);
    Bytes v = randomPlane(cw * ch + int(guard), 1, 95, 125, seed++);
    // Filters only the plane part with the reference and puts the untouched guard bytes back
    // behind it, so one comparison covers both the result and writes past the end.
    auto expectFiltered = [&](const Bytes& before, int pw, int ph) {
      Bytes planeOnly(before.begin(), before.end() - long(guard));
      Bytes expected = referenceSigma(planeOnly, pw, ph, 3, 10);
      expected.insert(expected.end(), before.end() - long(guard), before.end());
      return expected;
    };
    // The expected planes must be worked out before the call below, which filters the three
    // buffers in place.
    const Bytes expectY = expectFiltered(y, s.w, s.h);
    const Bytes expectU = expectFiltered(u, cw, ch);
    const Bytes expectV = expectFiltered(v, cw, ch);
    postFilterPlanes(y.data(), u.data(), v.data(), s.w, s.h, 3, 10);
    EXPECT_EQ(y, expectY) << s.w << "x" << s.h;
    EXPECT_EQ(u, expectU) << s.w << "x" << s.h;
    EXPECT_EQ(v, expectV) << s.w << "x" << s.h;
  }
}

TEST(PostFilter, SameBytesForAnyThreadCount) {
  struct Size {
    int w, h;
  };
  // Small planes that stay on one thread, splits that fall mid-row, and a larger plane.
  const Size sizes[] = {{2, 2}, {1, 3}, {5, 3}, {131, 67}, {67, 131}, {640, 48}};
  uint32_t seed = 31;
  for (const Size& s : sizes) {
    for (const PostForm form : {PostForm::kPlane, PostForm::kInterleaved}) {
      const Bytes plane = randomPlane(s.w, s.h, 96, 116, seed++);
      Bytes single;
      {
        // The braces end the single-thread setting before the other thread counts are tried.
        ThreadCount scope(1);
        single = postFiltered(plane, s.w, s.h, form);
      }
      // Ties the single-thread result to the definition, with the threshold each form uses in
      // postFiltered. Without this, thread counts that were all wrong in the same way would pass.
      EXPECT_EQ(single, referenceSigma(plane, s.w, s.h, 3, form == PostForm::kPlane ? 10 : 5));
      // An even and an odd count, so that the work is split at different places in the plane. The
      // filter runs in place, so a thread that read samples already changed by another would give
      // different bytes.
      for (const int threads : {2, 7}) {
        ThreadCount scope(threads);
        EXPECT_EQ(postFiltered(plane, s.w, s.h, form), single)
            << s.w << "x" << s.h << " threads " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace tav
