// SPDX-License-Identifier: Apache-2.0
// The DCT's one init: the plain kernels, and the table of every level, each built on the one
// below it from the entries its instruction set has.
#include "transform/dct_kernels.h"

#include <array>

#include "common/kernel_tables.h"
#include "transform/dct16_products.h"
#include "transform/dct8_butterflies.h"
#include "transform/dct_line_driver.h"
#include "transform/dct_lines.h"
#include "transform/dct_network.h"

namespace tav {
namespace dct {

// Fills one table of function pointers per instruction-set level and routes each transform call
// through it. The plain fill sets every function entry, so it has to be the base: the AVX-512
// fill, for one, leaves dct8, idct8, forward16 and inverse8 alone. Calls without a level use the
// table chosen once for the process, while the overloads taking a level look theirs up on each
// call, which lets levels be compared with each other.
void fillKernelsPlain(DctKernels& k) {
  k.dct8 = &plainLines<8, Forward8Kernel>;
  k.idct8 = &plainLines<8, Inverse8Kernel>;
  k.idct16 = &plainLines<16, InverseLineKernel<16, 0>>;
  k.dct32 = &plainLines<32, ForwardLineKernel<32, 32>>;
  k.idct32 = &plainLines<32, InverseLineKernel<32, 32>>;
  k.dct64 = &plainLines<64, ForwardLineKernel<64, 64>>;
  k.idct64 = &plainLines<64, InverseLineKernel<64, 64>>;
  // There is no 16-point forward line entry: line passes store int32, while this transform keeps
  // doubles between its two products and rounds only the final result.
  k.forward16 = &forwardDct16Plain;
  k.inverse8 = &inverseLeadingRows<8, plainLines<8, Inverse8Kernel>, true>;
  k.inverse16 = &inverseLeadingRows<16, plainLines<16, InverseLineKernel<16, 0>>, true>;
  k.inverse32 = &inverseLeadingRows<32, plainLines<32, InverseLineKernel<32, 32>>, true>;
  k.inverse64 = &inverseLeadingRows<64, plainLines<64, InverseLineKernel<64, 64>>, true>;
}

}  // namespace dct

const DctKernels& dctKernels(SimdLevel level) {
  // Slot order must match the numeric values of SimdLevel, since the lookup below indexes by them.
  // The null slot is a level with no fill function of its own.
  static const auto tables = buildKernelTables<DctKernels>(
      {&dct::fillKernelsPlain, &dct::fillKernelsSse2, nullptr,
       &dct::fillKernelsAvx2, &dct::fillKernelsAvx512});
  return tables[static_cast<size_t>(level)];
}

const DctKernels& dctKernels() {
  // Read once: the environment does not change the format, only speed.
  static const DctKernels& kernels = dctKernels(simdLevel());
  return kernels;
}

// The line wrappers run a full set of N lines. For a row-major 8x8 block, strides (1, 8) transform
// the rows and (8, 1) the columns.
void dctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride,
               SimdLevel level) {
  dctKernels(level).dct8(in, out, elementStride, lineStride, 8);
}
void idctLines8(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                SimdLevel level) {
  dctKernels(level).idct8(in, out, elementStride, lineStride, 8);
}
void forwardDct16(const int32_t* samples, int32_t* coefficients, SimdLevel level) {
  dctKernels(level).forward16(samples, coefficients);
}
void idctLines16(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 SimdLevel level) {
  dctKernels(level).idct16(in, out, elementStride, lineStride, 16);
}
void dctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                SimdLevel level) {
  dctKernels(level).dct32(in, out, elementStride, lineStride, 32);
}
void idctLines32(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 SimdLevel level) {
  dctKernels(level).idct32(in, out, elementStride, lineStride, 32);
}
void dctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                SimdLevel level) {
  dctKernels(level).dct64(in, out, elementStride, lineStride, 64);
}
void idctLines64(const int32_t* in, int32_t* out, int elementStride, int lineStride,
                 SimdLevel level) {
  dctKernels(level).idct64(in, out, elementStride, lineStride, 64);
}
// Passing the full width as `columns` claims nothing about zero columns, so only `rows` has to be
// right.
void inverseDct8(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level) {
  dctKernels(level).inverse8(coefficients, samples, rows, 8);
}
void inverseDct16(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level) {
  dctKernels(level).inverse16(coefficients, samples, rows, 16);
}
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level) {
  dctKernels(level).inverse32(coefficients, samples, rows, 32);
}
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, SimdLevel level) {
  dctKernels(level).inverse64(coefficients, samples, rows, 64);
}
void inverseDct32(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  SimdLevel level) {
  dctKernels(level).inverse32(coefficients, samples, rows, columns);
}
// A block whose last nonzero row is 9 and last nonzero column is 5 takes rows 10 and columns 6.
// The AVX2 kernel widens these to its 12- and 8-point sparse variants. Larger counts only cost
// time; smaller ones can drop coefficients.
void inverseDct64(const int32_t* coefficients, int32_t* samples, int rows, int columns,
                  SimdLevel level) {
  dctKernels(level).inverse64(coefficients, samples, rows, columns);
}

}  // namespace tav
