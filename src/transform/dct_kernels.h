// SPDX-License-Identifier: Apache-2.0
// The DCT's kernel table: the line passes and block transforms of one instruction-set level,
// picked once in dctKernels. The plain kernels define every result; the others run four
// (SSE2), eight (AVX2) or sixteen (AVX-512) lines at once with the same operations in the same
// order, so all give identical integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"

namespace tav {

// The first `lines` of N lines of N points: line j reads point n at in[j * lineStride + n *
// elementStride] and writes result k at out[j * lineStride + k * elementStride], rounded with
// roundPass. in and out must not overlap. The vector kernels may run up to the next multiple of
// their width, so `lines` below N is only for the row passes of a block.
using DctLinesFn = void (*)(const int32_t* in, int32_t* out, ptrdiff_t elementStride,
                            ptrdiff_t lineStride, int lines);
// A whole N x N block, row-major in and out.
using DctBlockFn = void (*)(const int32_t* in, int32_t* out);
// The inverse N x N transform of a block whose nonzero coefficients all lie in its leading
// `rows` rows and `columns` columns (both 1..N): the full transform's samples with less work.
// The 8- and 16-point ones use only the rows.
using DctLeadingFn = void (*)(const int32_t* coefficients, int32_t* samples, int rows,
                              int columns);

struct DctKernels {
  SimdLevel level;  // the level these kernels were picked for
  DctLinesFn dct8, idct8, idct16, dct32, idct32, dct64, idct64;
  DctBlockFn forward16;  // the 16x16 forward transform (double-precision products)
  DctLeadingFn inverse8, inverse16, inverse32, inverse64;
};

// The kernels of simdLevel(), picked once per process.
const DctKernels& dctKernels();
// The kernels of a level asked for by name; a level the processor lacks gives the best one
// below it.
const DctKernels& dctKernels(SimdLevel level);

namespace dct {
// Each instruction-set file fills the entries it has kernels for.
void fillKernelsPlain(DctKernels& k);
void fillKernelsSse2(DctKernels& k);
void fillKernelsAvx2(DctKernels& k);
void fillKernelsAvx512(DctKernels& k);
}  // namespace dct

}  // namespace tav
