// SPDX-License-Identifier: Apache-2.0
// One-dimensional DCT passes of every size, with an explicit choice of plain or vector code.
#pragma once

#include <cstdint>

namespace tav {

// The plain scalar code defines every result; the vector code runs four (SSE2), eight (AVX2) or
// sixteen (AVX-512, for the 32- and 64-point lines) lines at once with the same operations in the
// same order, so all give identical integers. A path the processor lacks falls back to the next
// narrower one.
enum class DctPath { kScalar, kSse2, kAvx2, kAvx512 };

// The widest path the processor has, or kScalar when the environment sets TAV_FORCE_SCALAR=1
// (read once per process).
DctPath defaultDctPath();

// N lines of N points: line j reads point n at in[j * lineStride + n * elementStride] and writes
// result k at out[j * lineStride + k * elementStride]. in and out must not overlap. Every
// output is rounded with roundPass.
void dctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void idctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
// The 16x16 forward transform (double-precision products) on a chosen path.
void forwardDct16(const int32_t* samples, int32_t* coefficients, DctPath path);
void idctLines16(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);
void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path);

// The inverse N x N transforms of blocks whose coefficient rows from `rows` on are all zero
// (rows in 1..N): the same samples as the full transform, with less work for fewer rows.
void inverseDct8(const int32_t* coefficients, int32_t* samples, int rows, DctPath path);
void inverseDct16(const int32_t* coefficients, int32_t* samples, int rows, DctPath path);
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, DctPath path);
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, DctPath path);
// Nonzero coefficients only in the leading `rows` rows and `columns` columns (both 1..N).
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  DctPath path);
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  DctPath path);

}  // namespace tav
