// SPDX-License-Identifier: Apache-2.0
// The DCT kernels of the SSE2 level, the x86-64 baseline: four lines at a time, and the 16x16
// forward products two doubles at a time. Built without a target: every x86-64 has them.
#include "transform/dct16_products.h"
#include "transform/dct8_butterflies.h"
#include "transform/dct_kernels.h"
#include "transform/dct_line_driver.h"
#include "transform/dct_network.h"

namespace tav::dct {

#if TAV_DCT_SSE2
namespace {

void forwardDct16Sse2(const int32_t* samples, int32_t* coefficients) {
  forwardDct16Products<2>(dct16Matrix(), samples, coefficients);
}

}  // namespace

void fillKernelsSse2(DctKernels& k) {
  k.dct8 = &sse2Lines<8, Forward8Kernel>;
  k.idct8 = &sse2Lines<8, Inverse8Kernel>;
  k.idct16 = &sse2Lines<16, InverseLineKernel<16, 0>>;
  k.dct32 = &sse2Lines<32, ForwardLineKernel<32, 32>>;
  k.idct32 = &sse2Lines<32, InverseLineKernel<32, 32>>;
  k.dct64 = &sse2Lines<64, ForwardLineKernel<64, 64>>;
  k.idct64 = &sse2Lines<64, InverseLineKernel<64, 64>>;
  k.forward16 = &forwardDct16Sse2;
  k.inverse8 = &inverseLeadingRows<8, sse2Lines<8, Inverse8Kernel>, false>;
  k.inverse16 = &inverseLeadingRows<16, sse2Lines<16, InverseLineKernel<16, 0>>, false>;
  k.inverse32 = &inverseLeadingRows<32, sse2Lines<32, InverseLineKernel<32, 32>>, false>;
  k.inverse64 = &inverseLeadingRows<64, sse2Lines<64, InverseLineKernel<64, 64>>, false>;
}
#else
void fillKernelsSse2(DctKernels&) {}
#endif

}  // namespace tav::dct
