// SPDX-License-Identifier: Apache-2.0
// The vector post-filter paths against the plain code on random and extreme pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filter/post_filter.h"

namespace tav {
namespace {

// The plain path serves as the reference: each test filters one copy of a source with it and one
// copy with each path listed here, then requires identical bytes. The filters work in place, which
// is why every call gets its own copy. Fixed seeds make failures repeatable, but one generator
// runs through all the loops, so adding or reordering sizes changes the pictures that follow.
constexpr PostFilterPath kFastPaths[] = {PostFilterPath::kSse2, PostFilterPath::kAvx2};

struct Size {
  int width, height;
};

// Sizes from a single sample up to ones whose rows the threads split mid-row.
constexpr Size kSizes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 9}, {9, 1}, {4, 5}, {17, 3},
                           {33, 31}, {34, 4}, {35, 4}, {97, 61}, {130, 70}, {227, 9}};
// 254 and 255 sit at the largest difference two bytes can have, and 1000 does not fit in a byte: a
// path that cut it to 8 bits would filter with 232.
constexpr int kThresholds[] = {0, 1, 7, 40, 254, 255, 1000};

// Random bytes, or only 0 and 255 (the largest sums and every count), or small noise.
std::vector<uint8_t> picture(size_t samples, int kind, std::mt19937& random) {
  std::vector<uint8_t> bytes(samples);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : bytes) {
    const int r = byte(random);
    // Kind 1 keeps the lowest bit, so 7 gives 255 and 8 gives 0. Kind 2 stays within 120 to 128,
    // so samples differ by at most 8, just past the threshold of 7.
    b = static_cast<uint8_t>(kind == 0 ? r : kind == 1 ? (r & 1) * 255 : 120 + r % 9);
  }
  return bytes;
}

TEST(PostFilterPaths, PlanesMatchThePlainCode) {
  std::mt19937 random(11);
  for (Size size : kSizes) {
    for (int kind = 0; kind < 3; ++kind) {
      // Drawn once per size and kind, so all thresholds and paths see the same samples.
      const std::vector<uint8_t> source =
          picture(size_t(size.width) * size_t(size.height), kind, random);
      for (int threshold : kThresholds) {
        std::vector<uint8_t> plain = source;
        postFilterPlane(plain.data(), size.width, size.height, 3, threshold,
                        PostFilterPath::kPlain);
        for (PostFilterPath path : kFastPaths) {
          std::vector<uint8_t> fast = source;
          postFilterPlane(fast.data(), size.width, size.height, 3, threshold, path);
          ASSERT_EQ(fast, plain) << size.width << "x" << size.height << " kind " << kind
                                 << " threshold " << threshold;
        }
      }
    }
  }
}

TEST(PostFilterPaths, InterleavedChannelsMatchThePlainCode) {
  std::mt19937 random(12);
  for (Size size : kSizes) {
    for (int channels : {3, 4}) {
      const std::vector<uint8_t> source =
          picture(size_t(size.width) * size_t(size.height) * size_t(channels), 0, random);
      for (int channel = 0; channel < channels; ++channel) {
        for (int window : {3, 5}) {
          std::vector<uint8_t> plain = source;
          postFilterInterleaved(plain.data(), size.width, size.height, channels, channel, window,
                                20, PostFilterPath::kPlain);
          for (PostFilterPath path : kFastPaths) {
            std::vector<uint8_t> fast = source;
            postFilterInterleaved(fast.data(), size.width, size.height, channels, channel,
                                  window, 20, path);
            // The whole buffer is compared, not just the filtered channel, so a vector path that
            // disturbs the neighbouring channels fails as well.
            ASSERT_EQ(fast, plain) << size.width << "x" << size.height << " channels "
                                   << channels << " channel " << channel;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tav
