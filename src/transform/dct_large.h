// SPDX-License-Identifier: Apache-2.0
// 32x32 and 64x64 DCT pairs: single-precision butterfly lines with per-pass rounding.
#pragma once

#include <cstdint>

namespace tav {

// N lines of N points: line j reads point n at in[j * lineStride + n * elementStride] and
// writes result k at out[j * lineStride + k * elementStride]. in and out must not overlap.
void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride);
void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride);
void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride);
void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride);

// Rows first, then columns, through a scratch of their own.
void forwardDct32(const int32_t* samples, int32_t* coefficients);
void inverseDct32(const int32_t* coefficients, int32_t* samples);
void forwardDct64(const int32_t* samples, int32_t* coefficients);
void inverseDct64(const int32_t* coefficients, int32_t* samples);

// The same for blocks whose coefficient rows from `rows` on are all zero (rows in 1..N).
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows);
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows);
// And for blocks whose nonzero coefficients all lie in the leading `rows` rows and `columns`
// columns (both in 1..N).
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, int columns);
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, int columns);

}  // namespace tav
