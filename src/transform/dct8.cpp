// SPDX-License-Identifier: Apache-2.0
// The 8x8 DCT pair on the kernels of the processor (the butterflies: dct8_butterflies.h).
#include "transform/dct8.h"

#include "transform/dct_kernels.h"
#include "transform/dct_lanes.h"

namespace tav {

int32_t roundPass(float value) { return dct::roundToInt32(value); }

void forwardDct8(const int32_t* samples, int32_t* coefficients) {
  const DctKernels& k = dctKernels();
  int32_t scratch[64];
  k.dct8(samples, scratch, 1, 8, 8);
  k.dct8(scratch, coefficients, 8, 1, 8);
}

void inverseDct8(const int32_t* coefficients, int32_t* samples) {
  const DctKernels& k = dctKernels();
  int32_t scratch[64];
  k.idct8(coefficients, scratch, 1, 8, 8);
  k.idct8(scratch, samples, 8, 1, 8);
}

void inverseDct8(const int32_t* coefficients, int32_t* samples, int rows) {
  dctKernels().inverse8(coefficients, samples, rows, 8);
}

}  // namespace tav
