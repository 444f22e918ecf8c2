// SPDX-License-Identifier: Apache-2.0
// RGB <-> YUV with the five integer matrices of the format, per pixel and over whole images;
// the plain kernels, the SSE2 ones (the same loops as the x86-64 baseline vectorises them) and
// the one init that picks a level's (the AVX2 kernels: color_convert_avx2.cpp).
#include "color/color_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "common/kernel_tables.h"
#include "color/color_pixels.h"
#include "common/parallel.h"

namespace tav {

// Converts between RGB and YUV one pixel at a time, a row at a time to or from separate planes, or
// over a whole interleaved image in place. Row and image calls with 3 or 4 channels and a matrix
// of 0..4 go through a table of function pointers, whose targets have matrix and pixel size fixed
// at compile time; other channel counts take slower per-pixel loops. The tables are built on first
// use and only read afterwards. Just the whole-image path for 3 or 4 channels splits its work
// between threads.
const std::array<const char*, kYuvMatrixCount> YuvMatrixNames = {
    "BT.601 FULL RANGE", "BT.601 LIMITED RANGE", "BT.709 FULL RANGE",
    "BT.709 LIMITED RANGE", "BT.2020 LIMITED RANGE"};

namespace {

// Wraps the shared loop in a function whose address fits ColorSpanFn, one instance for each matrix
// and pixel size.
template <int M, int C>
void forwardSpanPlain(uint8_t* image, ptrdiff_t count) {
  forwardSpan<M, C>(image, count);
}

template <int M, int C>
void inverseSpanPlain(uint8_t* image, ptrdiff_t count) {
  // Without SSE4.1's 32-bit multiply the computed expansions cost more than the lookups, so
  // the SSE2 level runs this too.
  inverseSpan<M, C, false>(image, count);
}

template <int M, int C>
void forwardRowPlain(const uint8_t* image, int count, uint8_t* y, uint8_t* u, uint8_t* v) {
  forwardRowLoop<M, C>(image, count, y, u, v);
}

template <int M, int C, bool Half>
void inverseRowPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                     uint8_t* image) {
  for (int x = 0; x < count; ++x) {
    uint8_t* p = image + static_cast<ptrdiff_t>(x) * C;
    // With Half, pixels 0 and 1 share chroma sample 0, and 2 and 3 share sample 1. A row of 5
    // pixels reads samples 0..2, so u and v must hold the count halved and rounded up.
    const int c = Half ? x / 2 : x;
    inversePixel<M>(y[x], u[c], v[c], p[2], p[1], p[0]);
  }
}

template <int M, int C, bool Half>
void inverseRowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                    uint8_t* image) {
  inverseRowVector<M, C, false, Half>(y, u, v, count, image);
}

template <int M, int C>
void fillPlain(ColorKernels& k) {
  // Maps 3 channels to slot 0 and 4 to slot 1, the same shift the dispatchers apply as channels -
  // 3.
  constexpr int i = C - 3;
  k.forwardSpan[M][i] = &forwardSpanPlain<M, C>;
  k.inverseSpan[M][i] = &inverseSpanPlain<M, C>;
  k.forwardRow[M][i] = &forwardRowPlain<M, C>;
  k.inverseRow[M][i] = &inverseRowPlain<M, C, false>;
  k.inverseRowHalf[M][i] = &inverseRowPlain<M, C, true>;
}

// Sets only the two planes-to-pixels entries. The span and forward-row entries keep what the table
// already holds, so the plain kernels have to be in place first for the table to be complete.
template <int M, int C>
void fillSse2(ColorKernels& k) {
  constexpr int i = C - 3;
  k.inverseRow[M][i] = &inverseRowSse2<M, C, false>;
  k.inverseRowHalf[M][i] = &inverseRowSse2<M, C, true>;
}

template <int M>
void fillMatrix(ColorKernels& k, bool sse2) {
  if (sse2) {
    fillSse2<M, 3>(k);
    fillSse2<M, 4>(k);
  } else {
    fillPlain<M, 3>(k);
    fillPlain<M, 4>(k);
  }
}

// The matrix is a template argument, so the calls are written out instead of looped. A further
// matrix needs a line here, a name, a higher kYuvMatrixCount and its own case in the four switches
// below; in the two whole-image switches it would otherwise run as matrix 4.
void fillKernels(ColorKernels& k, bool sse2) {
  fillMatrix<0>(k, sse2);
  fillMatrix<1>(k, sse2);
  fillMatrix<2>(k, sse2);
  fillMatrix<3>(k, sse2);
  fillMatrix<4>(k, sse2);
}


// Rows are split between threads: every pixel is converted on its own, so the bytes do not
// depend on the split.
void spanRows(ColorSpanFn span, int channels, uint8_t* image, size_t pixels, int workers = 0) {
  parallelRanges(static_cast<ptrdiff_t>(pixels), kParallelPixels,
                 [image, span, channels](int, ptrdiff_t begin, ptrdiff_t end) {
                   // The ranges count pixels, not bytes, hence the scaling: with 4 channels, pixel
                   // 1000 starts at byte 4000. A range may begin in the middle of a row, which
                   // works because the rows lie back to back without padding.
                   span(image + begin * channels, end - begin);
                 }, workers);
}

template <bool Half>
void inverseRowWith(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                    unsigned matrix, int channels, uint8_t* image, const ColorKernels& kernels) {
  // This test keeps both table indexes in range. Anything else goes through the loop below,
  // including an unknown matrix with 3 or 4 channels, whose samples yuvToRgb copies unchanged.
  if ((channels == 3 || channels == 4) && matrix < kYuvMatrixCount) {
    const auto& rows = Half ? kernels.inverseRowHalf : kernels.inverseRow;
    rows[matrix][channels - 3](y, u, v, count, image);
    return;
  }
  for (int x = 0; x < count; ++x, image += channels) {
    const int c = Half ? x / 2 : x;
    yuvToRgb(y[x], u[c], v[c], matrix, image[2], image[1], image[0]);
  }
}

// Handles pixel sizes that have no kernel, on the calling thread. It rewrites bytes 0..2 of each
// pixel and steps over the rest, so a pixel needs at least 3 bytes.
template <int M>
void forwardOtherPixels(uint8_t* p, size_t pixels, int channels) {
  for (size_t n = 0; n < pixels; ++n, p += channels) forwardPixel<M>(p[2], p[1], p[0], p[2], p[1], p[0]);
}

template <int M>
void inverseOtherPixels(uint8_t* p, size_t pixels, int channels) {
  for (size_t n = 0; n < pixels; ++n, p += channels) inversePixel<M>(p[2], p[1], p[0], p[2], p[1], p[0]);
}

size_t pixelCount(int width, int height) {
  // A zero or negative size yields no pixels, so the callers' loops do nothing instead of seeing a
  // huge unsigned count.
  if (width <= 0 || height <= 0) return 0;
  // Widening before the multiplication matters: 50000 x 50000 is 2500000000, more than a 32-bit
  // int holds.
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

void rgbToYuv(uint8_t r, uint8_t g, uint8_t b, unsigned matrix, uint8_t& y, uint8_t& u,
              uint8_t& v) {
  switch (matrix) {
    case 0: forwardPixel<0>(r, g, b, y, u, v); return;
    case 1: forwardPixel<1>(r, g, b, y, u, v); return;
    case 2: forwardPixel<2>(r, g, b, y, u, v); return;
    case 3: forwardPixel<3>(r, g, b, y, u, v); return;
    case 4: forwardPixel<4>(r, g, b, y, u, v); return;
    // The pass-through stores R as Y, G as U and B as V; yuvToRgb's default undoes exactly this,
    // so such a round trip loses nothing.
    default: y = r; u = g; v = b; return;
  }
}

void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, unsigned matrix, uint8_t& r, uint8_t& g,
              uint8_t& b) {
  switch (matrix) {
    case 0: inversePixel<0>(y, u, v, r, g, b); return;
    case 1: inversePixel<1>(y, u, v, r, g, b); return;
    case 2: inversePixel<2>(y, u, v, r, g, b); return;
    case 3: inversePixel<3>(y, u, v, r, g, b); return;
    case 4: inversePixel<4>(y, u, v, r, g, b); return;
    default: r = y; g = u; b = v; return;
  }
}

void rgbRowToYuv(const uint8_t* image, int channels, int count, unsigned matrix, uint8_t* y,
                 uint8_t* u, uint8_t* v, const ColorKernels& kernels) {
  if ((channels == 3 || channels == 4) && matrix < kYuvMatrixCount) {
    kernels.forwardRow[matrix][channels - 3](image, count, y, u, v);
    return;
  }
  for (int x = 0; x < count; ++x, image += channels)
    rgbToYuv(image[2], image[1], image[0], matrix, y[x], u[x], v[x]);
}

void color::fillKernelsPlain(ColorKernels& k) { fillKernels(k, false); }
void color::fillKernelsSse2(ColorKernels& k) {
#if defined(__SSE2__)
  // Without SSE2 in the build this function changes nothing, and the entries stay as they were.
  fillKernels(k, true);
#else
  (void)k;
#endif
}

const ColorKernels& colorKernels(SimdLevel level) {
  // The local static is built by the first call, and C++ makes concurrent first callers wait for
  // it. The returned reference stays valid for the rest of the program, so callers may keep it.
  static const auto tables = buildKernelTables<ColorKernels>(
      {&color::fillKernelsPlain, &color::fillKernelsSse2, nullptr,
       &color::fillKernelsAvx2, nullptr});
  return tables[static_cast<size_t>(level)];
}

const ColorKernels& colorKernels() {
  // Read once: the environment does not change the pixels, only speed.
  static const ColorKernels& kernels = colorKernels(simdLevel());
  return kernels;
}

void yuvRowToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                 unsigned matrix, int channels, uint8_t* image, const ColorKernels& kernels) {
  inverseRowWith<false>(y, u, v, count, matrix, channels, image, kernels);
}

void yuvRowToRgbHalfChroma(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                           unsigned matrix, int channels, uint8_t* image, const ColorKernels& kernels) {
  inverseRowWith<true>(y, u, v, count, matrix, channels, image, kernels);
}

// The matrix is chosen once per picture so the pixel loop runs with constant weights.
void rgbToYuvImage(uint8_t* image, int width, int height, int channels, unsigned matrix,
                   const ColorKernels& kernels, int workers) {
  const size_t pixels = pixelCount(width, height);
  if (matrix >= kYuvMatrixCount) return;  // pass-through
  if (channels == 3 || channels == 4)
    return spanRows(kernels.forwardSpan[matrix][channels - 3], channels, image, pixels, workers);
  // Only channel counts other than 3 and 4 get here, and the matrix is already known to be below
  // 5, so default can only mean 4.
  switch (matrix) {
    case 0: forwardOtherPixels<0>(image, pixels, channels); return;
    case 1: forwardOtherPixels<1>(image, pixels, channels); return;
    case 2: forwardOtherPixels<2>(image, pixels, channels); return;
    case 3: forwardOtherPixels<3>(image, pixels, channels); return;
    default: forwardOtherPixels<4>(image, pixels, channels); return;
  }
}

void yuvToRgbImage(uint8_t* image, int width, int height, int channels, unsigned matrix,
                   const ColorKernels& kernels) {
  const size_t pixels = pixelCount(width, height);
  if (matrix >= kYuvMatrixCount) return;  // pass-through
  // No thread count is passed on, unlike in rgbToYuvImage, so spanRows uses its default of 0.
  if (channels == 3 || channels == 4)
    return spanRows(kernels.inverseSpan[matrix][channels - 3], channels, image, pixels);
  switch (matrix) {
    case 0: inverseOtherPixels<0>(image, pixels, channels); return;
    case 1: inverseOtherPixels<1>(image, pixels, channels); return;
    case 2: inverseOtherPixels<2>(image, pixels, channels); return;
    case 3: inverseOtherPixels<3>(image, pixels, channels); return;
    default: inverseOtherPixels<4>(image, pixels, channels); return;
  }
}

}  // namespace tav
