// SPDX-License-Identifier: Apache-2.0
// The ringing measure of bench/rd_compare: only the flat band beside a strong edge counts.
#include <gtest/gtest.h>

#include <vector>

#include "../tools/ringing.h"

namespace {

using namespace tav::measure;

constexpr int kSide = 32;

// Dark left half, bright right half: one strong vertical edge between columns 15 and 16.
std::vector<double> stepPicture() {
  std::vector<double> luma(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) luma[static_cast<size_t>(y * kSide + x)] = x < 16 ? 40 : 200;
  return luma;
}

TEST(RingingMeasure, CountsTheFlatBandBesideStrongEdgesOnly) {
  struct Case {
    const char* where;
    int x;
    bool counted;
  };
  const Case cases[] = {
      {"beside the edge, dark side", 12, true},  {"beside the edge, bright side", 19, true},
      {"the edge itself", 15, false},            {"far on the dark side", 3, false},
      {"just past the band", 21, false},
  };
  const std::vector<double> original = stepPicture();
  for (const Case& c : cases) {
    std::vector<double> decoded = original;
    decoded[static_cast<size_t>(7 * kSide + c.x)] += 10;
    const double ring = ringingPsnr(original, decoded, kSide, kSide);
    // The band: four columns each side of the edge's two, every row.
    if (c.counted)
      EXPECT_DOUBLE_EQ(ring, psnrOfError(100, 8 * kSide)) << c.where;
    else
      EXPECT_EQ(ring, kEqualPsnr) << c.where;
  }
}

TEST(RingingMeasure, APictureWithoutStrongEdgesScoresAsAWhole) {
  std::vector<double> original(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) original[static_cast<size_t>(i)] = 100 + i % 7;
  std::vector<double> decoded = original;
  decoded[40] += 5;
  EXPECT_DOUBLE_EQ(ringingPsnr(original, decoded, kSide, kSide), psnr(original, decoded));
}

}  // namespace
