// SPDX-License-Identifier: Apache-2.0
// Test-only pictures for the pre-filter: interleaved bytes by pixel and channel, and the kinds
// of content and parameters its sweeps are held to each other on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "filter/pre_filter.h"
#include "filter/pre_filter_sweep.h"

namespace tav::testing {

using Bytes = std::vector<uint8_t>;

// An interleaved picture with byte access by pixel and channel.
struct Picture {
  int width;
  int height;
  int channels;
  Bytes bytes;

  Picture(int w, int h, int ch, uint8_t fill = 0)
      : width(w), height(h), channels(ch), bytes(size_t(w) * size_t(h) * size_t(ch), fill) {}
  uint8_t& at(int x, int y, int c) {
    return bytes[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
  }
  uint8_t at(int x, int y, int c) const {
    return bytes[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
  }
  void fillChannel(int c, const std::function<int(int, int)>& value) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) at(x, y, c) = uint8_t(value(x, y));
  }
};

// Equal byte strings, or the first index at which they part.
inline ::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
  }
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (diff.first == actual.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "byte " << (diff.first - actual.begin()) << " is "
                                       << int(*diff.first) << ", expected " << int(*diff.second);
}

inline Picture noisePicture(int w, int h, int ch, uint32_t seed) {
  Picture pic(w, h, ch);
  std::mt19937 rng(seed);
  for (uint8_t& b : pic.bytes) b = uint8_t(rng() & 255);
  return pic;
}

// Ramps, a slanted edge, fine noise and rare outliers: every branch of the luma blend (bilateral,
// mixed, directional) and chroma close to its box mean.
inline Picture structuredPicture(int w, int h, int ch, uint32_t seed) {
  Picture pic(w, h, ch);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-4, 4);
  for (int c = 0; c < ch; ++c) {
    pic.fillChannel(c, [&](int x, int y) {
      int v = 40 + (x * (3 + c) + y * 2) % 120 + noise(rng);
      if (2 * x + y > w + c * 7) v += 70 + 10 * c;
      if (rng() % 211 == 0) v = (rng() & 1) ? 255 : 0;
      return std::clamp(v, 0, 255);
    });
  }
  return pic;
}

// Test-only: the kinds of picture the fast sweeps are held against the plain one on.
enum class Content { kNoise, kStructured, kSmooth, kFlatWithEdges, kSteps };

inline Picture contentPicture(Content content, int w, int h, int ch, uint32_t seed) {
  if (content == Content::kNoise) return noisePicture(w, h, ch, seed);
  Picture pic = structuredPicture(w, h, ch, seed);
  std::mt19937 rng(seed);
  for (int c = 0; c < ch; ++c) {
    switch (content) {
      case Content::kSmooth:  // almost every sample takes the bilateral branch
        pic.fillChannel(c, [&](int x, int y) { return (x / 3 + y / 5 + 30 * c) & 255; });
        break;
      case Content::kFlatWithEdges: {  // flat fields split by hard edges of every direction
        const int level = int(rng() % 256);
        pic.fillChannel(c, [&](int x, int y) {
          const bool lit = (x + 2 * y) % 23 < 9 || (3 * x - y + 400) % 31 < 5 || x == w / 2;
          return lit ? 255 - level : level;
        });
        break;
      }
      case Content::kSteps:  // small steps: the mixed branch, directional sums near their rounding
        pic.fillChannel(c, [&](int x, int y) {
          return 100 + 12 * ((x / 4 + y / 3) % 5) + int(rng() % 3) + 40 * c;
        });
        break;
      default:
        break;
    }
  }
  return pic;
}

// Parameter sets besides the driver's: neighbours whose weight falls to zero or below with the
// difference, other branch bounds and strengths.
inline PreFilterParams variedParams(int w, int h, int ch, int variant) {
  PreFilterParams p = makePreFilterParams(w, h, ch);
  if (variant == 1) {
    p.strength = 0.5f;
    p.alongWeight = 6;
    p.shiftBase = 0;  // shift 1: the weight is 4 - |n - v| / 2
    p.lowGradient = 10;
    p.highGradient = 300;
  } else if (variant == 2) {
    p.strength = 1.4f;
    p.alongWeight = 9;
    p.shiftBase = 1;  // shift 3
    p.keepFlat = 0.6f;
    p.keepEdge = 0.3f;
    p.lowGradient = 60;
    p.highGradient = 61;
  }
  return p;
}

inline const char* sweepName(PreFilterSweep sweep) {
  switch (sweep) {
    case PreFilterSweep::kSequential:
      return "Sequential";
    case PreFilterSweep::kWavefront:
      return "Wavefront";
    case PreFilterSweep::kLanes:
      return "Lanes";
    case PreFilterSweep::kLanesAvx2:
      return "LanesAvx2";
  }
  return "?";
}

}  // namespace tav::testing
