// SPDX-License-Identifier: Apache-2.0
// The DCT kernels of the AVX2 level: eight lines at a time, the sparse inverses of blocks with
// trailing zero rows and columns, and the 16x16 forward products four doubles at a time.
// Instruction sets are set per function (TAV_DCT_TARGET), not for the file.
#include "transform/dct16_products.h"
#include "transform/dct8_butterflies.h"
#include "transform/dct_kernels.h"
#include "transform/dct_line_driver.h"
#include "transform/dct_network.h"

#if TAV_DCT_AVX2
#define TAV_DCT_TARGET "avx2"
#include "transform/dct_lane_driver.h"
#endif

namespace tav::dct {

#if TAV_DCT_AVX2
namespace {

struct Avx2Lanes {
  static constexpr int kWidth = 8;
  using V = Float8;
  template <int P>
  TAV_DCT_AVX2_INLINE static void gather(const int32_t* in, ptrdiff_t es, ptrdiff_t ls, V* x) {
    gatherLines8<P>(in, es, ls, x);
  }
  template <int N>
  TAV_DCT_AVX2_INLINE static void scatter(const V* y, int32_t* out, ptrdiff_t es, ptrdiff_t ls) {
    scatterLines8<N>(y, out, es, ls);
  }
};
using A = Avx2Lanes;

// The same source as the SSE2 products: four sums per instruction instead of two. Without
// fused multiply-add (the build forbids contraction) every product and sum is the plain one.
[[gnu::target("avx2")]] void forwardDct16Avx2(const int32_t* samples, int32_t* coefficients) {
  forwardDct16Products<4>(dct16Matrix(), samples, coefficients);
}

}  // namespace

void fillKernelsAvx2(DctKernels& k) {
  k.dct8 = &laneLines<A, 8, Forward8Kernel>;
  k.idct8 = &laneLines<A, 8, Inverse8Kernel>;
  k.idct16 = &laneLines<A, 16, InverseLineKernel<16, 0>>;
  k.dct32 = &laneLines<A, 32, ForwardLineKernel<32, 32>>;
  k.idct32 = &laneLines<A, 32, InverseLineKernel<32, 32>>;
  k.dct64 = &laneLines<A, 64, ForwardLineKernel<64, 64>>;
  k.idct64 = &laneLines<A, 64, InverseLineKernel<64, 64>>;
  k.forward16 = &forwardDct16Avx2;
  k.inverse8 = &inverseLeadingRows<8, laneLines<A, 8, Inverse8Kernel>, false>;
  k.inverse16 = &inverseLeadingRows<16, laneLines<A, 16, InverseLineKernel<16, 0>>, false>;
  k.inverse32 = &leadingLaneBlock<A, 32, InverseLineKernel<32, 32>>;
  k.inverse64 = &leadingLaneBlock<A, 64, InverseLineKernel<64, 64>>;
}
#else
void fillKernelsAvx2(DctKernels&) {}
#endif

}  // namespace tav::dct
