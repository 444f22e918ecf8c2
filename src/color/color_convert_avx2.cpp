// SPDX-License-Identifier: Apache-2.0
// The colour conversion's AVX2 kernels: the plain loops widened, and the inverse with the
// limited-range expansions computed instead of looked up, so that it vectorises whole.
// Instruction sets are set per function, not for the file.
#include "color/color_pixels.h"

namespace tav::color {

#if defined(__x86_64__)
namespace {

template <int M, int C>
[[gnu::target("avx2"), gnu::noinline]] void forwardSpanAvx2(uint8_t* image, ptrdiff_t count) {
  forwardSpan<M, C>(image, count);
}

template <int M, int C>
[[gnu::target("avx2"), gnu::noinline]] void inverseSpanAvx2(uint8_t* image, ptrdiff_t count) {
  inverseSpanVector<M, C>(image, count);
}

template <int M, int C>
[[gnu::target("avx2"), gnu::noinline]] void forwardRowAvx2(const uint8_t* image, int count,
                                                           uint8_t* y, uint8_t* u,
                                                           uint8_t* v) {
  forwardRowLoop<M, C>(image, count, y, u, v);
}

template <int M, int C, bool Half>
[[gnu::target("avx2"), gnu::noinline]] void inverseRowAvx2(const uint8_t* y, const uint8_t* u,
                                                           const uint8_t* v, int count,
                                                           uint8_t* image) {
  inverseRowVector<M, C, true, Half>(y, u, v, count, image);
}

template <int M, int C>
void fillOne(ColorKernels& k) {
  constexpr int i = C - 3;
  k.forwardSpan[M][i] = &forwardSpanAvx2<M, C>;
  k.inverseSpan[M][i] = &inverseSpanAvx2<M, C>;
  k.forwardRow[M][i] = &forwardRowAvx2<M, C>;
  k.inverseRow[M][i] = &inverseRowAvx2<M, C, false>;
  k.inverseRowHalf[M][i] = &inverseRowAvx2<M, C, true>;
}

template <int M>
void fillMatrix(ColorKernels& k) {
  fillOne<M, 3>(k);
  fillOne<M, 4>(k);
}

}  // namespace

void fillKernelsAvx2(ColorKernels& k) {
  fillMatrix<0>(k);
  fillMatrix<1>(k);
  fillMatrix<2>(k);
  fillMatrix<3>(k);
  fillMatrix<4>(k);
}
#else
void fillKernelsAvx2(ColorKernels&) {}
#endif

}  // namespace tav::color
