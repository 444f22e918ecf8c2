// SPDX-License-Identifier: Apache-2.0
// RGB <-> YUV with the five integer matrices (and a pass-through for other indexes).
#pragma once

#include <array>
#include <cstdint>

namespace tav {

// The plain per-pixel code defines every result; the vector paths compute the same integers
// (the limited-range tables become exact arithmetic) on 16 (SSE2) or 32 (AVX2) bytes at once.
enum class ColorPath { kPlain, kSse2, kAvx2 };
// The widest path the processor has, or kPlain when the environment sets TAV_FORCE_SCALAR=1
// (read once per process).
ColorPath defaultColorPath();

inline constexpr int kYuvMatrixCount = 5;
extern const std::array<const char*, kYuvMatrixCount> YuvMatrixNames;

// Index 0..4 selects a matrix; any other index passes the samples through unchanged.
void rgbToYuv(uint8_t r, uint8_t g, uint8_t b, unsigned matrix, uint8_t& y, uint8_t& u,
              uint8_t& v);
void yuvToRgb(uint8_t y, uint8_t u, uint8_t v, unsigned matrix, uint8_t& r, uint8_t& g,
              uint8_t& b);

// One row: count pixels of `channels` bytes (byte 2 is R) into separate Y, U and V rows.
void rgbRowToYuv(const uint8_t* image, int channels, int count, unsigned matrix, uint8_t* y,
                 uint8_t* u, uint8_t* v, ColorPath path = defaultColorPath());
// One row back from separate Y, U and V rows into pixels of `channels` bytes (byte 3, if
// any, left alone).
void yuvRowToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                 unsigned matrix, int channels, uint8_t* image,
                 ColorPath path = defaultColorPath());
// The same with pixel x taking chroma sample x / 2 (the 4:2:0 repetition).
void yuvRowToRgbHalfChroma(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count,
                           unsigned matrix, int channels, uint8_t* image,
                           ColorPath path = defaultColorPath());

// In place over an interleaved image: byte 2 is R (becomes Y), byte 1 G (U), byte 0 B (V);
// byte 3 is left alone. workers: the call's thread count (0 = the runtime's).
void rgbToYuvImage(uint8_t* image, int width, int height, int channels, unsigned matrix,
                   ColorPath path = defaultColorPath(), int workers = 0);
void yuvToRgbImage(uint8_t* image, int width, int height, int channels, unsigned matrix,
                   ColorPath path = defaultColorPath());

}  // namespace tav
