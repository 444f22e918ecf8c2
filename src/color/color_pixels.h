// SPDX-License-Identifier: Apache-2.0
// The colour conversions' arithmetic, written once for the kernels of every level: the matrices,
// the per-pixel definition, and the loops each level builds (the plain code in
// color_convert.cpp, the AVX2 copies in color_convert_avx2.cpp). Private to each file that
// includes it, so that no copy built for one instruction set stands in for another's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "color/color_convert.h"

namespace tav {
namespace {

// Y = ((a R + b G + c B + 128) >> 8) + yOffset; U and V likewise with offset 128.
struct ForwardMatrix {
  int a, b, c, yOffset;
  int d, e, f;
  int g, h, i;
};

// Indexes 2, 3 and 4 carry weights fitted to their inverses below: the historical
// weights lost up to 52 levels on a round trip (index 4 turned white into 210). Decoders
// only see the inverses, so files stay readable everywhere.
// A clamp to 0..255 serves every index: for index 0 it is exactly the "256 becomes 255"
// of U and V (their minimum is 1), and indexes 1..4 never reach it.
constexpr std::array<ForwardMatrix, kYuvMatrixCount> kForward = {{
    {77, 150, 29, 0, -43, -85, 128, 128, -107, -21},
    {66, 129, 25, 16, -38, -74, 112, 112, -94, -18},
    {77, 150, 29, 0, -38, -74, 112, 112, -94, -18},
    {66, 129, 25, 16, -34, -65, 99, 99, -83, -16},
    {66, 130, 24, 16, -34, -66, 100, 100, -84, -16},
}};

// R = y + ((k1 v + 128) >> 8), G = y - ((k2 u + k3 v + 128) >> 8), B = y + ((k4 u + 128) >> 8).
struct InverseMatrix {
  int k1, k2, k3, k4;
  bool limitedRange;  // inputs expanded from 16..235 / 16..240 before the matrix
};

constexpr std::array<InverseMatrix, kYuvMatrixCount> kInverse = {{
    {359, 88, 183, 454, false},
    {359, 88, 183, 454, true},
    {409, 100, 209, 517, false},
    {409, 100, 209, 517, true},
    {402, 95, 206, 513, true},
}};

// The limited-range expansion depends on one byte only, so it is tabulated at compile time
// from the very same truncating divisions (below-range inputs round toward zero, not down).
template <int Offset, int Span>
constexpr std::array<int16_t, 256> makeExpansion() {
  std::array<int16_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    table[static_cast<size_t>(v)] = static_cast<int16_t>((v - Offset) * 255 / Span);
  }
  return table;
}
constexpr std::array<int16_t, 256> kExpandLuma = makeExpansion<16, 219>();
constexpr std::array<int16_t, 256> kExpandChroma = makeExpansion<128, 224>();

// The same expansions without a table, so that a loop over pixels vectorises: for a >= 0,
// a * 255 / 219 = a + 12a / 73 and a * 255 / 224 = a + (31a >> 5) / 7, each quotient taken by
// a multiply and a shift; truncation toward zero is the quotient of |x| with the sign put back.
constexpr int expandLumaArith(int in) {
  const int x = in - 16;
  const int sign = x >> 31;
  const int a = (x ^ sign) - sign;
  const int q = a + ((12 * a * 898) >> 16);
  return (q ^ sign) - sign;
}
constexpr int expandChromaArith(int in) {
  const int x = in - 128;
  const int sign = x >> 31;
  const int a = (x ^ sign) - sign;
  const int q = a + ((((31 * a) >> 5) * 293) >> 11);
  return (q ^ sign) - sign;
}
constexpr bool expansionsAgree() {
  for (int v = 0; v < 256; ++v) {
    if (expandLumaArith(v) != kExpandLuma[static_cast<size_t>(v)]) return false;
    if (expandChromaArith(v) != kExpandChroma[static_cast<size_t>(v)]) return false;
  }
  return true;
}
static_assert(expansionsAgree(), "the arithmetic expansions must equal the tables on every byte");

constexpr uint8_t clampByte(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Right shifts of negative values are arithmetic (floor), as the format requires.
template <int M>
inline void forwardPixel(int r, int g, int b, uint8_t& y, uint8_t& u, uint8_t& v) {
  constexpr ForwardMatrix m = kForward[M];
  y = clampByte(((m.a * r + m.b * g + m.c * b + 128) >> 8) + m.yOffset);
  u = clampByte(((m.d * r + m.e * g + m.f * b + 128) >> 8) + 128);
  v = clampByte(((m.g * r + m.h * g + m.i * b + 128) >> 8) + 128);
}

template <int M>
inline void inversePixel(uint8_t yIn, uint8_t uIn, uint8_t vIn, uint8_t& r, uint8_t& g,
                         uint8_t& b) {
  constexpr InverseMatrix m = kInverse[M];
  int y = yIn;
  int u = uIn - 128;
  int v = vIn - 128;
  if constexpr (m.limitedRange) {
    y = kExpandLuma[static_cast<size_t>(yIn)];
    u = kExpandChroma[static_cast<size_t>(uIn)];
    v = kExpandChroma[static_cast<size_t>(vIn)];
  }
  r = clampByte(y + ((m.k1 * v + 128) >> 8));
  g = clampByte(y - ((m.k2 * u + m.k3 * v + 128) >> 8));
  b = clampByte(y + ((m.k4 * u + 128) >> 8));
}

// inversePixel with the expansions computed, for the vector paths: same integers, no lookups.
template <int M>
[[gnu::always_inline]] inline void inversePixelArith(uint8_t yIn, uint8_t uIn, uint8_t vIn,
                                                     uint8_t& r, uint8_t& g, uint8_t& b) {
  constexpr InverseMatrix m = kInverse[M];
  int y = yIn;
  int u = uIn - 128;
  int v = vIn - 128;
  if constexpr (m.limitedRange) {
    y = expandLumaArith(yIn);
    u = expandChromaArith(uIn);
    v = expandChromaArith(vIn);
  }
  r = clampByte(y + ((m.k1 * v + 128) >> 8));
  g = clampByte(y - ((m.k2 * u + m.k3 * v + 128) >> 8));
  b = clampByte(y + ((m.k4 * u + 128) >> 8));
}

// One loop the compiler vectorises whole (SSE2 by default, AVX2 in the copy below).
template <int M, int C>
[[gnu::always_inline]] inline void inverseSpanVector(uint8_t* image, ptrdiff_t count) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    uint8_t* p = image + i * C;
    inversePixelArith<M>(p[2], p[1], p[0], p[2], p[1], p[0]);
  }
}

// A row from separate planes in blocks as inverseSpan does it. Half is the 4:2:0 row: its
// chroma is first repeated per pixel so that the arithmetic runs on plain arrays.
template <int M, int C, bool Arith, bool Half>
[[gnu::always_inline]] inline void inverseRowVector(const uint8_t* y, const uint8_t* u,
                                                    const uint8_t* v, int count,
                                                    uint8_t* image) {
  constexpr int kBlock = 256;  // even, so a block starts on a chroma sample
  alignas(64) uint8_t repeatedU[Half ? kBlock : 1], repeatedV[Half ? kBlock : 1];
  alignas(64) uint8_t rs[kBlock], gs[kBlock], bs[kBlock];
  for (int start = 0; start < count; start += kBlock) {
    const int n = std::min(kBlock, count - start);
    const uint8_t* ys = y + start;
    const uint8_t* us = u + start;
    const uint8_t* vs = v + start;
    if constexpr (Half) {
      for (int i = 0; i < n; ++i) {
        repeatedU[i] = u[(start + i) / 2];
        repeatedV[i] = v[(start + i) / 2];
      }
      us = repeatedU;
      vs = repeatedV;
    }
    for (int i = 0; i < n; ++i) {
      if constexpr (Arith)
        inversePixelArith<M>(ys[i], us[i], vs[i], rs[i], gs[i], bs[i]);
      else
        inversePixel<M>(ys[i], us[i], vs[i], rs[i], gs[i], bs[i]);
    }
    uint8_t* p = image + static_cast<ptrdiff_t>(start) * C;
    for (int i = 0; i < n; ++i) {
      p[i * C + 2] = rs[i];
      p[i * C + 1] = gs[i];
      p[i * C] = bs[i];
    }
  }
}

// The channel count is a constant inside the loops so they vectorise.
template <int M, int C>
[[gnu::always_inline]] inline void forwardSpan(uint8_t* image, ptrdiff_t count) {
  for (ptrdiff_t n = 0; n < count; ++n) {
    uint8_t* p = image + n * C;
    const uint8_t r = p[2], g = p[1], b = p[0];
    forwardPixel<M>(r, g, b, p[2], p[1], p[0]);
  }
}

// In blocks of pixels: the bytes are first spread into one row per channel, so that the
// arithmetic runs on plain arrays, then put back. Arith takes the expansions computed, which
// lets the middle loop vectorise too.
template <int M, int C, bool Arith = false>
[[gnu::always_inline]] inline void inverseSpan(uint8_t* image, ptrdiff_t count) {
  constexpr ptrdiff_t kBlock = 256;
  alignas(64) int16_t ys[kBlock], us[kBlock], vs[kBlock];
  alignas(64) uint8_t rs[kBlock], gs[kBlock], bs[kBlock];
  for (ptrdiff_t start = 0; start < count; start += kBlock) {
    const ptrdiff_t n = std::min(kBlock, count - start);
    uint8_t* p = image + start * C;
    for (ptrdiff_t i = 0; i < n; ++i) {
      ys[i] = p[i * C + 2];
      us[i] = p[i * C + 1];
      vs[i] = p[i * C];
    }
    for (ptrdiff_t i = 0; i < n; ++i) {
      if constexpr (Arith)
        inversePixelArith<M>(static_cast<uint8_t>(ys[i]), static_cast<uint8_t>(us[i]),
                             static_cast<uint8_t>(vs[i]), rs[i], gs[i], bs[i]);
      else
        inversePixel<M>(static_cast<uint8_t>(ys[i]), static_cast<uint8_t>(us[i]),
                        static_cast<uint8_t>(vs[i]), rs[i], gs[i], bs[i]);
    }
    for (ptrdiff_t i = 0; i < n; ++i) {
      p[i * C + 2] = rs[i];
      p[i * C + 1] = gs[i];
      p[i * C] = bs[i];
    }
  }
}

template <int M, int C>
[[gnu::always_inline]] inline void forwardRowLoop(const uint8_t* image, int count, uint8_t* y,
                                                  uint8_t* u, uint8_t* v) {
  for (int x = 0; x < count; ++x) {
    const uint8_t* p = image + static_cast<ptrdiff_t>(x) * C;
    forwardPixel<M>(p[2], p[1], p[0], y[x], u[x], v[x]);
  }
}

}  // namespace
}  // namespace tav
