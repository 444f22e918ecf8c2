// SPDX-License-Identifier: Apache-2.0
// RGB <-> YUV with the five integer matrices (and a pass-through for other indexes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/cpu.h"

namespace tav {

inline constexpr int kYuvMatrixCount = 5;
extern const std::array<const char*, kYuvMatrixCount> YuvMatrixNames;

// The colour conversion's kernel table, per matrix and pixel size ([matrix][0] for pixels of 3
// bytes, [matrix][1] for 4; byte 2 is R or Y, byte 1 G or U, byte 0 B or V, byte 3 left
// alone). The plain per-pixel code defines every result; the vector kernels compute the same
// integers (the limited-range tables become exact arithmetic) 16 (SSE2) or 32 (AVX2) bytes at
// once.
using ColorSpanFn = void (*)(uint8_t* image, ptrdiff_t count);  // count pixels, in place
using ColorToPlanesFn = void (*)(const uint8_t* image, int count, uint8_t* y, uint8_t* u,
                                 uint8_t* v);
using ColorFromPlanesFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                   int count, uint8_t* image);
struct ColorKernels {
  SimdLevel level;  // the level these kernels were picked for
  ColorSpanFn forwardSpan[kYuvMatrixCount][2];
  ColorSpanFn inverseSpan[kYuvMatrixCount][2];
  ColorToPlanesFn forwardRow[kYuvMatrixCount][2];
  ColorFromPlanesFn inverseRow[kYuvMatrixCount][2];
  ColorFromPlanesFn inverseRowHalf[kYuvMatrixCount][2];  // pixel x takes chroma sample x / 2
};
// The kernels of simdLevel(), picked once per process.
const ColorKernels& colorKernels();
// The kernels of a level asked for by name; a level the processor lacks gives the best one
// below it.
const ColorKernels& colorKernels(SimdLevel level);

// Index 0..4 selects a matrix; any other index passes the samples through unchanged.
void rgbToYuv(uint8_t r, uint8_t g, uint8_t b, unsigned matrix, uint8_t& y, uint8_t& u,
              uint8_t& v);
void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, unsigned matrix, uint8_t& r, uint8_t& g,
              uint8_t& b);

// One row: count pixels of `channels` bytes (byte 2 is R) into separate Y, U and V rows.
void rgbRowToYuv(const uint8_t* image, int channels, int count, unsigned matrix, uint8_t* y,
                 uint8_t* u, uint8_t* v, const ColorKernels& kernels = colorKernels());
// One row back from separate Y, U and V rows into pixels of `channels` bytes (byte 3, if
// any, left alone).
void yuvRowToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                 unsigned matrix, int channels, uint8_t* image,
                 const ColorKernels& kernels = colorKernels());
// The same with pixel x taking chroma sample x / 2 (the 4:2:0 repetition).
void yuvRowToRgbHalfChroma(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                           unsigned matrix, int channels, uint8_t* image,
                           const ColorKernels& kernels = colorKernels());

// In place over an interleaved image: byte 2 is R (becomes Y), byte 1 G (U), byte 0 B (V);
// byte 3 is left alone. workers: the call's thread count (0 = the runtime's).
void rgbToYuvImage(uint8_t* image, int width, int height, int channels, unsigned matrix,
                   const ColorKernels& kernels = colorKernels(), int workers = 0);
void yuvToRgbImage(uint8_t* image, int width, int height, int channels, unsigned matrix,
                   const ColorKernels& kernels = colorKernels());

namespace color {
// Each instruction-set file fills the entries it has kernels for.
void fillKernelsPlain(ColorKernels& k);
void fillKernelsSse2(ColorKernels& k);
void fillKernelsAvx2(ColorKernels& k);
}  // namespace color

}  // namespace tav
