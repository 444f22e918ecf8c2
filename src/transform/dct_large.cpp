// SPDX-License-Identifier: Apache-2.0
// The 32x32 and 64x64 DCT pairs on the kernels of the processor: rows, then columns.
#include "transform/dct_large.h"

#include "transform/dct_kernels.h"

namespace tav {

// Sends the 32- and 64-point transforms to the function table that dctKernels() returns, so
// callers never name a SIMD level. The line passes add the transform size as line count.
// Whole-block forms chain two passes through a stack buffer, while forms that take a row count use
// the table's sparse inverses.
void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  dctKernels().dct32(in, out, elementStride, lineStride, 32);
}

void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  dctKernels().idct32(in, out, elementStride, lineStride, 32);
}

void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  dctKernels().dct64(in, out, elementStride, lineStride, 64);
}

void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  dctKernels().idct64(in, out, elementStride, lineStride, 64);
}

void forwardDct32(const int32_t* samples, int32_t* coefficients) {
  const DctKernels& k = dctKernels();
  // Holds the row pass's result, because a kernel's input and output must not overlap.
  int32_t scratch[32 * 32];
  // Strides (1, 32) make line j row j; the next call's (32, 1) make it column j, reading scratch[n
  // * 32 + j].
  k.dct32(samples, scratch, 1, 32, 32);
  k.dct32(scratch, coefficients, 32, 1, 32);
}

void inverseDct32(const int32_t* coefficients, int32_t* samples) {
  const DctKernels& k = dctKernels();
  int32_t scratch[32 * 32];
  // Rows go first here too, not in reverse of the forward order; each pass rounds, so swapping
  // them could change samples.
  k.idct32(coefficients, scratch, 1, 32, 32);
  k.idct32(scratch, samples, 32, 1, 32);
}

void forwardDct64(const int32_t* samples, int32_t* coefficients) {
  const DctKernels& k = dctKernels();
  // Takes 16 KiB of stack (4096 values of 4 bytes).
  int32_t scratch[64 * 64];
  k.dct64(samples, scratch, 1, 64, 64);
  k.dct64(scratch, coefficients, 64, 1, 64);
}

void inverseDct64(const int32_t* coefficients, int32_t* samples) {
  const DctKernels& k = dctKernels();
  int32_t scratch[64 * 64];
  k.idct64(coefficients, scratch, 1, 64, 64);
  k.idct64(scratch, samples, 64, 1, 64);
}

void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, int columns) {
  dctKernels().inverse32(coefficients, samples, rows, columns);
}

void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows) {
  // Passing all 32 columns makes no claim about zero columns.
  dctKernels().inverse32(coefficients, samples, rows, 32);
}

void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, int columns) {
  dctKernels().inverse64(coefficients, samples, rows, columns);
}

void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows) {
  dctKernels().inverse64(coefficients, samples, rows, 64);
}

}  // namespace tav
