// SPDX-License-Identifier: Apache-2.0
// The first pass of the fast sweeps: rows of luma copied out of the interleaved picture, Sobel
// sums over them, and the packed gradient without the integer divisions of directionIndex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "filter/pre_filter_tables.h"

namespace tav::prefilter {

// packGradient's result with the quotient taken in single precision. G = floor(256 n / d) with
// 0 <= n <= d <= 1020: 256 n and d are exact floats and the quotient lies in 0 .. 256. When it is
// not an integer it lies at least 1 / d >= 1 / 1020 from the integers either side, far more than
// its rounding error (half a unit in the last place, at most 2^-17 below 256), so truncating the
// rounded quotient gives G.
[[gnu::always_inline]] inline PackedGradient packGradientByDivision(int gx, int gy) {
  const int ax = gx < 0 ? -gx : gx;
  const int ay = gy < 0 ? -gy : gy;
  const bool nearX = ay < ax;
  const int n = nearX ? ay : ax;
  const int d = nearX ? ax : ay;
  const int g = int(float(n * 256) / float(d > 0 ? d : 1));
  const int angle = nearX ? (gy <= 0 ? 512 - g : g) : (gx <= 0 ? g + 256 : 256 - g);
  const int index = (gx | gy) == 0 ? 0 : ((angle + 32) >> 6) & 7;
  return PackedGradient((ax + ay) | (index << kMagnitudeBits));
}

[[gnu::always_inline]] inline void packGradientsBody(const int16_t* gx, const int16_t* gy, size_t n,
                                                     PackedGradient* out) {
  for (size_t i = 0; i < n; ++i) out[i] = packGradientByDivision(gx[i], gy[i]);
}

// Sobel sums of luma row y (rows y - 1 .. y + 1 given as 16-bit rows) at x = 1 .. width - 2.
[[gnu::always_inline]] inline void sobelRowBody(const int16_t* up, const int16_t* mid,
                                                const int16_t* down, int width, int16_t* gx,
                                                int16_t* gy) {
  for (int x = 1; x < width - 1; ++x) {
    gx[x] = int16_t((up[x + 1] + 2 * mid[x + 1] + down[x + 1]) -
                    (up[x - 1] + 2 * mid[x - 1] + down[x - 1]));
    gy[x] =
        int16_t((up[x - 1] + 2 * up[x] + up[x + 1]) - (down[x - 1] + 2 * down[x] + down[x + 1]));
  }
}

// The first pass's two loops, as the entry point picked them for the processor.
struct GradientKernels {
  void (*sobelRow)(const int16_t* up, const int16_t* mid, const int16_t* down, int width,
                   int16_t* gx, int16_t* gy);
  void (*packGradients)(const int16_t* gx, const int16_t* gy, size_t n, PackedGradient* out);
};

// The loops compiled for the baseline instruction set and, on x86-64, for AVX2
// (pre_filter_avx2.cpp); they are integer code, so every copy gives the same results.
void packGradientsDefault(const int16_t* gx, const int16_t* gy, size_t n, PackedGradient* out);
void sobelRowDefault(const int16_t* up, const int16_t* mid, const int16_t* down, int width,
                     int16_t* gx, int16_t* gy);
#if defined(__x86_64__)
[[gnu::target("avx2")]] void packGradientsAvx2(const int16_t* gx, const int16_t* gy, size_t n,
                                               PackedGradient* out);
[[gnu::target("avx2")]] void sobelRowAvx2(const int16_t* up, const int16_t* mid,
                                          const int16_t* down, int width, int16_t* gx, int16_t* gy);
#endif

// Luma row y of the picture as 16-bit samples; inline, so that the sweeps' row loops take it in.
inline void loadLumaRow(const Picture& pic, int y, int16_t* into) {
  const uint8_t* from = pic.bytes + pic.offset(0, y) + size_t(pic.luma);
  for (int x = 0; x < pic.width; ++x) into[x] = from[size_t(x) * size_t(pic.channels)];
}

// The packed gradients of rows begin .. end - 1 (columns 1 .. width - 2), row y into rowOut(y);
// `scratch` holds five rows of the width. Three luma rows are kept as a ring: each next row costs
// one row copy.
template <typename RowOut>
void packedGradientRows(const GradientKernels& kernels, const Picture& pic, int begin, int end,
                        int16_t* scratch, const RowOut& rowOut) {
  const int w = pic.width;
  int16_t* rows[3] = {scratch, scratch + w, scratch + 2 * w};
  int16_t* gx = scratch + 3 * w;
  int16_t* gy = scratch + 4 * w;
  for (int y = begin; y < end; ++y) {
    if (y > begin) {
      std::swap(rows[0], rows[1]);
      std::swap(rows[1], rows[2]);
      loadLumaRow(pic, y + 1, rows[2]);
    } else {
      for (int r = 0; r < 3; ++r) loadLumaRow(pic, y - 1 + r, rows[r]);
    }
    kernels.sobelRow(rows[0], rows[1], rows[2], w, gx, gy);
    kernels.packGradients(gx + 1, gy + 1, size_t(w - 2), rowOut(y) + 1);
  }
}

// The packed gradients of every inner sample; border entries are left as they are.
void packedGradientsFast(const GradientKernels& kernels, const Picture& pic, PackedGradient* out);

}  // namespace tav::prefilter
