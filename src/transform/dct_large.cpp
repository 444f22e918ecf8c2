// SPDX-License-Identifier: Apache-2.0
// The 32x32 and 64x64 DCT pairs: single-precision butterfly lines, rows then columns.
#include "transform/dct_large.h"

#include "transform/dct_line_driver.h"
#include "transform/dct_lines.h"
#include "transform/dct_network.h"

namespace tav {

void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path) {
  dct::runLines<32, dct::ForwardLineKernel<32, 32>>(in, out, elementStride, lineStride, path);
}

void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path) {
  dct::runLines<32, dct::InverseLineKernel<32, 32>>(in, out, elementStride, lineStride, path);
}

void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path) {
  dct::runLines<64, dct::ForwardLineKernel<64, 64>>(in, out, elementStride, lineStride, path);
}

void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride, DctPath path) {
  dct::runLines<64, dct::InverseLineKernel<64, 64>>(in, out, elementStride, lineStride, path);
}

void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  dctLines32(in, out, elementStride, lineStride, defaultDctPath());
}

void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  idctLines32(in, out, elementStride, lineStride, defaultDctPath());
}

void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  dctLines64(in, out, elementStride, lineStride, defaultDctPath());
}

void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride) {
  idctLines64(in, out, elementStride, lineStride, defaultDctPath());
}

void forwardDct32(const int32_t* samples, int32_t* coefficients) {
  const DctPath path = defaultDctPath();
  int32_t scratch[32 * 32];
  dctLines32(samples, scratch, 1, 32, path);
  dctLines32(scratch, coefficients, 32, 1, path);
}

void inverseDct32(const int32_t* coefficients, int32_t* samples) {
  const DctPath path = defaultDctPath();
  int32_t scratch[32 * 32];
  idctLines32(coefficients, scratch, 1, 32, path);
  idctLines32(scratch, samples, 32, 1, path);
}

void forwardDct64(const int32_t* samples, int32_t* coefficients) {
  const DctPath path = defaultDctPath();
  int32_t scratch[64 * 64];
  dctLines64(samples, scratch, 1, 64, path);
  dctLines64(scratch, coefficients, 64, 1, path);
}

void inverseDct64(const int32_t* coefficients, int32_t* samples) {
  const DctPath path = defaultDctPath();
  int32_t scratch[64 * 64];
  idctLines64(coefficients, scratch, 1, 64, path);
  idctLines64(scratch, samples, 64, 1, path);
}

void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  DctPath path) {
  dct::inverseLeadingBlock<32, dct::InverseLineKernel<32, 32>>(coefficients, samples, rows,
                                                                columns, path);
}

void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, DctPath path) {
  inverseDct32(coefficients, samples, rows, 32, path);
}

void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, int columns) {
  inverseDct32(coefficients, samples, rows, columns, defaultDctPath());
}

void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows) {
  inverseDct32(coefficients, samples, rows, 32, defaultDctPath());
}

void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  DctPath path) {
  dct::inverseLeadingBlock<64, dct::InverseLineKernel<64, 64>>(coefficients, samples, rows,
                                                                columns, path);
}

void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, DctPath path) {
  inverseDct64(coefficients, samples, rows, 64, path);
}

void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, int columns) {
  inverseDct64(coefficients, samples, rows, columns, defaultDctPath());
}

void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows) {
  inverseDct64(coefficients, samples, rows, 64, defaultDctPath());
}

}  // namespace tav
