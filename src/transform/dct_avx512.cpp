// SPDX-License-Identifier: Apache-2.0
// The DCT kernels of the AVX-512 level: the AVX2 kernels' code sixteen lines at a time, for the
// 16-, 32- and 64-point lines; the 8-point lines and the 16x16 forward stay AVX2's.
// TAV_DCT_NO_AVX512 leaves them out (the sanitizer builds: instrumented, they double the
// compile time); the level then runs the AVX2 kernels.
#include "transform/dct_kernels.h"
#include "transform/dct_line_driver.h"
#include "transform/dct_network.h"

#if TAV_DCT_AVX512
#define TAV_DCT_TARGET "avx512f"
#include "transform/dct_lane_driver.h"
#endif

namespace tav::dct {

#if TAV_DCT_AVX512
namespace {

struct Avx512Lanes {
  static constexpr int kWidth = 16;
  using V = Float16;
  template <int P>
  TAV_DCT_AVX512_INLINE static void gather(const int32_t* in, ptrdiff_t es, ptrdiff_t ls, V* x) {
    gatherLines16<P>(in, es, ls, x);
  }
  template <int N>
  TAV_DCT_AVX512_INLINE static void scatter(const V* y, int32_t* out, ptrdiff_t es,
                                            ptrdiff_t ls) {
    scatterLines16<N>(y, out, es, ls);
  }
};
using W = Avx512Lanes;

}  // namespace

void fillKernelsAvx512(DctKernels& k) {
  k.idct16 = &laneLines<W, 16, InverseLineKernel<16, 0>>;
  k.dct32 = &laneLines<W, 32, ForwardLineKernel<32, 32>>;
  k.idct32 = &laneLines<W, 32, InverseLineKernel<32, 32>>;
  k.dct64 = &laneLines<W, 64, ForwardLineKernel<64, 64>>;
  k.idct64 = &laneLines<W, 64, InverseLineKernel<64, 64>>;
  k.inverse16 = &inverseLeadingRows<16, laneLines<W, 16, InverseLineKernel<16, 0>>, false>;
  k.inverse32 = &leadingLaneBlock<W, 32, InverseLineKernel<32, 32>>;
  k.inverse64 = &leadingLaneBlock<W, 64, InverseLineKernel<64, 64>>;
}
#else
void fillKernelsAvx512(DctKernels&) {}
#endif

}  // namespace tav::dct
