// SPDX-License-Identifier: Apache-2.0
// One-dimensional DCT passes of every size and the sparse inverses, on the kernels of a level
// asked for by name (tests, benchmarks): dctKernels(level) underneath.
#pragma once

#include <cstdint>

#include "common/cpu.h"

namespace tav {

// N lines of N points: line j reads point n at in[j * lineStride + n * elementStride] and writes
// result k at out[j * lineStride + k * elementStride]. in and out must not overlap. Every
// output is rounded with roundPass.
void dctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride, SimdLevel level);
void idctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride, SimdLevel level);
// The 16x16 forward transform (double-precision products) on a chosen level.
void forwardDct16(const int32_t* samples, int32_t* coefficients, SimdLevel level);
void idctLines16(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 SimdLevel level);
void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                SimdLevel level);
void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 SimdLevel level);
void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                SimdLevel level);
void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 SimdLevel level);

// The inverse N x N transforms of blocks whose coefficient rows from `rows` on are all zero
// (rows in 1..N): the same samples as the full transform, with less work for fewer rows.
void inverseDct8(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level);
void inverseDct16(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level);
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level);
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level);
// Nonzero coefficients only in the leading `rows` rows and `columns` columns (both 1..N).
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  SimdLevel level);
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  SimdLevel level);

}  // namespace tav
