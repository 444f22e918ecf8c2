// SPDX-License-Identifier: Apache-2.0
// The 8-point butterflies of the 8x8 DCT pair, written once over the lane type so that every
// instruction set's lines repeat the plain operations.
#pragma once

#include "transform/dct_lanes.h"

namespace tav::dct {

constexpr float kC1 = 1.38704f;
constexpr float kS1 = 0.275899f;
constexpr float kC3 = 1.175876f;
constexpr float kS3 = 0.785695f;
constexpr float kC6 = 1.306563f;
constexpr float kS6 = 0.541196f;
constexpr float kR2 = 1.414214f;
constexpr float kK = 0.353553f;
constexpr float kH = 0.707107f;
constexpr float kA2 = 0.46194f;
constexpr float kB2 = 0.191342f;

// Each statement is one single-precision operation or a fixed grouping of them; the grouping
// fixes the last bit, so nothing here may be reassociated.
template <class V>
TAV_DCT_INLINE void forwardButterfly8(const V* x, V* out) {
  const V s07 = x[0] + x[7], d07 = x[0] - x[7];
  const V s16 = x[1] + x[6], d16 = x[1] - x[6];
  const V s25 = x[2] + x[5], d25 = x[2] - x[5];
  const V s34 = x[3] + x[4], d34 = x[3] - x[4];

  const V a0 = s07 + s34, b0 = s07 - s34;
  const V a1 = s16 + s25, b1 = s16 - s25;

  out[0] = (a0 + a1) * kK;
  out[4] = (a0 - a1) * kK;
  out[2] = kA2 * b0 + kB2 * b1;
  out[6] = kB2 * b0 - kA2 * b1;

  const V o1 = kC1 * d07 + kS1 * d34;
  const V o2 = kC3 * d16 + kS3 * d25;
  const V o3 = (-kS3) * d16 + kC3 * d25;

  out[1] = (o1 + o2) * kK;
  const V p = (o1 - o2) * kK;
  const V q = ((o3 - kS1 * d07) + kC1 * d34) * kK;
  out[7] = ((o3 - kC1 * d34) + kS1 * d07) * kK;

  out[3] = (p - q) * kH;
  out[5] = (p + q) * kH;
}

template <class V>
TAV_DCT_INLINE void inverseButterfly8(const V* y, V* z) {
  const V r = kC1 * y[1] + kS1 * y[7];
  const V b = (-kS1) * y[1] + kC1 * y[7];
  const V o = kC3 * y[3] + kS3 * y[5];
  const V a = (-kS3) * y[3] + kC3 * y[5];

  const V h = y[0] * kR2;
  const V l = y[4] * kR2;
  const V g = kR2 * (kC6 * y[2] + kS6 * y[6]);
  const V w = (kS6 * y[2] - kC6 * y[6]) * kR2;

  const V e = (a - b) * 0.5f;
  const V s = a + b;

  const V m = (g + (h + l)) * 0.25f;
  const V t = (o + r) * kK;

  const V P = ((r + (h - l)) - o) * kK;
  const V Q = (w - s) * kK;
  const V U = ((h + l) - g) * kK;
  const V Vv = (((h - l) + o) - r) * kK;
  const V W = (w + s) * kK;

  z[0] = m + t;
  z[7] = m - t;
  z[1] = (P + Q) * kH;
  z[2] = (P - Q) * kH;
  z[3] = (U + e) * kH;
  z[4] = (U - e) * kH;
  z[5] = (Vv - W) * kH;
  z[6] = (Vv + W) * kH;
}

struct Forward8Kernel {
  template <class V>
  TAV_DCT_INLINE static void run(const V* x, V* y) {
    forwardButterfly8(x, y);
  }
};

struct Inverse8Kernel {
  template <class V>
  TAV_DCT_INLINE static void run(const V* x, V* y) {
    inverseButterfly8(x, y);
  }
};

}  // namespace tav::dct
